// inkprobe: the program's own splash, painted through both of the backend's
// canvases, for the test that X11 and Wayland windows show the same pixels
// (test_text_parity.py).
//
// It runs the program's start-up on the X11 backend (an X server is needed
// for the X11 side), with the platform wrapped so that the splash's first
// paint is recorded call by call. Each recorded text is then painted alone
// onto a blank picture of the window's size through the X11 canvas (Xft, in
// a pixmap read back with XGetImage) and through the memory canvas Wayland
// windows use (WlCanvas), and the whole paint is replayed through both.
// One line per text and one for the whole picture:
//
//   text <left> <top> <right> <bottom> | <left> <top> <right> <bottom> | <pixels that differ> | <caption>
//   whole <width> <height> | <pixels that differ>
//
// the first box the ink on X11, the second on the memory canvas (an empty
// box is 0 0 0 0); ink is every pixel that differs from the background.
// Exits 0 after the lines, 1 without a display or a splash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/program.h"
#include "kit/platform/linux/linux_platform.h"
#include "kit/platform/linux/wl_draw.h"
#include "kit/platform/linux/x11_draw.h"

namespace {

using namespace kit::platform;
using kit::lnx::LinuxPlatform;

// One call of a paint, as it came.
struct Call {
    enum Kind { Text, Fill, Image } kind = Fill;
    Point at;
    std::string utf8;
    FontSpec font;
    Argb colour = 0;
    Rect rect;   // the clip of a text, the rectangle of a fill
    Bitmap bitmap;
};

// Passes every call on and keeps a copy of it.
class RecordingCanvas final : public Canvas {
public:
    RecordingCanvas(Canvas& inner, std::vector<Call>& calls) : inner_(inner), calls_(calls) {}
    void FillRect(const Rect& r, Argb colour) override {
        calls_.push_back(Call{Call::Fill, {}, {}, {}, colour, r, {}});
        inner_.FillRect(r, colour);
    }
    void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour, const Rect& clip) override {
        calls_.push_back(Call{Call::Text, at, utf8, font, colour, clip, {}});
        inner_.DrawText(at, utf8, font, colour, clip);
    }
    void DrawBitmap(Point at, const Bitmap& bitmap) override {
        calls_.push_back(Call{Call::Image, at, {}, {}, 0, {}, bitmap});
        inner_.DrawBitmap(at, bitmap);
    }

private:
    Canvas& inner_;
    std::vector<Call>& calls_;
};

void Replay(Canvas& canvas, const Call& call) {
    switch (call.kind) {
    case Call::Text: canvas.DrawText(call.at, call.utf8, call.font, call.colour, call.rect); break;
    case Call::Fill: canvas.FillRect(call.rect, call.colour); break;
    case Call::Image: canvas.DrawBitmap(call.at, call.bitmap); break;
    }
}

// RGB pixels of one picture, row by row.
using Pixels = std::vector<uint32_t>;

