// The pointer. A move is made as injected input, an absolute SendInput over
// the whole virtual desktop, because that is what the session's idle timer
// (GetLastInputInfo) counts: SetCursorPos alone places the pointer but, on
// Windows, leaves the desktop idle. SendInput's 0..65535 scale cannot name
// every pixel of every desktop exactly, so SetCursorPos then puts the
// pointer on the exact pixel. Neither result matters to the caller: the next
// reading tells where the pointer really is.
#include "win32_platform.h"

namespace kit::win32 {

bool Win32Platform::ReadPointer(Point& out) {
    POINT p;
    if (!GetCursorPos(&p)) return false;
    out = {p.x, p.y};
    return true;
}

void Win32Platform::MovePointer(Point to) {
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width > 0 && height > 0) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dx = NormaliseAbsolute(to.x, left, width);
        input.mi.dy = NormaliseAbsolute(to.y, top, height);
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
        SendInput(1, &input, sizeof input);
    }
    SetCursorPos(to.x, to.y);
}

}  // namespace kit::win32
