// Starts a Windows program the way a player does, under Wine, and reports on
// its standard output what the player would see:
//   wine_probe detached PROGRAM  as from Explorer: no console, no output
//                                handles. Reports a box the program shows
//                                ("box-title: ...", "box-text: ..."), presses
//                                its button, and reports "status: N".
//   wine_probe show PROGRAM      as detached, but leaves the box to the
//                                player: for a screenshot.
//   wine_probe console PROGRAM   as from cmd.exe: in a console of its own,
//                                output not redirected. Reports each line the
//                                console shows ("console: ..."), then
//                                "status: N".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum
{
    timeoutMs = 30000
};

struct Box
{
    DWORD pid;
    HWND window;
};

// A dialog box of the program's process.
static BOOL CALLBACK FindBox(HWND window, LPARAM param)
{
    struct Box *box = (struct Box *)param; // NOLINT(performance-no-int-to-ptr): the callback's own argument
    DWORD pid = 0;
    wchar_t className[64];
    GetWindowThreadProcessId(window, &pid);
    if (pid == box->pid && IsWindowVisible(window) && GetClassNameW(window, className, 64) &&
        wcscmp(className, L"#32770") == 0)
    {
        box->window = window;
        return FALSE;
    }
    return TRUE;
}

struct Child
{
    const wchar_t *className; // the child to find
    int withText;             // only one with text
    HWND found;
};

static BOOL CALLBACK FindChild(HWND window, LPARAM param)
{
    struct Child *child = (struct Child *)param; // NOLINT(performance-no-int-to-ptr): the callback's own argument
    wchar_t className[64];
    if (GetClassNameW(window, className, 64) && _wcsicmp(className, child->className) == 0 &&
        (!child->withText || GetWindowTextLengthW(window) > 0))
    {
        child->found = window;
        return FALSE;
    }
    return TRUE;
}

static void PrintUtf8(const char *label, const wchar_t *text)
{
    char utf8[4096];
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL))
        utf8[0] = '\0';
    printf("%s: %s\n", label, utf8);
    (void)fflush(stdout);
}

// Reports the box the process shows, if any, and presses its button.
static void AnswerBox(PROCESS_INFORMATION *process)
{
    struct Box box = {process->dwProcessId, NULL};
    while (!box.window && WaitForSingleObject(process->hProcess, 50) == WAIT_TIMEOUT)
        EnumWindows(FindBox, (LPARAM)&box);
    if (!box.window)
        return;
    wchar_t text[1024];
    GetWindowTextW(box.window, text, 1024);
    PrintUtf8("box-title", text);
    struct Child label = {L"Static", 1, NULL};
    EnumChildWindows(box.window, FindChild, (LPARAM)&label);
    text[0] = L'\0';
    if (label.found)
        GetWindowTextW(label.found, text, 1024);
    PrintUtf8("box-text", text);
    struct Child button = {L"Button", 0, NULL};
    EnumChildWindows(box.window, FindChild, (LPARAM)&button);
    if (button.found)
        SendMessageW(button.found, BM_CLICK, 0, 0);
}

// Reports every line the console shows, trailing blanks cut.
static void ReportConsole(void)
{
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
    {
        printf("console: unreadable\n");
        return;
    }
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y)
    {
        wchar_t line[1024];
        DWORD read = 0;
        const DWORD width = info.dwSize.X < 1023 ? (DWORD)info.dwSize.X : 1023;
        COORD at = {0, y};
        ReadConsoleOutputCharacterW(screen, line, width, at, &read);
        while (read > 0 && line[read - 1] == L' ')
            --read;
        line[read] = L'\0';
        if (read > 0)
            PrintUtf8("console", line);
    }
    CloseHandle(screen);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3 ||
        (wcscmp(argv[1], L"detached") != 0 && wcscmp(argv[1], L"show") != 0 && wcscmp(argv[1], L"console") != 0))
    {
        (void)fprintf(stderr, "usage: wine_probe detached|show|console PROGRAM\n");
        return 2;
    }
    const int console = wcscmp(argv[1], L"console") == 0;
    const int answer = wcscmp(argv[1], L"detached") == 0;

    // Explorer's programs have no console and no output handles; cmd.exe's
    // share its console and get its handles, unless it redirects them.
    FreeConsole();
    if (console && !AllocConsole())
    {
        (void)fprintf(stderr, "wine_probe: no console could be made\n");
        return 2;
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!console)
        startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[2], NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    {
        (void)fprintf(stderr, "wine_probe: could not start the program (error %lu)\n", GetLastError());
        return 2;
    }
    if (answer)
        AnswerBox(&process);
    if (WaitForSingleObject(process.hProcess, answer || console ? timeoutMs : INFINITE) != WAIT_OBJECT_0)
    {
        printf("status: still running\n");
        TerminateProcess(process.hProcess, 99);
        return 1;
    }
    if (console)
        ReportConsole();
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    printf("status: %lu\n", status);
    return 0;
}