Pixels PaintX11(kit::lnx::X11Display& x, Size size, Argb background, const std::vector<const Call*>& calls) {
    Display* dpy = x.Dpy();
    Pixmap pixmap = XCreatePixmap(dpy, x.Root(), static_cast<unsigned>(size.width), static_cast<unsigned>(size.height),
                                  static_cast<unsigned>(DefaultDepth(dpy, x.ScreenNumber())));
    {
        kit::lnx::X11Canvas canvas(x, pixmap, size);
        canvas.FillRect({0, 0, size.width, size.height}, background);
        for (const Call* call : calls) Replay(canvas, *call);
    }
    XImage* image = XGetImage(dpy, pixmap, 0, 0, static_cast<unsigned>(size.width),
                              static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
    Pixels out(static_cast<std::size_t>(size.width) * size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x2 = 0; x2 < size.width; ++x2)
            out[static_cast<std::size_t>(y) * size.width + x2] =
                static_cast<uint32_t>(XGetPixel(image, x2, y)) & 0xFFFFFF;
    XDestroyImage(image);
    XFreePixmap(dpy, pixmap);
    return out;
}

Pixels PaintMemory(kit::lnx::WlFonts& fonts, Size size, Argb background, const std::vector<const Call*>& calls) {
    Pixels out(static_cast<std::size_t>(size.width) * size.height);
    kit::lnx::WlCanvas canvas(fonts, out.data(), size, size.width * 4, background);
    for (const Call* call : calls) Replay(canvas, *call);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
}

Rect Ink(const Pixels& p, Size size, Argb background) {
    Rect box{INT_MAX, INT_MAX, 0, 0};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            if (p[static_cast<std::size_t>(y) * size.width + x] != (background & 0xFFFFFF)) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
    return box.right == 0 ? Rect{} : box;
}

long Differ(const Pixels& a, const Pixels& b) {
    long n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The platform as the program sees it, but its windows' first paint is
// recorded, compared and reported, and then the program is asked to end.
class Recorder final : public Platform {
public:
    explicit Recorder(LinuxPlatform& x) : x_(x), fonts_(x.Program().name) {}
    bool Reported() const { return reported_; }

    void RunLoop(LoopClient& c) override { x_.RunLoop(c); }
    void Quit() override { x_.Quit(); }
    void Post(std::function<void()> call) override { x_.Post(std::move(call)); }
    TimerId StartTimer(uint32_t ms, std::function<void()> f) override { return x_.StartTimer(ms, std::move(f)); }
    void StopTimer(TimerId id) override { x_.StopTimer(id); }
    bool ReadPointer(Point& out) override { return x_.ReadPointer(out); }
    void MovePointer(Point to) override { x_.MovePointer(to); }
    ScreenInfo ScreenNear(const Rect& r) override { return x_.ScreenNear(r); }
    int SystemDpi() override { return x_.SystemDpi(); }
    int ColourDepth() override { return x_.ColourDepth(); }
    std::optional<Argb> SystemColour(int index) override { return x_.SystemColour(index); }
    ShowMode StartupShowMode() override { return x_.StartupShowMode(); }
    Size MeasureText(const std::string& utf8, const FontSpec& font) override {
        Size size = x_.MeasureText(utf8, font);
        Size memory = fonts_.Measure(utf8, font);
        if (size != memory) {
            std::printf("measure %d %d | %d %d | %s\n", size.width, size.height, memory.width, memory.height,
                        utf8.c_str());
        }
        return size;
    }
    std::unique_ptr<NativeTray> CreateTray(TrayClient& client) override { return x_.CreateTray(client); }
    int PopupMenu(const std::vector<MenuEntry>& e, Point at, const FontSpec& f) override {
        return x_.PopupMenu(e, at, f);
    }
    void ErrorBox(const std::string& caption, const std::string& text) override { x_.ErrorBox(caption, text); }
    void FatalError(const std::string& text) override { x_.FatalError(text); }

    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec, WindowClient& client) override {
        auto spy = std::make_unique<Spy>(*this, spec, client);
        auto window = x_.CreateWindow(spec, *spy);
        spies_.push_back(std::move(spy));
        return window;
    }

private:
    class Spy final : public WindowClient {
    public:
        Spy(Recorder& r, const WindowSpec& spec, WindowClient& inner) : r_(r), spec_(spec), inner_(inner) {}
        void OnPaint(Canvas& canvas) override {
            std::vector<Call> calls;
            RecordingCanvas recording(canvas, calls);
            inner_.OnPaint(recording);
            if (!r_.reported_) {
                r_.reported_ = true;
                r_.Report(spec_, calls);
                r_.x_.Post([this] { inner_.OnCloseRequest(); });
            }
        }
        void OnCloseRequest() override { inner_.OnCloseRequest(); }
        void OnDpiChanged(int dpi, std::optional<Rect> proposed) override { inner_.OnDpiChanged(dpi, proposed); }

    private:
        Recorder& r_;
        WindowSpec spec_;
        WindowClient& inner_;
    };

    void Report(const WindowSpec& spec, const std::vector<Call>& calls) {
        Size size{spec.bounds.Width(), spec.bounds.Height()};
        Argb bg = spec.background;
        for (const Call& call : calls) {
            if (call.kind != Call::Text) continue;
            Pixels a = PaintX11(*x_.X(), size, bg, {&call});
            Pixels b = PaintMemory(fonts_, size, bg, {&call});
            Rect ia = Ink(a, size, bg), ib = Ink(b, size, bg);
            std::printf("text %d %d %d %d | %d %d %d %d | %ld | %s\n", ia.left, ia.top, ia.right, ia.bottom, ib.left,
                        ib.top, ib.right, ib.bottom, Differ(a, b), call.utf8.c_str());
        }
        std::vector<const Call*> all;
        for (const Call& call : calls) all.push_back(&call);
        Pixels a = PaintX11(*x_.X(), size, bg, all);
        Pixels b = PaintMemory(fonts_, size, bg, all);
        std::printf("whole %d %d | %ld\n", size.width, size.height, Differ(a, b));
        std::fflush(stdout);
    }

    LinuxPlatform& x_;
    kit::lnx::WlFonts fonts_;
    std::vector<std::unique_ptr<Spy>> spies_;
    bool reported_ = false;
};

}  // namespace

int main() {
    auto x = LinuxPlatform::Open(ProgramIdentity());
    if (!x) return 1;
    Recorder recorder(*x);
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "inkprobe";
    int code = kit::RunProgram(recorder, exe, &ProgramBlock);
    return recorder.Reported() ? code : 1;
}
