use strict; use warnings; use Digest::SHA qw(sha256_hex); use Digest::MD5 qw(md5_hex); use MIME::Base64; use Digest;
print sha256_hex('abc'), "\n", md5_hex('abc'), "\n", encode_base64('abc'), Digest->new('SHA-1')->add('abc')->hexdigest, "\n";
