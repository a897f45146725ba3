// Monitors, resolution and the system's colours. The program is per-monitor aware (v2): the
// manifest says so, and where the system read no manifest setting the
// process asks for it at start. Every resolution API newer than Windows 7 is
// looked up at run time, so the program still starts on systems (and Wine
// versions) without it, falling back to the system-wide resolution.
#include "win32_platform.h"

#include <algorithm>

namespace kit::win32 {

namespace {

using SetDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetDpiAwareFn = BOOL(WINAPI*)();
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and MDT_EFFECTIVE_DPI.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int kEffectiveDpi = 0;

bool Plausible(UINT dpi) { return dpi >= 24 && dpi <= 9600; }

}  // namespace

void Win32Platform::EnableDpiAwareness() {
    // Fails harmlessly when the manifest has set the awareness already.
    if (auto set = LoadFunction<SetDpiAwarenessContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        if (set(kPerMonitorAwareV2)) return;
        if (GetLastError() == ERROR_ACCESS_DENIED) return;
    }
    if (auto aware = LoadFunction<SetDpiAwareFn>(L"user32.dll", "SetProcessDPIAware")) aware();
}

int Win32Platform::SystemDpi() {
    if (auto get = LoadFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem")) {
        UINT dpi = get();
        if (Plausible(dpi)) return static_cast<int>(dpi);
    }
    int dpi = 96;
    if (HDC dc = GetDC(nullptr)) {
        int fromDevice = GetDeviceCaps(dc, LOGPIXELSY);
        if (fromDevice > 0) dpi = fromDevice;
        ReleaseDC(nullptr, dc);
    }
    return dpi;
}

int Win32Platform::ColourDepth() {
    int depth = 32;
    if (HDC dc = GetDC(nullptr)) {
        depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        ReleaseDC(nullptr, dc);
    }
    return depth > 0 ? depth : 32;
}

ScreenInfo Win32Platform::ScreenNear(const Rect& r) {
    ScreenInfo info;
    // An empty rectangle is taken by its corner.
    RECT rect{r.left, r.top, std::max(r.right, r.left + 1), std::max(r.bottom, r.top + 1)};
    HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (monitor && GetMonitorInfoW(monitor, &mi)) {
        info.monitor = {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
        info.workArea = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
    } else {
        int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        info.monitor = {0, 0, w, h};
        RECT work{0, 0, w, h};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        info.workArea = {work.left, work.top, work.right, work.bottom};
    }
    info.dpi = SystemDpi();
    if (monitor) {
        if (auto get = LoadFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor")) {
            UINT x = 0, y = 0;
            if (SUCCEEDED(get(monitor, kEffectiveDpi, &x, &y)) && Plausible(y)) info.dpi = static_cast<int>(y);
        }
    }
    return info;
}

std::optional<Argb> Win32Platform::SystemColour(int index) {
    // COLOR_SCROLLBAR (0) to COLOR_MENUBAR (30).
    if (index < 0 || index > 30) return std::nullopt;
    return ColorRefToArgb(GetSysColor(index));
}

}  // namespace kit::win32
