// The seat on a Wayland connection: its pointer and keyboard, handed to the
// surface they are over or focused on.
//
// A surface that takes input registers a WlInput for itself; events for
// any other surface (or one destroyed meanwhile, which the wire then names
// as null) are dropped. Keys arrive as Linux input event codes, unmapped:
// the program only needs Enter, Escape and Space, which are the same keys
// on every layout, so no keymap is read (its descriptor is closed at once).
// Pointer positions are in the surface's own coordinates (logical pixels,
// before any buffer scale), rounded down to whole pixels.
//
// The pointer's image over our surfaces is the cursor theme's arrow
// (libwayland-cursor, XCURSOR_THEME and XCURSOR_SIZE as every client reads
// them), at the scale the surface asks for.
#pragma once

#include <cstdint>
#include <map>

#include "kit/platform/platform.h"

struct wl_compositor;
struct wl_cursor_theme;
struct wl_keyboard;
struct wl_pointer;
struct wl_seat;
struct wl_shm;
struct wl_surface;

namespace kit::lnx {

class WlInput {
public:
    virtual ~WlInput() = default;
    // `serial` is the event's, for requests that need one (a move).
    virtual void PointerMotion(platform::Point at) = 0;
    virtual void PointerButton(platform::Point at, uint32_t button, bool pressed, uint32_t serial) = 0;
    virtual void PointerLeave() = 0;
    virtual void Key(uint32_t evdevCode, bool pressed, uint32_t serial) = 0;
};

class WlSeat {
public:
    // Takes over `seat` and destroys it when it goes. Made as soon as the
    // seat is bound, in the registry's announcement: the seat says what it
    // has right away, and an event with nobody listening is lost.
    explicit WlSeat(wl_seat* seat);
    ~WlSeat();
    WlSeat(const WlSeat&) = delete;
    WlSeat& operator=(const WlSeat&) = delete;

    wl_seat* Seat() const { return seat_; }
    // What the pointer's image is drawn with, once bound; without them the
    // compositor's own image stays.
    void DrawCursorWith(wl_shm* shm, wl_compositor* compositor) {
        shm_ = shm;
        compositor_ = compositor;
    }
    void Listen(wl_surface* surface, WlInput* input, int scale);
    void Forget(wl_surface* surface);

    // The wire's events, from the listeners in wl_seat.cpp.
    void Capabilities(uint32_t caps);
    void PointerEnter(uint32_t serial, wl_surface* surface, double x, double y);
    void PointerLeft(wl_surface* surface);
    void PointerMotion(double x, double y);
    void PointerButton(uint32_t serial, uint32_t button, uint32_t state);
    void KeyboardEnter(wl_surface* surface);
    void KeyboardLeft(wl_surface* surface);
    void KeyboardKey(uint32_t serial, uint32_t key, uint32_t state);

private:
    struct Target {
        WlInput* input = nullptr;
        int scale = 1;
    };
    void SetCursor(uint32_t serial, int scale);

    wl_seat* seat_;
    wl_shm* shm_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::map<wl_surface*, Target> targets_;
    wl_surface* pointerOver_ = nullptr;
    wl_surface* keyboardOn_ = nullptr;
    platform::Point at_;
    wl_cursor_theme* cursorTheme_ = nullptr;
    int cursorScale_ = 0;
    wl_surface* cursorSurface_ = nullptr;
};

}  // namespace kit::lnx
