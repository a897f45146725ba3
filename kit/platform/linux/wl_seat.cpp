// The seat's pointer and keyboard (wl_seat.h). The listeners are tables of
// plain functions that hand each event to the WlSeat; every event the seat
// may send at the version bound (up to 5) has one, even those the program
// does not use, since libwayland calls whatever the table holds.
#include "wl_seat.h"

#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kit::lnx {

namespace {

// The pointer is the `this` that the constructor and Capabilities give to the add_listener calls,
// so a WlSeat must stay at one address for as long as its proxies live.
WlSeat* Of(void* data) { return static_cast<WlSeat*>(data); }

// Entries are matched to events by position, in the protocol's order. The second is the seat's
// name, which is ignored.
const wl_seat_listener kSeatListener = {
    [](void* data, wl_seat*, uint32_t caps) { Of(data)->Capabilities(caps); },
    [](void*, wl_seat*, const char*) {},
};

// Enter, leave, motion and button are the first four slots and the ones passed on; the order is
// the protocol's and must not change.
const wl_pointer_listener kPointerListener = {
    [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        Of(data)->PointerEnter(serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, uint32_t, wl_surface* surface) { Of(data)->PointerLeft(surface); },
    [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
        Of(data)->PointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
        Of(data)->PointerButton(serial, button, state);
    },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},   // axis
    [](void*, wl_pointer*) {},                                    // frame
    [](void*, wl_pointer*, uint32_t) {},                          // axis_source
    [](void*, wl_pointer*, uint32_t, uint32_t) {},                // axis_stop
    [](void*, wl_pointer*, uint32_t, int32_t) {},                 // axis_discrete
    [](void*, wl_pointer*, uint32_t, int32_t) {},                 // axis_value120
};

// The keys already held when focus arrives (the array in enter) are dropped, so only presses made
// afterwards reach an input. Wayland leaves key repeat to the client, and none is made here: a
// held key counts as one press.
const wl_keyboard_listener kKeyboardListener = {
    // The keymap is not needed (wl_seat.h): its descriptor is only closed.
    [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) {
        // The descriptor belongs to the receiver, so each keymap event would leak one if it were
        // not closed.
        if (fd >= 0) close(fd);
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) { Of(data)->KeyboardEnter(surface); },
    [](void* data, wl_keyboard*, uint32_t, wl_surface* surface) { Of(data)->KeyboardLeft(surface); },
    [](void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t key, uint32_t state) {
        Of(data)->KeyboardKey(serial, key, state);
    },
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},   // modifiers
    [](void*, wl_keyboard*, int32_t, int32_t) {},                                   // repeat_info
};

// A surface position as whole pixels, whatever the compositor sent.
int Whole(double v) { return std::isfinite(v) ? static_cast<int>(std::floor(std::clamp(v, -1e6, 1e6))) : 0; }

}  // namespace

// Takes ownership of the seat, which the destructor destroys. With a null seat no listener is
// added, so no pointer or keyboard is ever made.
WlSeat::WlSeat(wl_seat* seat) : seat_(seat) {
    if (seat_) wl_seat_add_listener(seat_, &kSeatListener, this);
}

WlSeat::~WlSeat() {
    // The cursor surface goes before the theme, which owns the buffer attached to it.
    if (cursorSurface_) wl_surface_destroy(cursorSurface_);
    if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
    if (pointer_) wl_pointer_destroy(pointer_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
}

void WlSeat::Listen(wl_surface* surface, WlInput* input, int scale) {
    // Listening again on a surface replaces its input. The scale serves only the cursor, and its
    // minimum of 1 keeps SetCursor from dividing by zero; positions are passed on unscaled, and
    // WlMenu multiplies them itself.
    targets_[surface] = Target{input, std::max(1, scale)};
}

// To be called before the input or its surface is destroyed, as ~WlMenu does: the map holds bare
// pointers. PointerLeave is not called.
void WlSeat::Forget(wl_surface* surface) {
    targets_.erase(surface);
    if (pointerOver_ == surface) pointerOver_ = nullptr;
    if (keyboardOn_ == surface) keyboardOn_ = nullptr;
}

void WlSeat::Capabilities(uint32_t caps) {
    // The event carries the whole current set, not a change, so it is compared with what is held:
    // a repeated set does nothing, and a device that returns gets a new proxy.
    bool pointer = caps & WL_SEAT_CAPABILITY_POINTER, keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (pointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &kPointerListener, this);
    } else if (!pointer && pointer_) {
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
        pointerOver_ = nullptr;
    }
    if (keyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
    } else if (!keyboard && keyboard_) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
        keyboardOn_ = nullptr;
    }
}

