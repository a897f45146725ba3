// The notification-area icon: a client of the freedesktop System Tray
// Protocol, which embeds the icon's window into the tray host with XEmbed.
//
// The tray host is whoever owns the selection _NET_SYSTEM_TRAY_S<screen>.
// Docking looks the owner up under a server grab (so it cannot vanish between
// the look-up and our watching it for DestroyNotify), creates a fresh icon
// window and asks the owner to take it. Hosts come and go: when one
// announces itself with a MANAGER message on the root window the layer is
// told (TrayClient::OnTrayCreated) and adds the icon again; when the host
// dies or hands the window back to the root, the icon window is destroyed,
// because a window left on the root would be picked up by the next window
// manager as an ordinary, empty top-level window. Add() is therefore cheap
// to repeat: it replaces the picture and the tooltip and docks only when not
// docked already.
//
// Drawing: a host that offers an ARGB visual (_NET_SYSTEM_TRAY_VISUAL) gets a
// window of that visual cleared to transparent; otherwise the window borrows
// its parent's background (ParentRelative). Either way the picture is scaled
// to the size the host gave us (x11_rules.h) and composited over with XRender
// on every Expose. Requests to a host that may have gone are made between
// ClearErrors() and CheckErrors(); nothing a host or another client sends can
// do more than make us undock.
//
// Start reading at X11Tray::Add.
#include "x11_tray.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <bit>
#include <string>

#include "x11_rules.h"

namespace kit::lnx {

namespace {

constexpr long kRequestDock = 0;
constexpr long kXEmbedMapped = 1;
constexpr uint32_t kTooltipDelayMs = 500;
constexpr int kIconSize = 22;  // at 96 dpi; what panels commonly give

}  // namespace

X11Tray::X11Tray(X11Display& x, TrayClient& client, std::function<void()> onHostGone)
    : x_(x), client_(client), tip_(x), onHostGone_(std::move(onHostGone)) {
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(x.ScreenNumber());
    selection_ = x.AtomFor(name.c_str());
    // A host's MANAGER broadcast goes to the root's StructureNotify
    // listeners.
    x.SelectRootInput(StructureNotifyMask);
    x.AddRootListener(this);
}

X11Tray::~X11Tray() {
    Undock();
    x_.RemoveRootListener(this);
}

bool X11Tray::Add(const Bitmap& image, const std::string& tooltip) {
    if (tooltip != tooltip_) HideTip();
    image_ = image;
    tooltip_ = tooltip;
    scaled_ = {};
    if (icon_) {
        Paint();
        return true;
    }
    return Dock();
}

bool X11Tray::HostPresent() {
    return x_.Alive() && XGetSelectionOwner(x_.Dpy(), selection_) != None;
}

void X11Tray::Remove() {
    Undock();
    if (x_.Alive()) XFlush(x_.Dpy());
}

void X11Tray::HandleEvent(const XEvent& e) {
    if (e.xany.window == x_.Root())
        RootEvent(e);
    else if (icon_ && e.xany.window == icon_)
        IconEvent(e);
    else if (manager_ && e.xany.window == manager_ && e.type == DestroyNotify)
        HostGone();
}

void X11Tray::HostGone() {
    Undock();
    // Told from the loop, like every part's news to the chooser.
    posts_.Post([this] {
        if (onHostGone_) onHostGone_();
    });
}

void X11Tray::RootEvent(const XEvent& e) {
    if (e.type != ClientMessage || e.xclient.format != 32) return;
    if (e.xclient.message_type != x_.AtomFor("MANAGER")) return;
    if (static_cast<Atom>(e.xclient.data.l[1]) != selection_) return;
    // The message's word is not taken for who the host is: anyone can
    // send one. If the selection changed hands, the old host is no
    // longer the tray.
    if (manager_ && x_.Alive() && XGetSelectionOwner(x_.Dpy(), selection_) != manager_) HostGone();
    client_.OnTrayCreated();
}

void X11Tray::IconEvent(const XEvent& e) {
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0) Paint();
        break;
    case ConfigureNotify:
        if (e.xconfigure.width != size_.width || e.xconfigure.height != size_.height) {
            size_ = {e.xconfigure.width, e.xconfigure.height};
            scaled_ = {};
            Paint();
        }
        break;
    case ReparentNotify:
        // Handed back to the root: the host is going away.
        if (e.xreparent.parent == x_.Root()) HostGone();
        break;
    case DestroyNotify:
        // Gone with the host's window: nothing left to destroy.
        x_.Unregister(icon_);
        icon_ = 0;
        HostGone();
        break;
    case EnterNotify:
    case MotionNotify:
        if (e.type == EnterNotify) {
            pointer_ = {e.xcrossing.x_root, e.xcrossing.y_root};
            origin_ = {e.xcrossing.x_root - e.xcrossing.x, e.xcrossing.y_root - e.xcrossing.y};
        } else {
            pointer_ = {e.xmotion.x_root, e.xmotion.y_root};
            origin_ = {e.xmotion.x_root - e.xmotion.x, e.xmotion.y_root - e.xmotion.y};
        }
        if (!tooltip_.empty() && !tip_.Shown()) RestartTipTimer();
        break;
    case LeaveNotify:
    case ButtonPress:
        HideTip();
        break;
    case ButtonRelease:
        HideTip();
        if (e.xbutton.button == Button3) client_.OnRightButtonUp({e.xbutton.x_root, e.xbutton.y_root});
        break;
    default:
        break;  // XEmbed messages from the host need no answer
    }
}

