// mouse_watch.exe: prints every mouse event that reaches the desktop as
// input, with its position, from a low-level mouse hook, one line each:
//   "move <x> <y> <injected 0|1>"
// and "ready" once the hook is in place. Runs until killed. Pointer warps
// (SetCursorPos) are not input and do not show; moves made with SendInput
// do, marked injected. The Wine smoke test runs it beside the program to
// see the nudge as the system sees it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK OnMouse(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == WM_MOUSEMOVE) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        std::printf("move %ld %ld %d\n", event->pt.x, event->pt.y, (event->flags & LLMHF_INJECTED) ? 1 : 0);
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int main() {
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, OnMouse, GetModuleHandleW(nullptr), 0);
    if (!hook) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(hook);
    return 0;
}
