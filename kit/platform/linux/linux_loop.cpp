// The loop.
//
// One thread, one ppoll() over the read end of a pipe that the signal
// handler writes to and the descriptors of the loop sources: the display
// server's connection (x11_display.h or wl_display.h) and the session bus.
// Before it sleeps the loop runs what was posted, fires the timers that are
// due, and asks each source what it waits for (a source first hands out
// what it already holds and writes out what it buffered; work a source
// posts meanwhile turns the sleep into a mere look); then it sleeps exactly
// until the nearest deadline (ppoll with a nanosecond timeout, so it never
// wakes a hair early and spins once more). An idle program therefore wakes
// only for a timer or an event. No source is the loop's own: an X11 and a
// Wayland session differ only in which connection is among them.
//
// The end of the session comes four ways and is handled alike: a
// terminating signal, the display server's connection going away (the X
// server, or the compositor hanging up), or a close request on the main
// window (that one through the window). All but the last call
// LoopClient::OnSessionEnd and, if nobody is listening yet, end the loop
// themselves.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "linux_platform.h"

namespace kit::lnx {

namespace {

int g_signalWrite = -1;

void OnSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already says "a signal came": losing this byte is harmless.
    [[maybe_unused]] ssize_t n = write(g_signalWrite, &byte, 1);
    errno = saved;
}

}  // namespace

void LinuxPlatform::OpenSignals() {
    if (pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_signalWrite = signalPipe_[1];
        struct sigaction sa {};
        sa.sa_handler = &OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    }
}

void LinuxPlatform::CloseSignals() {
    if (signalPipe_[0] < 0) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    g_signalWrite = -1;
    close(signalPipe_[0]);
    close(signalPipe_[1]);
    signalPipe_[0] = signalPipe_[1] = -1;
}

bool LinuxPlatform::SignalPending() const {
    if (signalPipe_[0] < 0) return false;
    pollfd fd{signalPipe_[0], POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

void LinuxPlatform::AddSource(LoopSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
}

void LinuxPlatform::RemoveSource(LoopSource* source) { std::erase(sources_, source); }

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

bool LinuxPlatform::LoopOver() const { return quit_ || (done_ && (*done_)()); }

void LinuxPlatform::DisplayLost() {
    if (displayLost_) return;
    displayLost_ = true;
    if (client_) client_->OnSessionEnd();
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
    const std::function<bool()>* outer = done_;
    done_ = &done;
    auto over = [&] { return quit_ || done(); };
    while (!over()) {
        RunPosted();
        if (over()) break;
        timers_.FireDue(NowMs());
        if (over() || !posted_.empty()) continue;

        // The sleep ends at the nearest deadline: a source's or a timer's
        // (asked after the sources, whose events may have started one).
        std::optional<int64_t> deadlineNs;
        std::vector<pollfd> fds;
        if (signalPipe_[0] >= 0) fds.push_back({signalPipe_[0], POLLIN, 0});
        std::size_t fixed = fds.size();
        std::vector<LoopSource*> sources = sources_;
        std::vector<std::size_t> slot(sources.size(), SIZE_MAX);  // SIZE_MAX: no descriptor
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A source that another one's Prepare removed is not asked.
            if (std::find(sources_.begin(), sources_.end(), sources[i]) == sources_.end()) continue;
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

        if (auto next = timers_.NextDeadline()) {
            int64_t ns = static_cast<int64_t>(*next) * 1000000;
            if (!deadlineNs || ns < *deadlineNs) deadlineNs = ns;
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
        // Reading the description and opening the fonts leave a few hundred
        // kilobytes freed but still the process's: they go back to the
        // system before the first long sleep (the splash's, once it is up).
        if (!trimmed_ && (!deadlineNs || timeout.tv_sec >= 1)) {
            trimmed_ = true;
            malloc_trim(0);
        }
        if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0) {
            // EINTR: the signal's byte is in the pipe. The sources still
            // hear that the sleep is over.
            for (pollfd& fd : fds) fd.revents = 0;
        }
        if (fixed == 1 && (fds[0].revents & POLLIN)) HandleSignals();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A source that another one's Dispatch removed is not called.
            if (std::find(sources_.begin(), sources_.end(), sources[i]) == sources_.end()) continue;
            sources[i]->Dispatch(slot[i] != SIZE_MAX ? fds[slot[i]].revents : short{0});
        }
    }
    done_ = outer;
}

}  // namespace kit::lnx