bool X11Tray::Dock() {
    if (!x_.Alive()) return false;
    Display* dpy = x_.Dpy();
    x_.ClearErrors();
    XGrabServer(dpy);
    Window owner = XGetSelectionOwner(dpy, selection_);
    if (owner) XSelectInput(dpy, owner, StructureNotifyMask);
    XUngrabServer(dpy);
    // The grab kept the owner alive while it was watched; the check after
    // the request covers these requests too.
    if (!owner) return false;
    manager_ = owner;
    x_.Register(manager_, this);

    CreateIconWindow(HostVisual());
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = manager_;
    m.message_type = x_.AtomFor("_NET_SYSTEM_TRAY_OPCODE");
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = kRequestDock;
    m.data.l[2] = static_cast<long>(icon_);
    XSendEvent(dpy, manager_, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
    if (x_.CheckErrors()) {
        Undock();
        return false;
    }
    return true;
}

// The 32-bit visual the host asks icons to use, or nullptr.
XVisualInfo* X11Tray::HostVisual() {
    Display* dpy = x_.Dpy();
    std::vector<long> visual = x_.ReadLongs(manager_, x_.AtomFor("_NET_SYSTEM_TRAY_VISUAL"), XA_VISUALID, 1);
    VisualID id = visual.size() == 1 ? static_cast<VisualID>(static_cast<unsigned long>(visual[0])) : 0;
    if (!id) return nullptr;
    XVisualInfo want{};
    want.visualid = id;
    want.screen = x_.ScreenNumber();
    int n = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask | VisualScreenMask, &want, &n);
    if (info && (n < 1 || info->depth != 32)) {
        XFree(info);
        info = nullptr;
    }
    return info;
}

void X11Tray::CreateIconWindow(XVisualInfo* argb) {
    Display* dpy = x_.Dpy();
    int side = std::max(1, ScaleForDpi(kIconSize, x_.SystemDpi()));
    size_ = {side, side};
    XSetWindowAttributes a{};
    a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                   EnterWindowMask | LeaveWindowMask | PointerMotionMask;
    unsigned long mask = CWEventMask;
    if (argb) {
        visual_ = argb->visual;
        colormap_ = XCreateColormap(dpy, x_.Root(), visual_, AllocNone);
        a.colormap = colormap_;
        a.background_pixel = 0;
        a.border_pixel = 0;
        mask |= CWColormap | CWBackPixel | CWBorderPixel;
        icon_ = XCreateWindow(dpy, x_.Root(), 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side),
                              0, 32, InputOutput, visual_, mask, &a);
        XFree(argb);
    } else {
        visual_ = DefaultVisual(dpy, x_.ScreenNumber());
        a.background_pixmap = ParentRelative;
        mask |= CWBackPixmap;
        icon_ = XCreateWindow(dpy, x_.Root(), 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side),
                              0, CopyFromParent, InputOutput, CopyFromParent, mask, &a);
    }
    x_.Register(icon_, this);

    // Hosts that size icons from the hints (trayer) would otherwise give
    // the window one pixel's width.
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = side;
    hints.min_height = hints.base_height = side;
    XSetWMNormalHints(dpy, icon_, &hints);

    // Proxies that show XEmbed icons as StatusNotifierItems (lxqt-panel's
    // tray, KDE's xembedsniproxy) name the item and its tooltip after the
    // window's class and name. No _NET_WM_PID: a dock closing in a race
    // with us (icewm) would kill the process through it.
    x_.NameWindow(icon_, tooltip_, false);

    long info[2] = {0, kXEmbedMapped};  // protocol version 0, map me
    Atom xembed = x_.AtomFor("_XEMBED_INFO");
    XChangeProperty(dpy, icon_, xembed, xembed, 32, PropModeReplace, reinterpret_cast<unsigned char*>(info),
                    2);
}

