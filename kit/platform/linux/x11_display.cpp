// The X connection (see x11_display.h).
//
// Losing the connection: Xlib calls the IO error handler and then the IO
// error exit handler, which by default exits. Ours returns instead, and
// Xlib then marks the display dead so that later calls fail quickly without
// touching the socket; this backend also checks Alive() and stops talking
// to the server at all.
#include "x11_display.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "lazy_libs.h"
#include "x11_rules.h"

namespace kit::lnx {

namespace {

// The connection whose display the global Xlib handlers report to. There is
// one per process.
X11Display* g_display = nullptr;

// The atoms this backend speaks in, interned together when the connection
// opens: one round trip instead of one each, most of them before the first
// window can be shown. Others are interned when first asked for.
constexpr const char* kAtomNames[] = {
    "MANAGER", "UTF8_STRING", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "_MOTIF_WM_HINTS",
    "_NET_CURRENT_DESKTOP", "_NET_SUPPORTING_WM_CHECK", "_NET_SYSTEM_TRAY_OPCODE", "_NET_SYSTEM_TRAY_VISUAL",
    "_NET_WM_ICON", "_NET_WM_ICON_NAME", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MODAL", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_USER_TIME", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WORKAREA", "_XEMBED_INFO",
};

}  // namespace

std::unique_ptr<X11Display> X11Display::Open(LinuxPlatform& platform) {
    std::string why;
    if (!LoadLazy(LazyLib::X11, why)) {
        std::fprintf(stderr, "%s: cannot speak to the X server without Xlib: %s\n", platform.Program().name.c_str(),
                     why.c_str());
        return nullptr;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char* name = XDisplayName(nullptr);
        const char* program = platform.Program().name.c_str();
        if (name && *name)
            std::fprintf(stderr, "%s: cannot open display \"%s\"\n", program, name);
        else
            std::fprintf(stderr, "%s: cannot open display: DISPLAY is not set\n", program);
        return nullptr;
    }
    return std::unique_ptr<X11Display>(new X11Display(platform, dpy));
}

X11Display::X11Display(LinuxPlatform& platform, Display* dpy)
    : platform_(platform), dpy_(dpy), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, DefaultScreen(dpy))) {
    g_display = this;
    XSetErrorHandler(&X11Display::OnXError);
    XSetIOErrorHandler(&X11Display::OnIOError);
    XSetIOErrorExitHandler(dpy_, &X11Display::OnIOErrorExit, this);
    // The X connection must not leak into anything we might start.
    fcntl(ConnectionNumber(dpy_), F_SETFD, FD_CLOEXEC);

    // The resolution lives in the resource database on the root window;
    // watch it so a change of Xft.dpi reaches the windows.
    SelectRootInput(PropertyChangeMask | StructureNotifyMask);
    InternAtoms();
    // Xlib read the resources as it connected, a moment ago; later changes
    // are read from the property itself.
    const char* resources = XResourceManagerString(dpy_);
    dpi_ = rules::XftDpiFromResources(resources ? resources : "");
    platform_.AddSource(this);
}

X11Display::~X11Display() {
    platform_.RemoveSource(this);
    if (Alive()) {
        for (TextFont& font : openFonts_) {
            if (font.xft) XftFontClose(dpy_, font.xft);
            if (font.core) XFreeFont(dpy_, font.core);
        }
        XCloseDisplay(dpy_);
    }
    // After a lost connection the display is left as it is: Xlib has
    // nothing more to say to the server, and freeing its state could only
    // trip over what it left half done.
    fonts_.clear();
    openFonts_.clear();
    if (g_display == this) g_display = nullptr;
}

// --- errors -------------------------------------------------------------------

int X11Display::OnXError(Display*, XErrorEvent* error) {
    // Recorded only: requests that may fail are bracketed by ClearErrors and
    // CheckErrors, and nothing else needs to know. An error of a request
    // made before the bracket opened is not the bracket's.
    if (g_display && error->serial >= g_display->bracketStart_) ++g_display->errors_;
    return 0;
}

int X11Display::OnIOError(Display*) {
    if (g_display) g_display->lost_ = true;
    return 0;
}

void X11Display::OnIOErrorExit(Display*, void* self) {
    // Returning here (rather than exiting) hands control back to whichever
    // call noticed the loss; the next Prepare sees lost_ and ends the
    // session.
    static_cast<X11Display*>(self)->lost_ = true;
}

void X11Display::ClearErrors() {
    if (!Alive()) return;
    // No round trip: the errors counted from here on are those of requests
    // from the next one on.
    bracketStart_ = NextRequest(dpy_);
    errors_ = 0;
}

bool X11Display::CheckErrors() {
    if (!Alive()) return true;
    XSync(dpy_, False);
    return errors_ != 0 || !Alive();
}

