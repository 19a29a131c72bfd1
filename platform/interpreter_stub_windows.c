/*
 * The program's perl ($^X) on Windows: a small program that starts the
 * packaged executable as perl. Windows links need rights, and an executable
 * started through a hard link cannot be deleted while it runs, so the
 * runtime writes a copy of this program instead (MakeInterpreterLink in
 * processes_windows.cc) and puts after it, as its trailer, the start of the
 * command line it is to run:
 *
 *   <this program's image> <command prefix, UTF-16> <its length in bytes,
 *   32 bits little endian> "tvx-stub"
 *
 * The prefix names the executable and the argument that makes it act as
 * perl; this program's own arguments follow it unchanged, as its command
 * line has them. It waits for the executable and ends with its status.
 * Ctrl+C reaches both through the console: this program leaves the decision
 * to the executable. When this program is ended (perl's kill), the job it
 * put the executable in ends that too (only that: what the executable
 * starts in turn may outlive it, as under perl.exe).
 *
 * Built without the C runtime: a few kilobytes, written at every start.
 */
#include <windows.h>

static const char kMagic[8] = {'t', 'v', 'x', '-', 's', 't', 'u', 'b'};

static void Fail(const char *message)
{
    DWORD written;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD n = 0;
    while (message[n] != '\0') ++n;
    WriteFile(err, message, n, &written, NULL);
    ExitProcess(255);
}

static BOOL ReadAt(HANDLE file, LONGLONG offset, void *buffer, DWORD n)
{
    OVERLAPPED at;
    DWORD got = 0;
    char *bytes = (char *)&at;
    for (DWORD i = 0; i < sizeof at; ++i) bytes[i] = 0;
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    return ReadFile(file, buffer, n, &got, &at) && got == n;
}

/* The command line's text after its first argument (the program's name,
 * quoted or up to the first blank), blanks before the next one kept. */
static const WCHAR *AfterProgramName(const WCHAR *line)
{
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    return line;
}

static BOOL WINAPI LeaveItToTheProgram(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void __stdcall StubStart(void)
{
    const HANDLE heap = GetProcessHeap();
    WCHAR *self = HeapAlloc(heap, 0, 32768 * sizeof(WCHAR));
    if (self == NULL) Fail("tarvonix perl: out of memory\r\n");
    const DWORD length = GetModuleFileNameW(NULL, self, 32768);
    if (length == 0 || length >= 32768) Fail("tarvonix perl: cannot tell its own file\r\n");
    const HANDLE file = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER size;
    char tail[12];
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < (LONGLONG)sizeof tail ||
        !ReadAt(file, size.QuadPart - (LONGLONG)sizeof tail, tail, sizeof tail))
        Fail("tarvonix perl: cannot read its own file\r\n");
    for (int i = 0; i < 8; ++i) {
        if (tail[4 + i] != kMagic[i]) Fail("tarvonix perl: its own file names no program\r\n");
    }
    const DWORD prefix_bytes = (DWORD)(unsigned char)tail[0] | (DWORD)(unsigned char)tail[1] << 8 |
                               (DWORD)(unsigned char)tail[2] << 16 | (DWORD)(unsigned char)tail[3] << 24;
    if (prefix_bytes % sizeof(WCHAR) != 0 || prefix_bytes > 65536 ||
        (LONGLONG)prefix_bytes > size.QuadPart - (LONGLONG)sizeof tail)
        Fail("tarvonix perl: its own file names no program\r\n");

    const WCHAR *rest = AfterProgramName(GetCommandLineW());
    DWORD rest_length = 0;
    while (rest[rest_length] != L'\0') ++rest_length;
    const DWORD prefix_length = prefix_bytes / sizeof(WCHAR);
    WCHAR *line = HeapAlloc(heap, 0, (prefix_length + rest_length + 1) * sizeof(WCHAR));
    if (line == NULL) Fail("tarvonix perl: out of memory\r\n");
    if (!ReadAt(file, size.QuadPart - (LONGLONG)sizeof tail - prefix_bytes, line, prefix_bytes))
        Fail("tarvonix perl: cannot read its own file\r\n");
    CloseHandle(file);
    for (DWORD i = 0; i <= rest_length; ++i) line[prefix_length + i] = rest[i];

    /* The same console, standard handles and C runtime descriptors
     * (lpReserved2) as this program was given. */
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    SetConsoleCtrlHandler(LeaveItToTheProgram, TRUE);
    const HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job != NULL) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        char *bytes = (char *)&limits;
        for (DWORD i = 0; i < sizeof limits; ++i) bytes[i] = 0;
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                  JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process))
        Fail("tarvonix perl: cannot start the program\r\n");
    /* Where jobs do not nest (before Windows 8), the program runs outside. */
    if (job != NULL) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(process.hProcess, &status);
    ExitProcess(status);
}
