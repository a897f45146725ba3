// The connection and the loop.
//
// One thread, one ppoll() over the X connection, the read end of a pipe that
// the signal handler writes to, and the descriptors of the loop sources (the
// session bus, for one). Before it sleeps the loop runs what was posted,
// hands out every event Xlib already holds, fires the timers that are due,
// flushes, and asks each source what it waits for (work a source posts
// meanwhile turns the sleep into a mere look); then it sleeps exactly
// until the nearest deadline (ppoll with a nanosecond timeout, so it never
// wakes a hair early and spins once more). An idle program therefore wakes
// only for a timer or an event.
//
// The end of the session comes four ways and is handled alike: a
// terminating signal, the X connection going away, the Wayland compositor
// hanging up on us (in a Wayland session, see linux_awake.h), or a window
// manager's close request on the main window (that one through the window).
// All but the last call LoopClient::OnSessionEnd and, if nobody is listening
// yet, end the loop themselves.
//
// Losing the connection: Xlib calls the IO error handler and then the IO
// error exit handler, which by default exits. Ours returns instead, and
// Xlib then marks the display dead so that later calls fail quickly without
// touching the socket; this backend also checks Alive() and stops talking
// to the server at all.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xft/Xft.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbus_bus.h"
#include "linux_awake.h"
#include "linux_platform.h"

namespace kit::lnx {

namespace {

// The platform whose display the global Xlib handlers report to. There is
// one per process.
LinuxPlatform* g_platform = nullptr;
int g_signalWrite = -1;

constexpr std::size_t kTimerCapacity = 10000;

void OnSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already says "a signal came": losing this byte is harmless.
    [[maybe_unused]] ssize_t n = write(g_signalWrite, &byte, 1);
    errno = saved;
}

}  // namespace

std::unique_ptr<LinuxPlatform> LinuxPlatform::Open(const char* displayName, const Identity& identity) {
    Display* dpy = XOpenDisplay(displayName);
    if (!dpy) {
        const char* name = XDisplayName(displayName);
        if (name && *name)
            std::fprintf(stderr, "%s: cannot open display \"%s\"\n", identity.name.c_str(), name);
        else
            std::fprintf(stderr, "%s: cannot open display: DISPLAY is not set\n", identity.name.c_str());
        return nullptr;
    }
    return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(dpy, identity));
}

LinuxPlatform::LinuxPlatform(Display* dpy, const Identity& identity)
    : identity_(identity), dpy_(dpy), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, DefaultScreen(dpy))),
      timers_(kTimerCapacity), bus_(std::make_unique<SessionBus>(*this)) {
    g_platform = this;
    XSetErrorHandler(&LinuxPlatform::OnXError);
    XSetIOErrorHandler(&LinuxPlatform::OnIOError);
    XSetIOErrorExitHandler(dpy_, &LinuxPlatform::OnIOErrorExit, this);

    // The X connection must not leak into anything we might start.
    fcntl(ConnectionNumber(dpy_), F_SETFD, FD_CLOEXEC);
    if (pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_signalWrite = signalPipe_[1];
        struct sigaction sa {};
        sa.sa_handler = &OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    }

    // The resolution lives in the resource database on the root window;
    // watch it so a change of Xft.dpi reaches the windows.
    SelectRootInput(PropertyChangeMask | StructureNotifyMask);
    dpi_ = ReadDpi();

    // The way the session is kept awake is chosen now; the choice goes on
    // from the loop and never holds the splash up.
    awake_ = std::make_unique<KeepAwake>(*this);
    awake_->Start();
}

LinuxPlatform::~LinuxPlatform() {
    // An inhibition held is given back while the bus is still there; then
    // the bus goes: closing it takes our names off the bus at once.
    awake_.reset();
    bus_.reset();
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
    if (signalPipe_[0] >= 0) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
        g_signalWrite = -1;
        close(signalPipe_[0]);
        close(signalPipe_[1]);
    }
    if (g_platform == this) g_platform = nullptr;
}

// --- errors -------------------------------------------------------------------

int LinuxPlatform::OnXError(Display*, XErrorEvent*) {
    // Recorded only: requests that may fail are bracketed by ClearErrors and
    // CheckErrors, and nothing else needs to know.
    if (g_platform) ++g_platform->errors_;
    return 0;
}

