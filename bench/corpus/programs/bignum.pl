use bignum; print 2**80 + 0.5, "\n";
