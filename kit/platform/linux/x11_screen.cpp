// Screens: monitors from XRandR, the work area from the window manager, the
// resolution from the resource database.
//
// _NET_WORKAREA is trusted only while _NET_SUPPORTING_WM_CHECK names a live
// window that names itself back: a window manager that exits leaves both
// properties behind, describing panels that are gone.
//
// What was read is kept for one turn of the loop (X11Display::Prepare drops
// it): the windows shown at start, and the handlers of one turn, ask the
// server once between them, and whatever changes reaches the next turn.
//
// The resolution is Xft.dpi in RESOURCE_MANAGER on the root window, read
// from the property rather than from Xlib's copy (which is taken once, at
// XOpenDisplay). The root is watched for changes of that property, and
// every window hears of a new value.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

#include "x11_display.h"
#include "x11_rules.h"

namespace kit::lnx {

ScreenInfo X11Display::ScreenNear(const Rect& r) {
    ScreenInfo info;
    info.dpi = SystemDpi();
    if (!Alive()) {
        info.monitor = info.workArea = Rect{0, 0, 800, 600};
        return info;
    }
    if (!screens_) screens_ = ReadScreens();
    const Screens& s = *screens_;
    int index = rules::NearestMonitor(s.monitors, r);
    info.monitor = index >= 0 ? s.monitors[static_cast<std::size_t>(index)] : s.whole;
    info.workArea = s.managed ? rules::WorkAreaOn(info.monitor, s.areas, s.desktop) : info.monitor;
    return info;
}

X11Display::Screens X11Display::ReadScreens() {
    Screens s;
    s.whole = Rect{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
    int event = 0, error = 0;
    if (XRRQueryExtension(dpy_, &event, &error)) {
        int count = 0;
        if (XRRMonitorInfo* list = XRRGetMonitors(dpy_, root_, True, &count)) {
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < count; ++i) {
                    const XRRMonitorInfo& m = list[i];
                    if ((pass == 0) != (m.primary != 0)) continue;
                    s.monitors.push_back(Rect{m.x, m.y, m.x + m.width, m.y + m.height});
                }
            XRRFreeMonitors(list);
        }
    }

    Atom check = AtomFor("_NET_SUPPORTING_WM_CHECK");
    std::vector<long> wm = ReadLongs(root_, check, XA_WINDOW, 1);
    if (wm.size() != 1 || wm[0] == 0) return s;
    std::vector<long> self = ReadLongs(static_cast<Window>(wm[0]), check, XA_WINDOW, 1);
    if (self.size() != 1 || self[0] != wm[0]) return s;

    s.managed = true;
    s.areas = ReadLongs(root_, AtomFor("_NET_WORKAREA"), XA_CARDINAL, 4 * 64);
    std::vector<long> desktop = ReadLongs(root_, AtomFor("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
    s.desktop = desktop.empty() ? 0 : desktop[0];
    return s;
}

int X11Display::ColourDepth() { return Alive() ? DefaultDepth(dpy_, screen_) : 24; }

int X11Display::ReadDpi() {
    if (!Alive()) return dpi_;
    return rules::XftDpiFromResources(ReadBytes(root_, XA_RESOURCE_MANAGER, XA_STRING, 1 << 16));
}

void X11Display::WatchResources(const XEvent& event) {
    if (event.type != PropertyNotify || event.xproperty.atom != XA_RESOURCE_MANAGER) return;
    int dpi = ReadDpi();
    if (dpi == dpi_) return;
    dpi_ = dpi;
    // A listener may go away (or add another) while it rescales.
    std::vector<WindowClient*> listeners = dpiListeners_;
    for (WindowClient* client : listeners)
        if (std::find(dpiListeners_.begin(), dpiListeners_.end(), client) != dpiListeners_.end())
            client->OnDpiChanged(dpi, std::nullopt);
}

}  // namespace kit::lnx