void X11Tray::Undock() {
    HideTip();
    if (manager_) x_.Unregister(manager_);
    manager_ = 0;
    if (icon_) {
        x_.Unregister(icon_);
        // The window may already be gone with its host.
        if (x_.Alive()) {
            x_.ClearErrors();
            XDestroyWindow(x_.Dpy(), icon_);
            x_.CheckErrors();
        }
        icon_ = 0;
    }
    if (colormap_ && x_.Alive()) XFreeColormap(x_.Dpy(), colormap_);
    colormap_ = 0;
    visual_ = nullptr;
}

void X11Tray::Paint() {
    if (!icon_ || !x_.Alive() || image_.Empty() || size_.width <= 0 || size_.height <= 0) return;
    Display* dpy = x_.Dpy();
    Rect fit = tray::FitImage({image_.width, image_.height}, size_);
    if (scaled_.width != fit.Width() || scaled_.height != fit.Height())
        scaled_ = tray::Resample(image_, {fit.Width(), fit.Height()});

    XRenderPictFormat* windowFormat = XRenderFindVisualFormat(dpy, visual_);
    XRenderPictFormat* argbFormat = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    if (!windowFormat || !argbFormat) return;

    // XRender composites premultiplied pixels.
    std::vector<uint32_t> premultiplied(scaled_.pixels.size());
    for (std::size_t i = 0; i < premultiplied.size(); ++i) premultiplied[i] = Premultiplied(scaled_.pixels[i]);
    auto w = static_cast<unsigned>(scaled_.width);
    auto h = static_cast<unsigned>(scaled_.height);
    XImage* image = XCreateImage(dpy, visual_, 32, ZPixmap, 0, reinterpret_cast<char*>(premultiplied.data()),
                                 w, h, 32, 0);
    if (!image) return;
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

    Pixmap pixmap = XCreatePixmap(dpy, icon_, w, h, 32);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, w, h);
    image->data = nullptr;  // owned by `premultiplied`
    XDestroyImage(image);
    Picture source = XRenderCreatePicture(dpy, pixmap, argbFormat, 0, nullptr);
    Picture target = XRenderCreatePicture(dpy, icon_, windowFormat, 0, nullptr);

    // Clearing shows the host's background (or transparency) under the
    // picture's soft edges.
    XClearWindow(dpy, icon_);
    XRenderComposite(dpy, PictOpOver, source, None, target, 0, 0, 0, 0, fit.left, fit.top, w, h);

    XRenderFreePicture(dpy, target);
    XRenderFreePicture(dpy, source);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pixmap);
    XFlush(dpy);
}

void X11Tray::RestartTipTimer() {
    if (tipTimer_) x_.Platform().StopTimer(tipTimer_);
    tipTimer_ = x_.Platform().StartTimer(kTooltipDelayMs, [this] {
        x_.Platform().StopTimer(tipTimer_);
        tipTimer_ = 0;
        Rect icon{origin_.x, origin_.y, origin_.x + size_.width, origin_.y + size_.height};
        if (icon_ && !tooltip_.empty()) tip_.Show(tooltip_, pointer_, icon);
    });
}

void X11Tray::HideTip() {
    if (tipTimer_) x_.Platform().StopTimer(tipTimer_);
    tipTimer_ = 0;
    tip_.Hide();
}

}  // namespace kit::lnx
