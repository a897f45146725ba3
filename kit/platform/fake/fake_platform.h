// A platform for unit tests: a virtual clock, a scripted desktop and pointer,
// a tray that can be there or not, and a log of every call the layer makes.
//
// Nothing here sleeps. Time moves only when a test calls Advance(), which
// fires the timers that fall due through the same deadline queue the X11
// loop uses, then runs what was posted, exactly as a real loop would between
// events. RunLoop() runs the test's script (if any) and returns when the
// script is done or Quit() was called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/platform/platform.h"
#include "kit/platform/timer_queue.h"

namespace kit::fake {

using namespace kit::platform;

class FakeWindow;
class FakeTray;

class FakePlatform final : public Platform {
public:
    FakePlatform();
    ~FakePlatform() override;

    // --- the script ---------------------------------------------------------
    uint64_t now = 0;                  // virtual milliseconds
    std::vector<std::string> log;      // every call, in order
    // Each text measured, with the size of the log when it was.
    std::vector<std::pair<std::string, std::size_t>> measured;
    Rect desktop{0, 0, 1920, 1080};    // pointer moves are clamped to it
    Rect workArea{0, 0, 1920, 1040};
    Point pointer{500, 500};
    bool refuseReads = false;
    // Called before each pointer reading with the reading's number (1, 2,
    // ...), so a test can move the "user's" mouse between the nudge's steps.
    std::function<void(int reading)> beforeRead;
    int dpi = 96;                      // of the monitor and the system
    int colourDepth = 24;
    std::size_t timerCapacity = 10000;
    bool trayHost = true;              // is a notification area there?
    int menuChoice = -1;               // what the next popup menu returns
    std::vector<MenuEntry> lastMenu;
    ShowMode startupShowMode = ShowMode::Normal;
    // Run by RunLoop(); without one, RunLoop returns at once.
    std::function<void(FakePlatform&)> script;

    // Moves the clock forward, firing timers and posted calls on the way.
    void Advance(uint64_t ms);
    // Runs what has been posted.
    void RunPosted();
    bool QuitRequested() const { return quit_; }

    // Events a user or the system would cause.
    void AnnounceTray();               // a notification area (re)appears
    void RightClickTray(Point at);
    // A tray host that draws the icon and its menu itself (over D-Bus): what
    // it reads, and its menu's choice of an entry.
    std::vector<MenuEntry> HostMenu();
    std::vector<Bitmap> HostImages();
    void HostMenuChoice(int index);
    void RequestClose();               // a close request to the first window
    void EndSession();
    // The end that the process may not outlive: logs "session end returned"
    // once the application has answered.
    void EndSessionNow();
    void ChangeDpi(int newDpi, std::optional<Rect> proposed = std::nullopt);

    // What is on the "screen".
    FakeWindow* Window() const { return windows_.empty() ? nullptr : windows_.front(); }
    bool TrayShown() const;
    std::size_t RunningTimers() const { return timers_.Count(); }

    // --- Platform ---------------------------------------------------------
    void RunLoop(LoopClient& client) override;
    void Quit() override;
    void Post(std::function<void()> call) override;
    TimerId StartTimer(uint32_t intervalMs, std::function<void()> onElapse) override;
    void StopTimer(TimerId id) override;
    bool ReadPointer(Point& out) override;
    void MovePointer(Point to) override;
    ScreenInfo ScreenNear(const Rect& r) override;
    int SystemDpi() override { return dpi; }
    int ColourDepth() override { return colourDepth; }
    ShowMode StartupShowMode() override { return startupShowMode; }
    Size MeasureText(const std::string& utf8, const FontSpec& font) override;
    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec, WindowClient& client) override;
    std::unique_ptr<NativeTray> CreateTray(TrayClient& client) override;
    int PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) override;
    void ErrorBox(const std::string& caption, const std::string& text) override;
    void FatalError(const std::string& text) override;

private:
    friend class FakeWindow;
    friend class FakeTray;
    // Unbounded: the capacity the tests set is enforced in StartTimer, so
    // that it can change while timers run.
    TimerQueue timers_{SIZE_MAX};
    std::vector<std::function<void()>> posted_;
    std::vector<FakeWindow*> windows_;
    std::vector<FakeTray*> trays_;
    LoopClient* client_ = nullptr;
    bool quit_ = false;
    int readings_ = 0;
};

// A text or bitmap drawn by a paint, for checking layout.
struct DrawnItem {
    std::string text;   // empty for bitmaps and fills
    Rect where;
    FontSpec font;
    Argb colour = 0;
    Rect clip;
};

class FakeWindow final : public NativeWindow {
public:
    FakeWindow(FakePlatform& p, const WindowSpec& spec, WindowClient& client);
    ~FakeWindow() override;

    WindowSpec spec;
    bool visible = false;
    bool enabled = true;
    ShowMode shownAs = ShowMode::Normal;
    WindowClient& client;

    // Paints the window into a list of what was drawn.
    std::vector<DrawnItem> Paint();

    void SetBounds(const Rect& r) override;
    void Show(ShowMode mode) override;
    void Hide() override;
    void Invalidate() override {}
    void SetEnabled(bool e) override { enabled = e; }

private:
    FakePlatform& p_;
};

}  // namespace kit::fake
