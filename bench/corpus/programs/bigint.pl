use strict; use warnings; use Math::BigInt; use Math::BigFloat;
print Math::BigInt->new(2)**100, "\n", Math::BigFloat->new(2)->bsqrt(30), "\n";