int LinuxPlatform::OnIOError(Display*) {
    if (g_platform) g_platform->lost_ = true;
    return 0;
}

void LinuxPlatform::OnIOErrorExit(Display*, void* self) {
    // Returning here (rather than exiting) hands control back to whichever
    // call noticed the loss; the loop sees lost_ and ends the session.
    static_cast<LinuxPlatform*>(self)->lost_ = true;
}

void LinuxPlatform::ClearErrors() {
    if (!Alive()) return;
    XSync(dpy_, False);
    errors_ = 0;
}

bool LinuxPlatform::CheckErrors() {
    if (!Alive()) return true;
    XSync(dpy_, False);
    return errors_ != 0 || !Alive();
}

Atom LinuxPlatform::AtomFor(const char* name) {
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

bool GetProperty(LinuxPlatform& p, Window w, Atom property, Atom type, int format, long maxLength,
                 PropertyReply& reply) {
    if (!p.Alive()) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long after = 0;
    p.ClearErrors();
    int status = XGetWindowProperty(p.Dpy(), w, property, 0, maxLength, False, type, &actualType,
                                    &actualFormat, &reply.count, &after, &reply.data);
    bool failed = p.CheckErrors();
    return status == Success && !failed && reply.data && actualType == type && actualFormat == format;
}

}  // namespace

std::vector<long> LinuxPlatform::ReadLongs(Window w, Atom property, Atom type, long maxLength) {
    PropertyReply reply;
    if (!GetProperty(*this, w, property, type, 32, maxLength, reply)) return {};
    const long* items = reinterpret_cast<const long*>(reply.data);
    return std::vector<long>(items, items + reply.count);
}

std::string LinuxPlatform::ReadBytes(Window w, Atom property, Atom type, long maxLength) {
    PropertyReply reply;
    if (!GetProperty(*this, w, property, type, 8, maxLength, reply)) return {};
    return std::string(reinterpret_cast<const char*>(reply.data), reply.count);
}

// --- registration ---------------------------------------------------------------

void LinuxPlatform::Register(Window w, EventSink* sink) { sinks_[w] = sink; }

void LinuxPlatform::Unregister(Window w) { sinks_.erase(w); }

void LinuxPlatform::AddRootListener(EventSink* sink) {
    if (std::find(rootListeners_.begin(), rootListeners_.end(), sink) == rootListeners_.end())
        rootListeners_.push_back(sink);
}

void LinuxPlatform::RemoveRootListener(EventSink* sink) {
    std::erase(rootListeners_, sink);
}

void LinuxPlatform::SelectRootInput(long mask) {
    if ((rootMask_ | mask) == rootMask_ || !Alive()) return;
    rootMask_ |= mask;
    XSelectInput(dpy_, root_, rootMask_);
}

void LinuxPlatform::AddSource(LoopSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
}

void LinuxPlatform::RemoveSource(LoopSource* source) { std::erase(sources_, source); }

void LinuxPlatform::AddDpiListener(WindowClient* client) { dpiListeners_.push_back(client); }

void LinuxPlatform::RemoveDpiListener(WindowClient* client) { std::erase(dpiListeners_, client); }

// --- the loop -------------------------------------------------------------------

uint64_t LinuxPlatform::NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void LinuxPlatform::RunLoop(LoopClient& client) {
    LoopClient* outer = client_;
    client_ = &client;
    RunUntil([] { return false; });
    client_ = outer;
}

void LinuxPlatform::Quit() { quit_ = true; }

void LinuxPlatform::Post(std::function<void()> call) { posted_.push_back(std::move(call)); }

TimerId LinuxPlatform::StartTimer(uint32_t intervalMs, std::function<void()> onElapse) {
    return timers_.Start(NowMs(), intervalMs, std::move(onElapse));
}

void LinuxPlatform::StopTimer(TimerId id) { timers_.Stop(id); }

void LinuxPlatform::RunPosted() {
    while (!posted_.empty() && !quit_) {
        std::vector<std::function<void()>> batch;
        batch.swap(posted_);
        std::size_t i = 0;
        for (; i < batch.size() && !quit_; ++i) batch[i]();
        // Whatever a Quit left unrun goes back in front, in order.
        if (i < batch.size())
            posted_.insert(posted_.begin(),
                           std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                           std::make_move_iterator(batch.end()));
    }
}