void X11Display::InternAtoms() {
    std::vector<char*> names;
    for (const char* name : kAtomNames) names.push_back(const_cast<char*>(name));
    std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    names.push_back(tray.data());
    std::vector<Atom> atoms(names.size(), None);
    if (!XInternAtoms(dpy_, names.data(), static_cast<int>(names.size()), False, atoms.data())) return;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (atoms[i] != None) atoms_.emplace(names[i], atoms[i]);
}

Atom X11Display::AtomFor(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    if (!Alive()) return None;
    Atom atom = XInternAtom(dpy_, name, False);
    if (atom != None) atoms_.emplace(name, atom);
    return atom;
}

namespace {

// What XGetWindowProperty handed over, freed with XFree.
struct PropertyReply {
    unsigned char* data = nullptr;
    unsigned long count = 0;
    ~PropertyReply() {
        if (data) XFree(data);
    }
};

// One round trip: a read that fails (the window gone, a bad atom) says so
// in its own status, so no sync is needed before or after it.
bool GetProperty(X11Display& x, Window w, Atom property, Atom type, int format, long maxLength,
                 PropertyReply& reply) {
    if (!x.Alive()) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long after = 0;
    int status = XGetWindowProperty(x.Dpy(), w, property, 0, maxLength, False, type, &actualType,
                                    &actualFormat, &reply.count, &after, &reply.data);
    return status == Success && x.Alive() && reply.data && actualType == type && actualFormat == format;
}

}  // namespace

std::vector<long> X11Display::ReadLongs(Window w, Atom property, Atom type, long maxLength) {
    PropertyReply reply;
    if (!GetProperty(*this, w, property, type, 32, maxLength, reply)) return {};
    const long* items = reinterpret_cast<const long*>(reply.data);
    return std::vector<long>(items, items + reply.count);
}

std::string X11Display::ReadBytes(Window w, Atom property, Atom type, long maxLength) {
    PropertyReply reply;
    if (!GetProperty(*this, w, property, type, 8, maxLength, reply)) return {};
    return std::string(reinterpret_cast<const char*>(reply.data), reply.count);
}

// --- registration ---------------------------------------------------------------

void X11Display::Register(Window w, EventSink* sink) { sinks_[w] = sink; }

void X11Display::Unregister(Window w) { sinks_.erase(w); }

void X11Display::AddRootListener(EventSink* sink) {
    if (std::find(rootListeners_.begin(), rootListeners_.end(), sink) == rootListeners_.end())
        rootListeners_.push_back(sink);
}

void X11Display::RemoveRootListener(EventSink* sink) { std::erase(rootListeners_, sink); }

void X11Display::SelectRootInput(long mask) {
    if ((rootMask_ | mask) == rootMask_ || !Alive()) return;
    rootMask_ |= mask;
    XSelectInput(dpy_, root_, rootMask_);
}

void X11Display::AddDpiListener(WindowClient* client) { dpiListeners_.push_back(client); }

void X11Display::RemoveDpiListener(WindowClient* client) { std::erase(dpiListeners_, client); }

// --- the loop's source ------------------------------------------------------------

LoopSource::Wait X11Display::Prepare() {
    screens_.reset();
    while (Alive() && !platform_.LoopOver() && XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        HandOut(event);
        platform_.RunPosted();
    }
    if (!Alive()) {
        Lost();
        return {};
    }
    Wait wait;
    // What a handler's reply pulled in since is handed out on the next
    // pass: the sleep is a mere look.
    if (platform_.LoopOver() || XEventsQueued(dpy_, QueuedAlready) > 0) wait.deadlineUs = 0;
    XFlush(dpy_);
    if (!Alive()) {
        Lost();
        return {};
    }
    wait.fd = ConnectionNumber(dpy_);
    wait.events = POLLIN;
    return wait;
}

void X11Display::Lost() {
    platform_.RemoveSource(this);
    sinks_.clear();
    rootListeners_.clear();
    platform_.DisplayLost();
}

void X11Display::HandOut(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    // Extension events in cookies carry no window where xany expects one;
    // nothing here asks for them.
    if (event.type == GenericEvent) return;

    Window w = event.xany.window;
    if (w == root_) {
        // The screens, the work area or the window manager may have changed.
        screens_.reset();
        WatchResources(event);
        // A listener may remove itself (or another) while it runs.
        std::vector<EventSink*> listeners = rootListeners_;
        for (EventSink* sink : listeners)
            if (std::find(rootListeners_.begin(), rootListeners_.end(), sink) != rootListeners_.end())
                sink->HandleEvent(event);
        return;
    }
    auto it = sinks_.find(w);
    if (it != sinks_.end()) it->second->HandleEvent(event);
}

}  // namespace kit::lnx
