/*
 * Smallest embedding host for the Windows perl: runs "embed-check SCRIPT
 * [ARGS...]" through perl536.dll and exits with the script's exit status.
 * build-perl.sh --check cross-links it against libperl536.a and runs it
 * under wine, the way tarvonix-run.exe will host its interpreter.
 *
 * Linked against a delay-load import library instead, it first loads the
 * DLL named by TVX_CHECK_PERL_DLL (a full path in a directory that is not
 * on the search path) with LoadLibraryEx and the altered search path, as a
 * one-file executable must after writing the DLL out of its archive; the
 * delayed imports and XS modules then bind to that loaded module.
 *
 * With TVX_CHECK_HOST_OPENS set, the interpreter is made with a file
 * function table of this host's (perl_alloc_override): every file perl
 * opens passes through host_open3 first, which reports it on stderr. That
 * is the seam for the Windows hooks, since the linker's --wrap cannot reach
 * into the DLL.
 */
#include <windows.h>
#include <string.h>

/* Before perl's headers: those map stdio and getenv to functions of the
 * DLL, which is not loaded yet when this runs. */
static void error_line(const char *text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static int preload_perl_dll(void)
{
    char path[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableA("TVX_CHECK_PERL_DLL", path, sizeof path);
    if (n == 0)
        return 1;
    if (n >= sizeof path || !LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        error_line("embed-check: cannot load the perl DLL named by TVX_CHECK_PERL_DLL\r\n");
        return 0;
    }
    return 1;
}

#include <EXTERN.h>
#include <perl.h>

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

/* Exported by perl536.dll (win32/perllib.c); no header declares them. */
EXTERN_C void perl_get_host_info(struct IPerlMemInfo *, struct IPerlMemInfo *,
                                 struct IPerlMemInfo *, struct IPerlEnvInfo *,
                                 struct IPerlStdIOInfo *, struct IPerlLIOInfo *,
                                 struct IPerlDirInfo *, struct IPerlSockInfo *,
                                 struct IPerlProcInfo *);
EXTERN_C PerlInterpreter *perl_alloc_override(struct IPerlMem **, struct IPerlMem **,
                                              struct IPerlMem **, struct IPerlEnv **,
                                              struct IPerlStdIO **, struct IPerlLIO **,
                                              struct IPerlDir **, struct IPerlSock **,
                                              struct IPerlProc **);

static struct IPerlLIO host_lio;    /* the table perl calls: perl's entries, one replaced */
static struct IPerlLIO *perl_lio;   /* perl's own table, handed back by perl_alloc_override */

static int host_open3(struct IPerlLIO *table, const char *name, int flags, int mode)
{
    (void)table;
    error_line("host-open: ");
    error_line(name);
    error_line("\r\n");
    return perl_lio->pOpen3(perl_lio, name, flags, mode);
}

static PerlInterpreter *alloc_with_host_tables(void)
{
    struct IPerlLIOInfo info;
    info.nCount = sizeof(struct IPerlLIO) / sizeof(void *);
    perl_get_host_info(NULL, NULL, NULL, NULL, NULL, &info, NULL, NULL, NULL);
    host_lio = info.perlLIOList;
    host_lio.pOpen3 = host_open3;
    struct IPerlLIO *lio = &host_lio;
    PerlInterpreter *interp = perl_alloc_override(NULL, NULL, NULL, NULL, NULL, &lio, NULL, NULL, NULL);
    perl_lio = lio;
    return interp;
}

/* XS modules (List::Util, POSIX, ...) load through DynaLoader, which the
 * DLL carries; the host only has to register its boot function. */
static void xs_init(pTHX)
{
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
}

int main(int argc, char **argv, char **env)
{
    if (argc < 2) {
        error_line("usage: embed-check SCRIPT [ARGS...]\r\n");
        return 2;
    }
    if (!preload_perl_dll())
        return 3;
    PERL_SYS_INIT3(&argc, &argv, &env);
    PerlInterpreter *my_perl =
        GetEnvironmentVariableA("TVX_CHECK_HOST_OPENS", NULL, 0) ? alloc_with_host_tables() : perl_alloc();
    if (!my_perl) {
        error_line("embed-check: perl_alloc failed\r\n");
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
