// A small pale window with one line of text near the pointer. The tray icon
// shows one while the pointer rests on it.
#pragma once

#include <memory>
#include <string>

#include "x11_display.h"

namespace kit::lnx {

class Tooltip {
public:
    explicit Tooltip(X11Display& platform);
    ~Tooltip();
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    // Shows `text` near the pointer at `pointer`, clear of `owner` (the
    // screen rectangle of what it describes), kept on its monitor.
    void Show(const std::string& text, Point pointer, const Rect& owner);
    void Hide();
    bool Shown() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kit::lnx
