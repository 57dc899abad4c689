// Stands in for netsh.exe in the installer test: appends its command line (UTF-8, one a line)
// to the file named by QX_NETSH_LOG and succeeds, so the test sees exactly what the installer
// and the uninstaller ran.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const wchar_t* line = GetCommandLineW();
    const wchar_t* log = _wgetenv(L"QX_NETSH_LOG");
    if (log == NULL) {
        return 2;
    }
    char utf8[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0) {
        return 3;
    }
    FILE* f = _wfopen(log, L"ab");
    if (f == NULL) {
        return 4;
    }
    int ok = fprintf(f, "%s\n", utf8) > 0;
    return fclose(f) == 0 && ok ? 0 : 5;
}
