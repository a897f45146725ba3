// KWin's fake input (see wl_fake_input.h).
#include "wl_fake_input.h"

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "wl_display.h"

namespace kit::lnx {

bool KwinFakeInput::Offered(LinuxPlatform& platform) {
    WaylandDisplay* d = platform.Wayland();
    return d && d->Alive() && d->FakeInput();
}

void KwinFakeInput::Start(const std::string& application, const std::string& reason) {
    WaylandDisplay* d = platform_.Wayland();
    if (!Offered(platform_)) return;
    org_kde_kwin_fake_input_authenticate(d->FakeInput(), application.c_str(), reason.c_str());
    d->Flush();
    ready_ = true;
}

void KwinFakeInput::Nudge(int dx, int dy) {
    WaylandDisplay* d = platform_.Wayland();
    if (!ready_ || !d || !d->Alive() || d->Stalled() || !d->FakeInput()) return;
    org_kde_kwin_fake_input_pointer_motion(d->FakeInput(), wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    // Each of the nudge's two motions reaches KWin as it is made.
    d->Flush();
}

}  // namespace kit::lnx
