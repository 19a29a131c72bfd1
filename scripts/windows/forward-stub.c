/*
 * Windows side of the tool forwarder used while building perl under wine.
 *
 * Wine starts a Linux program from CreateProcess but neither waits for it
 * nor hands back its exit status, so the Windows make cannot run the Linux
 * cross compiler itself. This program is installed under each tool's name
 * (gcc.exe, g++.exe, ar.exe, ...); it sends its own name, the current
 * directory and its arguments to forward-runner.pl on 127.0.0.1, copies the
 * tool's stdout and stderr back to its own handles and exits with the tool's
 * status.
 *
 * Environment: TVX_FORWARD_PORT (decimal port) and TVX_FORWARD_TOKEN (the
 * shared secret the runner expects first, so that no other local process can
 * run commands through it).
 *
 * Wire format, all integers 32-bit little endian:
 *   request:  "TVXF1" token tool cwd argc arg...   (each string: length, bytes, UTF-8)
 *   reply:    frames of kind byte + length + bytes;
 *             kind 1 = stdout data, 2 = stderr data, 3 = exit status (4 bytes)
 */
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STUB_FAILURE 127

static void fail(const char *what, long detail)
{
    char line[256];
    DWORD written;
    int n = snprintf(line, sizeof line, "tvx-forward-stub: %s (%ld)\r\n", what, detail);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, (DWORD)n, &written, NULL);
    ExitProcess(STUB_FAILURE);
}

/* Growable request buffer. */
static char *buf;
static size_t buf_len, buf_cap;

static void put_bytes(const void *p, size_t n)
{
    if (buf_len + n > buf_cap) {
        buf_cap = (buf_len + n) * 2 + 256;
        buf = realloc(buf, buf_cap);
        if (!buf)
            fail("out of memory", 0);
    }
    memcpy(buf + buf_len, p, n);
    buf_len += n;
}

static void put_u32(unsigned long v)
{
    unsigned char b[4] = { v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff };
    put_bytes(b, 4);
}

static void put_string(const char *s)
{
    size_t n = strlen(s);
    put_u32((unsigned long)n);
    put_bytes(s, n);
}

static char *to_utf8(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    char *s = malloc(n > 0 ? (size_t)n : 1);
    if (!s)
        fail("out of memory", 0);
    if (n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL))
        s[0] = 0;
    return s;
}

/* Tool name: the base name of this executable without ".exe", lower case. */
static char *tool_name(void)
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        fail("cannot read own file name", (long)GetLastError());
    wchar_t *base = path;
    for (wchar_t *p = path; *p; p++)
        if (*p == L'\\' || *p == L'/' || *p == L':')
            base = p + 1;
    size_t len = wcslen(base);
    if (len > 4 && _wcsicmp(base + len - 4, L".exe") == 0)
        base[len - 4] = 0;
    char *name = to_utf8(base);
    for (char *p = name; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return name;
}

static void recv_all(SOCKET s, void *p, int n)
{
    char *c = p;
    while (n > 0) {
        int got = recv(s, c, n, 0);
        if (got <= 0)
            fail("connection to the runner ended early", got == 0 ? 0 : WSAGetLastError());
        c += got;
        n -= got;
    }
}

int main(void)
{
    const char *port_text = getenv("TVX_FORWARD_PORT");
    const char *token = getenv("TVX_FORWARD_TOKEN");
    if (!port_text || !*port_text || !token || !*token)
        fail("TVX_FORWARD_PORT and TVX_FORWARD_TOKEN must be set", 0);
    long port = strtol(port_text, NULL, 10);
    if (port <= 0 || port > 65535)
        fail("bad TVX_FORWARD_PORT", port);

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        fail("cannot split the command line", (long)GetLastError());

    wchar_t cwd[MAX_PATH * 4];
    DWORD cwd_len = GetCurrentDirectoryW(sizeof cwd / sizeof cwd[0], cwd);
    if (cwd_len == 0 || cwd_len >= sizeof cwd / sizeof cwd[0])
        fail("cannot read the current directory", (long)GetLastError());

    put_bytes("TVXF1", 5);
    put_string(token);
    put_string(tool_name());
    put_string(to_utf8(cwd));
    put_u32((unsigned long)(argc > 0 ? argc - 1 : 0));
    for (int i = 1; i < argc; i++)
        put_string(to_utf8(argv[i]));

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        fail("WSAStartup failed", 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("socket failed", WSAGetLastError());
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0)
        fail("cannot reach the runner on 127.0.0.1", WSAGetLastError());

    for (size_t off = 0; off < buf_len;) {
        int sent = send(s, buf + off, (int)(buf_len - off), 0);
        if (sent <= 0)
            fail("sending the request failed", WSAGetLastError());
        off += (size_t)sent;
    }

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    char *data = NULL;
    for (;;) {
        unsigned char head[5];
        recv_all(s, head, 5);
        unsigned long len = head[1] | (head[2] << 8) | (head[3] << 16) | ((unsigned long)head[4] << 24);
        if (len > (64ul << 20))
            fail("reply frame too large", (long)len);
        data = realloc(data, len ? len : 1);
        if (!data)
            fail("out of memory", 0);
        recv_all(s, data, (int)len);
        if (head[0] == 3) {
            if (len != 4)
                fail("bad exit frame", (long)len);
            unsigned char *b = (unsigned char *)data;
            unsigned long status = b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned long)b[3] << 24);
            closesocket(s);
            ExitProcess((UINT)status);
        }
        HANDLE h = head[0] == 1 ? out : err;
        DWORD done;
        for (unsigned long off = 0; off < len; off += done)
            if (!WriteFile(h, data + off, len - off, &done, NULL) || done == 0)
                break;
    }
}
