// Keep-awake on KDE Plasma (Wayland): KWin's fake input
// (org_kde_kwin_fake_input), whose relative motion KWin takes as the
// pointer's own input, so that its idle timers start again at every nudge
// and every app that asks KWin (idle-notify) sees a user at work. An idle
// inhibition keeps only the screen from locking.
//
// KWin offers the interface only to a program whose desktop entry lists it
// in X-KDE-Wayland-Interfaces, found by the program's executable: the
// installed entry (/usr/share/applications/io.sveglo.Sveglo.desktop, Exec
// the installed binary) does. A program run from elsewhere is not offered
// it and keeps only its inhibition. KWin grants what it offers without a
// dialog: `authenticate` tells it who asks and why, and is never answered.
//
// It speaks over the program's one Wayland connection (wl_display.h), which
// has bound the interface if KWin offered it. The connection's loss is the
// session's end, which the connection reports itself.
#pragma once

#include "linux_platform.h"

namespace kit::lnx {

class KwinFakeInput final {
public:
    explicit KwinFakeInput(LinuxPlatform& platform) : platform_(platform) {}
    KwinFakeInput(const KwinFakeInput&) = delete;
    KwinFakeInput& operator=(const KwinFakeInput&) = delete;

    // Whether this compositor offers it to us.
    static bool Offered(LinuxPlatform& platform);

    // Says who asks and why; from then on Ready().
    void Start(const std::string& application, const std::string& reason);
    bool Ready() const { return ready_; }

    // One relative motion by (dx, dy) pixels. Does nothing unless Ready(),
    // or while KWin has not read what was sent before.
    void Nudge(int dx, int dy);

private:
    LinuxPlatform& platform_;
    bool ready_ = false;
};

}  // namespace kit::lnx