void LinuxPlatform::ConnectionLost() {
    if (lossReported_) return;
    lossReported_ = true;
    sinks_.clear();
    rootListeners_.clear();
    if (client_)
        client_->OnSessionEnd();
    Quit();
}

void LinuxPlatform::HandleSignals() {
    unsigned char buffer[64];
    bool any = false;
    while (read(signalPipe_[0], buffer, sizeof buffer) > 0) any = true;
    if (any) EndSession();
}

void LinuxPlatform::EndSession() {
    if (client_)
        client_->OnSessionEnd();
    else
        Quit();
}

void LinuxPlatform::RunUntil(const std::function<bool()>& done) {
    auto over = [&] { return quit_ || done(); };
    while (!over()) {
        RunPosted();
        if (over()) break;

        // Everything Xlib holds is handed out before sleeping: a reply read
        // while a handler ran may have pulled events in that poll() would
        // never announce.
        while (Alive() && !over() && XPending(dpy_) > 0) {
            XEvent event;
            XNextEvent(dpy_, &event);
            Dispatch(event);
            RunPosted();
        }
        if (!Alive()) {
            ConnectionLost();
            break;
        }
        if (over()) break;

        timers_.FireDue(NowMs());
        if (!Alive()) continue;
        if (over() || !posted_.empty() || XEventsQueued(dpy_, QueuedAlready) > 0) continue;

        XFlush(dpy_);
        if (!Alive()) continue;

        // The sleep ends at the nearest deadline: a timer's or a source's.
        std::optional<int64_t> deadlineNs;
        if (auto next = timers_.NextDeadline()) deadlineNs = static_cast<int64_t>(*next) * 1000000;
        std::vector<pollfd> fds = {{ConnectionNumber(dpy_), POLLIN, 0}};
        if (signalPipe_[0] >= 0) fds.push_back({signalPipe_[0], POLLIN, 0});
        std::size_t fixed = fds.size();
        std::vector<LoopSource*> sources = sources_;
        std::vector<std::size_t> slot(sources.size(), 0);  // 0: no descriptor
        for (std::size_t i = 0; i < sources.size(); ++i) {
            LoopSource::Wait w = sources[i]->Prepare();
            if (w.fd >= 0) {
                slot[i] = fds.size();
                fds.push_back({w.fd, w.events, 0});
            }
            if (w.deadlineUs) {
                int64_t ns = static_cast<int64_t>(std::min<uint64_t>(*w.deadlineUs, INT64_MAX / 1000)) * 1000;
                if (!deadlineNs || ns < *deadlineNs) deadlineNs = ns;
            }
        }

        // A source's Prepare may have posted work (or ended the loop): then
        // the sleep is a mere look, so the work runs on this pass.
        if (!posted_.empty() || over()) deadlineNs = 0;

        timespec timeout{};
        timespec* wait = nullptr;
        if (deadlineNs) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
            int64_t leftNs = std::max<int64_t>(0, *deadlineNs - nowNs);
            timeout.tv_sec = static_cast<time_t>(leftNs / 1000000000);
            timeout.tv_nsec = static_cast<long>(leftNs % 1000000000);
            wait = &timeout;
        }
        if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0) {
            // EINTR: the signal's byte is in the pipe. The sources still
            // hear that the sleep is over.
            for (pollfd& fd : fds) fd.revents = 0;
        }
        if (fixed == 2 && (fds[1].revents & POLLIN)) HandleSignals();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A source that another one's Dispatch removed is not called.
            if (std::find(sources_.begin(), sources_.end(), sources[i]) == sources_.end()) continue;
            sources[i]->Dispatch(slot[i] ? fds[slot[i]].revents : short{0});
        }
        // A hang-up on the connection is found by XPending, which reads it
        // and calls the IO error handlers.
    }
}

void LinuxPlatform::Dispatch(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    // Extension events in cookies carry no window where xany expects one;
    // nothing here asks for them.
    if (event.type == GenericEvent) return;

    Window w = event.xany.window;
    if (w == root_) {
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
