// The loop: GetMessageW and DispatchMessageW until the quit message. Calls
// posted by the layer wait in a queue and are run on a private message to
// the application window; timers are SetTimer timers on that window, routed
// by id, so coalescing of late elapses is the system's own. Quit() posts the
// quit message, which also ends a message box that is up (it hands the
// message on to this loop); an open popup menu is closed explicitly.
#include "win32_platform.h"

#include <utility>

#include "win32_rules.h"
#include "win32_tray.h"
#include "win32_window.h"

namespace kit::win32 {

namespace {
constexpr UINT kRunPosted = WM_APP + 1;
}  // namespace

Win32Platform::Win32Platform(HINSTANCE instance, const Identity& identity)
    : instance_(instance),
      appClass_(Wide(identity.className + "Application")),
      formClass_(Wide(identity.className + "Form")),
      trayClass_(Wide(identity.className + "Tray")) {
    EnableDpiAwareness();
    RegisterClasses();
    // Never shown: a tool window with no title has no taskbar button and
    // never comes up in the task switcher.
    appWindow_ = CreateWindowExW(WS_EX_TOOLWINDOW, appClass_.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, instance_, this);
}

Win32Platform::~Win32Platform() {
    for (auto& [id, call] : timers_) KillTimer(appWindow_, id);
    timers_.clear();
    if (appWindow_) DestroyWindow(appWindow_);
    for (auto& [key, font] : fonts_) DeleteObject(font);
}

void Win32Platform::RegisterClasses() {
    HCURSOR arrow = LoadCursorW(nullptr, IntResource(32512));  // IDC_ARROW
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance_;
    wc.hCursor = arrow;

    wc.lpfnWndProc = ObjectProc<Win32Platform>;
    wc.lpszClassName = appClass_.c_str();
    RegisterClassExW(&wc);

    wc.lpfnWndProc = ObjectProc<Win32Tray>;
    wc.lpszClassName = trayClass_.c_str();
    RegisterClassExW(&wc);

    wc.lpfnWndProc = ObjectProc<Win32Window>;
    wc.lpszClassName = formClass_.c_str();
    wc.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    RegisterClassExW(&wc);
}

HICON Win32Platform::ProgramIcon(int size) {
    // Shared: the system keeps one copy per size and frees it at exit.
    return static_cast<HICON>(
        LoadImageW(instance_, L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

LRESULT Win32Platform::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Guard([&] { return HandleAppMessage(hwnd, msg, wParam, lParam); }, 0);
}

LRESULT Win32Platform::HandleAppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kRunPosted:
            RunPosted();
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns, so the
            // whole orderly shutdown runs inside it. Inside a menu's or a
            // box's own loop, the frames below this one belong to objects the
            // shutdown has destroyed: the process ends here, as it would a
            // moment later anyway.
            if (wParam) {
                if (!client_) {
                    Quit();
                    return 0;
                }
                client_->OnSessionEndNow();
                if (inMenu_ || inBox_) ExitProcess(0);
            }
            return 0;
        case WM_CLOSE:
            // A close request to the application stands for one to the main
            // form, the first there is.
            if (!windows_.empty()) windows_.front()->RequestClose();
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void Win32Platform::RethrowPending() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

void Win32Platform::RunLoop(LoopClient& client) {
    client_ = &client;
    struct Detach {
        Win32Platform* self;
        ~Detach() { self->client_ = nullptr; }
    } detach{this};

    MSG msg;
    while (!quitting_) {
        // Also picks up calls whose message could not be posted.
        RunPosted();
        RethrowPending();
        if (quitting_) break;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        RethrowPending();
    }
}

void Win32Platform::Quit() {
    if (quitting_) return;
    quitting_ = true;
    // The tray icon stays: it goes last, when the layer destroys it. A
    // message box ends on the quit message by itself; an open menu is told
    // to close.
    if (inMenu_) EndMenu();
    PostQuitMessage(0);
}

void Win32Platform::Post(std::function<void()> call) {
    posted_.push_back(std::move(call));
    if (appWindow_) PostMessageW(appWindow_, kRunPosted, 0, 0);
}

void Win32Platform::RunPosted() {
    // One at a time off the front: a call that throws leaves the rest queued.
    while (!posted_.empty()) {
        std::function<void()> call = std::move(posted_.front());
        posted_.pop_front();
        if (call) call();
    }
}

TimerId Win32Platform::StartTimer(uint32_t intervalMs, std::function<void()> onElapse) {
    if (!appWindow_) return 0;
    // Ids are handed out round the 32-bit range, skipping those in use.
    UINT_PTR id = nextTimer_;
    while (id == 0 || id > UINT32_MAX || timers_.count(id)) id = id >= UINT32_MAX ? 1 : id + 1;
    nextTimer_ = id + 1;
    if (!SetTimer(appWindow_, id, intervalMs, nullptr)) return 0;
    timers_[id] = std::move(onElapse);
    return static_cast<TimerId>(id);
}

void Win32Platform::StopTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    KillTimer(appWindow_, it->first);
    timers_.erase(it);
}

void Win32Platform::OnTimer(UINT_PTR id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // A copy: the handler may stop its own timer.
    std::function<void()> call = it->second;
    if (call) call();
}

ShowMode Win32Platform::StartupShowMode() {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    return ShowModeFromStartup(info.dwFlags, info.wShowWindow);
}

void Win32Platform::AddWindow(Win32Window* window) { windows_.push_back(window); }

void Win32Platform::RemoveWindow(Win32Window* window) { std::erase(windows_, window); }

void Win32Platform::AddTray(Win32Tray* tray) { trays_.push_back(tray); }

void Win32Platform::RemoveTray(Win32Tray* tray) { std::erase(trays_, tray); }

}  // namespace kit::win32
