use Mojo::Base -strict; use Mojo::JSON qw(encode_json decode_json); use Mojo::Collection qw(c); say encode_json({a => [1, 2]}); say c(3, 1, 2)->sort->join('-');
