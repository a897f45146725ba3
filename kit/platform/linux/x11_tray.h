// The notification-area icon over the freedesktop System Tray Protocol
// (XEmbed): an icon window docked into whichever tray host owns the
// selection, docked again when a new host announces itself. A host that
// goes while the icon is docked in it is reported (`onHostGone`, from the
// loop), so that the tray's chooser can look elsewhere.
#pragma once

#include <X11/Xutil.h>

#include <functional>
#include <string>

#include "x11_display.h"
#include "x11_tooltip.h"

namespace kit::lnx {

class X11Tray final : public NativeTray, public EventSink {
public:
    X11Tray(X11Display& x, TrayClient& client, std::function<void()> onHostGone);
    ~X11Tray() override;

    X11Tray(const X11Tray&) = delete;
    X11Tray& operator=(const X11Tray&) = delete;

    bool Add(const Bitmap& image, const std::string& tooltip) override;
    void Remove() override;
    // Whether a tray host owns the selection right now.
    bool HostPresent();
    void HandleEvent(const XEvent& e) override;

private:
    void RootEvent(const XEvent& e);
    void IconEvent(const XEvent& e);
    bool Dock();
    // The 32-bit visual the host asks icons to use, or nullptr.
    XVisualInfo* HostVisual();
    void CreateIconWindow(XVisualInfo* argb);
    void Undock();
    // The host went with the icon in it.
    void HostGone();
    void Paint();
    void RestartTipTimer();
    void HideTip();

    X11Display& x_;
    TrayClient& client_;
    Atom selection_ = None;
    Bitmap image_;
    Bitmap scaled_;
    std::string tooltip_;
    Window manager_ = 0;
    Window icon_ = 0;
    Visual* visual_ = nullptr;
    Colormap colormap_ = 0;
    Size size_;
    Tooltip tip_;
    TimerId tipTimer_ = 0;
    Point pointer_;
    Point origin_;  // the icon's top-left corner on the screen
    std::function<void()> onHostGone_;
    PostedCalls posts_{x_.Platform()};
};

}  // namespace kit::lnx
