/*
 * Smallest embedding host for the Windows perl: runs "embed-check SCRIPT
 * [ARGS...]" through perl536.dll and exits with the script's exit status.
 * build-perl.sh --check cross-links it against libperl536.a and runs it
 * under wine, the way tarvonix-run.exe will host its interpreter.
 */
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

/* XS modules (List::Util, POSIX, ...) load through DynaLoader, which the
 * DLL carries; the host only has to register its boot function. */
static void xs_init(pTHX)
{
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
}

int main(int argc, char **argv, char **env)
{
    if (argc < 2) {
        fprintf(stderr, "usage: embed-check SCRIPT [ARGS...]\n");
        return 2;
    }
    PERL_SYS_INIT3(&argc, &argv, &env);
    PerlInterpreter *my_perl = perl_alloc();
    if (!my_perl) {
        fprintf(stderr, "embed-check: perl_alloc failed\n");
        return 2;
    }
    perl_construct(my_perl);
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    /* argv[0] stands in for perl's own name; the script and its arguments follow. */
    if (perl_parse(my_perl, xs_init, argc, argv, env) == 0)
        perl_run(my_perl);
    int status = perl_destruct(my_perl);
    perl_free(my_perl);
    PERL_SYS_TERM();
    return status;
}
