use strict; use warnings; use Dpkg::Vendor qw(get_current_vendor get_vendor_object); my $v = get_current_vendor() || 'none'; print "$v ", ref(get_vendor_object()), "\n";
