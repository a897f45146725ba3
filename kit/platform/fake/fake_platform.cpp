#include "fake_platform.h"

#include <algorithm>

namespace kit::fake {

namespace {
std::string Str(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) +
           "x" + std::to_string(r.Height());
}
}  // namespace

class FakeTray final : public NativeTray {
public:
    // The list holds a plain pointer; the unique_ptr from CreateTray() owns the tray, so the
    // destructor has to take the entry out again.
    FakeTray(FakePlatform& p, TrayClient& c) : client(c), p_(p) { p_.trays_.push_back(this); }
    ~FakeTray() override { std::erase(p_.trays_, this); }

    bool Add(const Bitmap& image, const std::string& tip) override {
        p_.log.push_back("tray add " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + " '" + tip + "'" +
                         (p_.trayHost ? "" : " (no tray)"));
        // Fixed at the moment of the call: when AnnounceTray() later brings a host, the tray stays
        // unshown until its client calls Add() again.
        shown = p_.trayHost;
        tooltip = tip;
        return shown;
    }
    void Remove() override {
        p_.log.push_back("tray remove");
        shown = false;
    }

    TrayClient& client;
    bool shown = false;
    std::string tooltip;

private:
    FakePlatform& p_;
};

// Records what a paint draws.
class RecordingCanvas final : public Canvas {
public:
    std::vector<DrawnItem> items;
    void FillRect(const Rect& r, Argb colour) override { items.push_back({"", r, {}, colour, r}); }
    void DrawText(Point at, const std::string& text, const FontSpec& font, Argb colour,
                  const Rect& clip) override {
        // Nothing is measured here, so `where` is an empty rectangle that marks only the point
        // where the text starts.
        items.push_back({text, {at.x, at.y, at.x, at.y}, font, colour, clip});
    }
    void DrawBitmap(Point at, const Bitmap& b) override {
        items.push_back({"", {at.x, at.y, at.x + b.width, at.y + b.height}, {}, 0, {}});
    }
};

FakePlatform::FakePlatform() = default;

FakePlatform::~FakePlatform() = default;

void FakePlatform::RunPosted() {
    while (!posted_.empty()) {
        // The batch is taken out first, so a call that posts another appends to posted_ and not to
        // the vector being walked. The outer loop picks the new one up; a call that reposts itself
        // without end would keep this from returning.
        auto calls = std::move(posted_);
        posted_.clear();
        for (auto& call : calls) call();
    }
}

void FakePlatform::Advance(uint64_t ms) {
    uint64_t until = now + ms;
    // Posted calls run before the first deadline is looked up, as they may start or stop timers.
    RunPosted();
    for (;;) {
        auto next = timers_.NextDeadline();
        if (!next || *next > until) break;
        // The clock stops at each deadline: advancing by 50 from 100, a timer due at 120 sees
        // `now` as 120, not 150. The max keeps an overdue deadline from turning the clock back.
        now = std::max(now, *next);
        timers_.FireDue(now);
        RunPosted();
    }
    now = until;
}

void FakePlatform::RunLoop(LoopClient& client) {
    log.push_back("loop");
    client_ = &client;
    RunPosted();
    // A posted call may have quit already, and then the script is skipped. quit_ is not reset, so
    // a later RunLoop() skips it too.
    if (script && !quit_) script(*this);
    client_ = nullptr;
    log.push_back("loop end");
}

void FakePlatform::Quit() {
    log.push_back("quit");
    quit_ = true;
}

void FakePlatform::Post(std::function<void()> call) { posted_.push_back(std::move(call)); }

TimerId FakePlatform::StartTimer(uint32_t intervalMs, std::function<void()> onElapse) {
    // Checked at each start only: lowering timerCapacity leaves running timers alone and refuses
    // new ones, with 0 as the id, until enough have gone.
    if (timers_.Count() >= timerCapacity) {
        log.push_back("timer refused " + std::to_string(intervalMs));
        return 0;
    }
    TimerId id = timers_.Start(now, intervalMs, std::move(onElapse));
    log.push_back("timer start " + std::to_string(intervalMs));
    return id;
}

void FakePlatform::StopTimer(TimerId id) {
    log.push_back("timer stop");
    timers_.Stop(id);
}

bool FakePlatform::ReadPointer(Point& out) {
    ++readings_;
    // The hook comes before refuseReads and `pointer` are looked at, so it can change the outcome
    // of this very reading. Refused readings are counted too.
    if (beforeRead) beforeRead(readings_);
    if (refuseReads) {
        log.push_back("read refused");
        return false;
    }
    out = pointer;
    log.push_back("read " + std::to_string(pointer.x) + "," + std::to_string(pointer.y));
    return true;
}

