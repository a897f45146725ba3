// Keep-awake: the chooser at work (see linux_awake.h).
#include "linux_awake.h"

#include <cstdio>

#include "dbus_bus.h"
#include "dbus_inhibit.h"
#include "linux_platform.h"
#include "wl_pointer.h"

namespace kit::lnx {

namespace {

std::size_t Slot(AwakeWay way) { return static_cast<std::size_t>(way); }

}  // namespace

KeepAwake::KeepAwake(LinuxPlatform& platform) : platform_(platform) {}

KeepAwake::~KeepAwake() {
    // The inhibition is given back here, on every way out.
    inhibitor_.reset();
    pointer_.reset();
}

void KeepAwake::Start(bool wayland, std::string appId, std::string reason, std::string program) {
    started_ = true;
    facts_.wayland = wayland;
    appId_ = std::move(appId);
    reason_ = std::move(reason);
    program_ = std::move(program);
    Step();
}

AwakeWay KeepAwake::Way() const {
    return choice_.step == AwakeStep::Use ? choice_.way : AwakeWay::Nothing;
}

void KeepAwake::Step() {
    if (!started_) return;
    for (;;) {
        choice_ = ChooseAwakeWay(facts_);
        if (choice_.step != AwakeStep::Ask) break;
        Ask(choice_.way);
    }
    if (choice_.step != AwakeStep::Use) return;
    if (choice_.way != AwakeWay::Nothing) {
        told_ = false;
        return;
    }
    // Services that came onto the bus since they said no get another go.
    bool again = false;
    for (std::size_t i = 0; i < kWaylandWays; ++i) {
        if (!again_[i]) continue;
        again_[i] = false;
        facts_.answers[i] = AwakeAnswer::NotAsked;
        again = true;
    }
    if (again) {
        Step();
        return;
    }
    if (!told_) {
        told_ = true;
        std::fprintf(stderr,
                     "%s: nothing keeps this Wayland session awake: the compositor offers no virtual pointer "
                     "(zwlr_virtual_pointer_manager_v1) and no idle inhibitor on the session bus accepted "
                     "(org.freedesktop.portal.Inhibit, org.gnome.SessionManager, org.freedesktop.ScreenSaver); "
                     "install xdg-desktop-portal with your desktop's portal backend, or use a wlroots "
                     "compositor\n",
                     program_.c_str());
    }
}

void KeepAwake::Ask(AwakeWay way) {
    facts_.answers[Slot(way)] = AwakeAnswer::Waiting;
    if (way == AwakeWay::VirtualPointer) {
        pointer_ = std::make_unique<WaylandPointer>(
            platform_, [this](AwakeAnswer answer) { Answered(AwakeWay::VirtualPointer, answer); },
            [this](bool hungUp) {
                if (hungUp) {
                    // The compositor is gone, and with it the session:
                    // the program ends as at a log-off.
                    facts_.answers[Slot(AwakeWay::VirtualPointer)] = AwakeAnswer::Refused;
                    pointer_.reset();
                    platform_.EndSession();
                    return;
                }
                Lost(AwakeWay::VirtualPointer);
            });
        pointer_->Start();
        return;
    }
    if (!inhibitor_) {
        if (!platform_.Bus().Get()) {
            // No session bus: no inhibitor can answer.
            facts_.answers[Slot(way)] = AwakeAnswer::Refused;
            return;
        }
        IdleInhibitor::Events events;
        events.answered = [this](AwakeWay w, AwakeAnswer answer) { Answered(w, answer); };
        events.lost = [this](AwakeWay w) { Lost(w); };
        events.appeared = [this](AwakeWay w) { Appeared(w); };
        inhibitor_ = std::make_unique<IdleInhibitor>(platform_, platform_.Bus(), appId_, reason_, std::move(events));
    }
    inhibitor_->Ask(way);
}

void KeepAwake::Answered(AwakeWay way, AwakeAnswer answer) {
    AwakeAnswer& known = facts_.answers[Slot(way)];
    if (known != AwakeAnswer::Waiting) return;
    known = answer;
    if (way == AwakeWay::VirtualPointer && answer != AwakeAnswer::Accepted) pointer_.reset();
    Step();
}

void KeepAwake::Lost(AwakeWay way) {
    AwakeAnswer& known = facts_.answers[Slot(way)];
    if (known != AwakeAnswer::Accepted) return;
    known = AwakeAnswer::Refused;
    if (way == AwakeWay::VirtualPointer) pointer_.reset();
    Step();
}

void KeepAwake::Appeared(AwakeWay way) {
    AwakeAnswer known = facts_.answers[Slot(way)];
    if (known != AwakeAnswer::Refused && known != AwakeAnswer::NoAnswer) return;
    again_[Slot(way)] = true;
    if (choice_ == AwakeChoice{AwakeStep::Use, AwakeWay::Nothing}) Step();
}

void KeepAwake::NoteReading(std::optional<platform::Point> reading) {
    reading_ = reading.value_or(platform::Point{});
    haveReading_ = true;
}

bool KeepAwake::Move(platform::Point to) {
    AwakeWay way = Way();
    if (way == AwakeWay::XTest) return true;
    // A relative motion needs the reading it is relative to; a move without
    // a fresh one is not made.
    if (way == AwakeWay::VirtualPointer && pointer_ && haveReading_)
        pointer_->Nudge(to.x - reading_.x, to.y - reading_.y);
    haveReading_ = false;
    return false;
}

}  // namespace kit::lnx
