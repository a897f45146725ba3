// poke.exe: sends the program's windows what other programs and the shell
// may send them, odd values included, and reports whether each was
// answered. The program is found by its window classes, so only one copy
// may run. Exit code 0 when every message was answered, 1 when a window is
// missing or a message went unanswered (the program hung or died).
//
// poke.exe end-session: tells the program the session ends (WM_ENDSESSION,
// sent, so it returns when the program has answered) and checks at once that
// its form and its tray icon's window are gone: the system may end the
// process right after the answer, so the shutdown must have run inside it.
// Exit code 0 when it has.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct Poke {
    const wchar_t* windowClass;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const char* what;
};

}  // namespace

namespace {

int EndSession() {
    HWND app = FindWindowW(L"SvegloApplication", nullptr);
    if (!app) {
        std::printf("no program to end\n");
        return 1;
    }
    DWORD_PTR result = 0;
    bool answered = SendMessageTimeoutW(app, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 10000, &result);
    bool formGone = !FindWindowW(L"SvegloForm", nullptr);
    bool trayGone = !FindWindowW(L"SvegloTray", nullptr);
    std::printf("%s the end of the session; form %s, tray icon's window %s when it was answered\n",
                answered ? "answered" : "UNANSWERED", formGone ? "gone" : "STILL THERE",
                trayGone ? "gone" : "STILL THERE");
    std::fflush(stdout);
    return answered && formGone && trayGone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "end-session") == 0) return EndSession();
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    const UINT trayCallback = WM_USER + 1;
    const Poke pokes[] = {
        {L"SvegloApplication", WM_TIMER, 0x7FFF, 0, "a timer it never started"},
        {L"SvegloApplication", WM_TIMER, 0, 0, "timer id 0"},
        {L"SvegloApplication", WM_APP + 1, 0, 0, "its own wake-up, with nothing queued"},
        {L"SvegloApplication", WM_QUERYENDSESSION, 0, 0, "may the session end?"},
        {L"SvegloApplication", WM_ENDSESSION, FALSE, 0, "the session does not end after all"},
        {L"SvegloTray", trayCallback, 1, WM_MOUSEMOVE, "the pointer over the icon"},
        {L"SvegloTray", trayCallback, 1, WM_LBUTTONDBLCLK, "a double click on the icon"},
        {L"SvegloTray", trayCallback, 7, static_cast<LPARAM>(-1), "an icon event of no kind"},
        {L"SvegloTray", WM_CLOSE, 0, 0, "a close request to the icon's window"},
        {L"SvegloTray", taskbarCreated, 0, 0, "a shell announcing itself (without restarting)"},
        {L"SvegloTray", WM_ENDSESSION, FALSE, 0, "the session does not end after all"},
        {L"SvegloForm", WM_DPICHANGED, MAKEWPARAM(0, 0), 0, "a resolution of 0"},
        {L"SvegloForm", WM_DPICHANGED, MAKEWPARAM(60000, 60000), 0, "a resolution of 60000"},
        {L"SvegloForm", WM_DPICHANGED, MAKEWPARAM(96, 96), 0, "no suggested rectangle"},
        {L"SvegloForm", WM_DPICHANGED, MAKEWPARAM(96, 96), 0x1234, "a rectangle at a wild address"},
    };
    int failures = 0;
    for (const Poke& poke : pokes) {
        HWND target = FindWindowW(poke.windowClass, nullptr);
        DWORD_PTR result = 0;
        bool answered = target && SendMessageTimeoutW(target, poke.message, poke.wParam, poke.lParam,
                                                       SMTO_ABORTIFHUNG, 5000, &result);
        std::printf("%s %ls: %s\n", answered ? "answered" : "UNANSWERED", poke.windowClass, poke.what);
        if (!answered) ++failures;
    }
    std::fflush(stdout);
    return failures ? 1 : 0;
}