void WlSeat::PointerEnter(uint32_t serial, wl_surface* surface, double x, double y) {
    // Entering a surface nobody listens on clears pointerOver_, so later motion and buttons are
    // dropped.
    auto it = surface ? targets_.find(surface) : targets_.end();
    pointerOver_ = it != targets_.end() ? surface : nullptr;
    if (!pointerOver_) return;
    SetCursor(serial, it->second.scale);
    // Button events carry no position, so this one serves a press that comes before any motion.
    // Whole rounds down: -0.5 becomes -1, which the menu sees as outside, where truncation would
    // give 0, its first pixel.
    at_ = {Whole(x), Whole(y)};
    it->second.input->PointerMotion(at_);
}

void WlSeat::PointerLeft(wl_surface* surface) {
    // libwayland passes null for a surface already destroyed on this side; that counts as leaving
    // the current one. A leave naming another surface is ignored.
    if (!pointerOver_ || (surface && surface != pointerOver_)) return;
    wl_surface* was = pointerOver_;
    pointerOver_ = nullptr;
    if (auto it = targets_.find(was); it != targets_.end()) it->second.input->PointerLeave();
}

void WlSeat::PointerMotion(double x, double y) {
    at_ = {Whole(x), Whole(y)};
    if (auto it = targets_.find(pointerOver_); pointerOver_ && it != targets_.end()) it->second.input->PointerMotion(at_);
}

void WlSeat::PointerButton(uint32_t serial, uint32_t button, uint32_t state) {
    // Releases are delivered as well as presses: the menu chooses on release, while its catcher
    // closes on press.
    if (auto it = targets_.find(pointerOver_); pointerOver_ && it != targets_.end())
        it->second.input->PointerButton(at_, button, state == WL_POINTER_BUTTON_STATE_PRESSED, serial);
}

void WlSeat::KeyboardEnter(wl_surface* surface) {
    keyboardOn_ = surface && targets_.count(surface) ? surface : nullptr;
}

void WlSeat::KeyboardLeft(wl_surface* surface) {
    // As with the pointer, a null surface ends the focus, and a late leave for another surface
    // does not.
    if (!surface || surface == keyboardOn_) keyboardOn_ = nullptr;
}

void WlSeat::KeyboardKey(uint32_t serial, uint32_t key, uint32_t state) {
    // The key is the bare evdev code, the same numbering as the KEY_ constants the menu compares
    // it with.
    if (auto it = targets_.find(keyboardOn_); keyboardOn_ && it != targets_.end())
        it->second.input->Key(key, state == WL_KEYBOARD_KEY_STATE_PRESSED, serial);
}

void WlSeat::SetCursor(uint32_t serial, int scale) {
    if (!pointer_ || !shm_ || !compositor_) return;
    // The theme is loaded again only when the scale changes, or on the next enter if loading
    // failed. With XCURSOR_SIZE at 24 and a scale of 2 it is asked for 48 pixels.
    if (!cursorTheme_ || cursorScale_ != scale) {
        if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
        const char* sizeText = std::getenv("XCURSOR_SIZE");
        int size = sizeText ? std::atoi(sizeText) : 0;
        // Text that is not a number reads as 0 and so also falls back to 24.
        if (size <= 0 || size > 256) size = 24;
        cursorTheme_ = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size * scale, shm_);
        cursorScale_ = scale;
    }
    wl_cursor* cursor = nullptr;
    if (cursorTheme_) {
        for (const char* name : {"left_ptr", "default", "arrow"})
            if ((cursor = wl_cursor_theme_get_cursor(cursorTheme_, name))) break;
    }
    if (!cursor || cursor->image_count == 0) {
        // No theme: the compositor's own image stays, which is still a pointer.
        return;
    }
    // Only the first image is used, so an animated cursor stands still.
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer) return;
    if (!cursorSurface_) cursorSurface_ = wl_compositor_create_surface(compositor_);
    if (!cursorSurface_) return;
    // A theme without that size gives the nearest, which the scale may not
    // divide: that one is shown unscaled rather than refused.
    int bufferScale = image->width % static_cast<uint32_t>(scale) == 0 && image->height % static_cast<uint32_t>(scale) == 0
                          ? scale
                          : 1;
    // At scale 2 a 48 x 48 image keeps scale 2 and covers 24 x 24 logical pixels; one 33 wide gets
    // scale 1.
    wl_surface_set_buffer_scale(cursorSurface_, bufferScale);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    // Damage beyond the surface is clipped, so this covers the whole image at either scale.
    wl_surface_damage(cursorSurface_, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(cursorSurface_);
    // The serial must be that of the enter event. The hotspot is in surface coordinates, hence the
    // division: 9 at scale 2 becomes 4.
    wl_pointer_set_cursor(pointer_, serial, cursorSurface_, static_cast<int32_t>(image->hotspot_x) / bufferScale,
                          static_cast<int32_t>(image->hotspot_y) / bufferScale);
}

}  // namespace kit::lnx