void FakePlatform::MovePointer(Point to) {
    // The system keeps the pointer on the desktop.
    pointer.x = std::clamp(to.x, desktop.left, desktop.right - 1);
    // The right and bottom edges are exclusive: on a desktop 1920 wide, a move to x = 5000 ends at
    // 1919. The log line below keeps the 5000 that was asked for.
    pointer.y = std::clamp(to.y, desktop.top, desktop.bottom - 1);
    log.push_back("move " + std::to_string(to.x) + "," + std::to_string(to.y));
}

ScreenInfo FakePlatform::ScreenNear(const Rect&) { return {desktop, workArea, dpi}; }

Size FakePlatform::MeasureText(const std::string& utf8, const FontSpec& font) {
    measured.emplace_back(utf8, log.size());
    // A stand-in font: every character is half its height wide, one more
    // when bold; a line is the character height plus two.
    int chars = 0;
    for (unsigned char c : utf8) chars += (c & 0xC0) != 0x80;
    int advance = font.pixelHeight / 2 + (font.bold ? 1 : 0);
    return {chars * advance, font.pixelHeight + 2};
}

std::unique_ptr<NativeWindow> FakePlatform::CreateWindow(const WindowSpec& spec, WindowClient& client) {
    log.push_back("window create '" + spec.title + "' " + Str(spec.bounds) +
                  (spec.stayOnTop ? " on-top" : "") + (spec.borderless ? " borderless" : "") +
                  (spec.taskbarButton ? " taskbar" : ""));
    return std::make_unique<FakeWindow>(*this, spec, client);
}

std::unique_ptr<NativeTray> FakePlatform::CreateTray(TrayClient& client) {
    return std::make_unique<FakeTray>(*this, client);
}

int FakePlatform::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec&) {
    lastMenu = entries;
    log.push_back("menu at " + std::to_string(at.x) + "," + std::to_string(at.y));
    return menuChoice;
}

void FakePlatform::ErrorBox(const std::string& caption, const std::string& text) {
    // Notes in the log whether a window was disabled at the time the box came up.
    bool disabled = std::any_of(windows_.begin(), windows_.end(), [](FakeWindow* w) { return !w->enabled; });
    log.push_back("error box '" + caption + "' '" + text + "'" + (disabled ? " (windows disabled)" : ""));
}

void FakePlatform::FatalError(const std::string& text) { log.push_back("fatal '" + text + "'"); }

void FakePlatform::AnnounceTray() {
    trayHost = true;
    // Walks a copy, because a client may create or destroy its tray in the callback, which changes
    // trays_.
    for (FakeTray* t : std::vector<FakeTray*>(trays_)) t->client.OnTrayCreated();
}

void FakePlatform::RightClickTray(Point at) {
    for (FakeTray* t : std::vector<FakeTray*>(trays_)) t->client.OnRightButtonUp(at);
    RunPosted();
}

std::vector<MenuEntry> FakePlatform::HostMenu() {
    // The front entry is the oldest tray still alive; without a tray the host reads an empty menu.
    return trays_.empty() ? std::vector<MenuEntry>{} : trays_.front()->client.MenuEntries();
}

std::vector<Bitmap> FakePlatform::HostImages() {
    return trays_.empty() ? std::vector<Bitmap>{} : trays_.front()->client.IconImages();
}

void FakePlatform::HostMenuChoice(int index) {
    for (FakeTray* t : std::vector<FakeTray*>(trays_)) t->client.OnMenuChoice(index);
    RunPosted();
}

void FakePlatform::RequestClose() {
    if (Window()) Window()->client.OnCloseRequest();
    RunPosted();
}

void FakePlatform::EndSession() {
    if (client_) client_->OnSessionEnd();
}

void FakePlatform::EndSessionNow() {
    if (client_) client_->OnSessionEndNow();
    log.push_back("session end returned");
}

void FakePlatform::ChangeDpi(int newDpi, std::optional<Rect> proposed) {
    // Set before the client is told, so that SystemDpi() and ScreenNear() already give the new
    // value inside its handler.
    dpi = newDpi;
    if (Window()) Window()->client.OnDpiChanged(newDpi, proposed);
}

bool FakePlatform::TrayShown() const {
    return std::any_of(trays_.begin(), trays_.end(), [](FakeTray* t) { return t->shown; });
}

FakeWindow::FakeWindow(FakePlatform& p, const WindowSpec& s, WindowClient& c)
    : spec(s), client(c), p_(p) {
    p_.windows_.push_back(this);
}

FakeWindow::~FakeWindow() {
    p_.log.push_back("window destroy");
    std::erase(p_.windows_, this);
}

std::vector<DrawnItem> FakeWindow::Paint() {
    RecordingCanvas canvas;
    client.OnPaint(canvas);
    return canvas.items;
}

void FakeWindow::SetBounds(const Rect& r) {
    spec.bounds = r;
    p_.log.push_back("window bounds " + Str(r));
}

void FakeWindow::Show(ShowMode mode) {
    visible = true;
    shownAs = mode;
    p_.log.push_back("window show");
}

void FakeWindow::Hide() {
    visible = false;
    p_.log.push_back("window hide");
}

}  // namespace kit::fake
