// Stands in for qx-recovery-net-helper.exe in the Windows tests (wine must never reach the
// host's adapters): it appends what it is asked and what happens to helper-calls.txt beside
// itself, one line each, UTF-8. With a file helper-status.txt beside it, it ends at once with the
// number in that file. Otherwise "hold NAME PID" answers as the helper does (the program's
// "added" event set, then a wait for its "release" event or its end) and ends with 0, and
// "remove NAME" ends with 0.
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static wchar_t g_folder[MAX_PATH];

static void Note(const wchar_t* text) {
    wchar_t path[MAX_PATH + 32];
    char utf8[8192];
    FILE* f;
    swprintf(path, MAX_PATH + 32, L"%ls\\helper-calls.txt", g_folder);
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) <= 0)
        return;
    f = _wfopen(path, L"ab");
    if (f != NULL) {
        fprintf(f, "%s\n", utf8);
        fclose(f);
    }
}

static int StatusFromFile(void) {
    wchar_t path[MAX_PATH + 32];
    FILE* f;
    int status = -1;
    swprintf(path, MAX_PATH + 32, L"%ls\\helper-status.txt", g_folder);
    f = _wfopen(path, L"rb");
    if (f == NULL)
        return -1;
    if (fscanf(f, "%d", &status) != 1)
        status = 99;
    fclose(f);
    return status;
}

static HANDLE OpenProgramEvent(DWORD access, unsigned long pid, const wchar_t* what) {
    wchar_t name[128];
    swprintf(name, 128, L"Local\\qx-recovery-net-helper-%lu-%ls", pid, what);
    return OpenEventW(access, FALSE, name);
}

static int Hold(unsigned long pid) {
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pid);
    HANDLE added = OpenProgramEvent(EVENT_MODIFY_STATE, pid, L"added");
    HANDLE release = OpenProgramEvent(SYNCHRONIZE, pid, L"release");
    HANDLE ends[2];
    DWORD which;
    if (program == NULL || added == NULL || release == NULL) {
        Note(L"no program waiting");
        return 6;
    }
    Note(L"added");
    SetEvent(added);
    ends[0] = release;
    ends[1] = program;
    // Bounded: a test that loses its program must not leave this behind for long.
    which = WaitForMultipleObjects(2, ends, FALSE, 120000);
    Note(which == WAIT_OBJECT_0       ? L"removed: released"
         : which == WAIT_OBJECT_0 + 1 ? L"removed: the program ended"
                                      : L"removed: nobody answered");
    return 0;
}

int main(void) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    wchar_t line[4096] = L"";
    wchar_t* slash;
    int status;
    int i;
    GetModuleFileNameW(NULL, g_folder, MAX_PATH);
    slash = wcsrchr(g_folder, L'\\');
    if (slash != NULL)
        *slash = L'\0';
    for (i = 1; argv != NULL && i < count; ++i) {
        wcsncat(line, L"[", 4095 - wcslen(line));
        wcsncat(line, argv[i], 4095 - wcslen(line));
        wcsncat(line, L"]", 4095 - wcslen(line));
    }
    Note(line);
    status = StatusFromFile();
    if (status >= 0)
        return status;
    if (count == 4 && wcscmp(argv[1], L"hold") == 0)
        return Hold(wcstoul(argv[3], NULL, 10));
    return count == 3 && wcscmp(argv[1], L"remove") == 0 ? 0 : 2;
}
