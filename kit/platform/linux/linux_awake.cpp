// Keep-awake: the chooser at work (see linux_awake.h), and the platform's
// pointer methods, which hand everything to it.
#include "linux_awake.h"

#include <cstdio>
#include <cstdlib>

#include "dbus_bus.h"
#include "dbus_inhibit.h"
#include "dbus_remote.h"
#include "linux_platform.h"
#include "wl_fake_input.h"
#include "wl_pointer.h"
#include "x11_pointer.h"

namespace kit::lnx {

namespace {

std::size_t Slot(AwakeWay way) { return static_cast<std::size_t>(way); }

// Indexed by KeepAwake::Watched.
constexpr const char* kWatchedNames[] = {
    "org.gnome.SessionManager",
    "org.freedesktop.ScreenSaver",
    "org.freedesktop.portal.Desktop",
    "org.kde.Solid.PowerManagement.PolicyAgent",
    RemoteDesktop::kService,
};

}  // namespace

bool LinuxPlatform::ReadPointer(Point& out) { return awake_->Read(out); }

void LinuxPlatform::MovePointer(Point to) { awake_->Move(to); }

KeepAwake::KeepAwake(LinuxPlatform& platform)
    : platform_(platform), x11_(platform.X() ? std::make_unique<X11Pointer>(*platform.X()) : nullptr) {}

KeepAwake::~KeepAwake() {
    StopGrace();
    // The inhibition is given back here, on every way out.
    inhibitor_.reset();
    // So is the remote desktop session (Mutter would end it anyway once
    // our bus connection closes).
    remote_.reset();
    fakeInput_.reset();
    pointer_.reset();
    for (auto& watch : watches_) watch.reset();
}

void KeepAwake::Start() {
    started_ = true;
    // Which display server this is comes from the connection the display
    // choice made, never from the environment: a WAYLAND_DISPLAY whose
    // compositor did not answer leaves an X11 session, and one reached
    // through WAYLAND_SOCKET names none, yet is Wayland.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    facts_.wayland = platform_.Wayland() != nullptr;
    facts_.desktop = desktop ? desktop : "";
    if (facts_.wayland) WatchNames();
    Step();
}

void KeepAwake::WatchNames() {
    if (!platform_.Bus().Get()) {
        // No session bus: nobody is on it, and no inhibitor can answer.
        facts_.namesKnown = true;
        return;
    }
    for (std::size_t i = 0; i < kWatched; ++i) {
        auto which = static_cast<Watched>(i);
        watches_[i] = std::make_unique<NameWatch>(platform_.Bus(), kWatchedNames[i],
                                                  [this, which](const std::string& owner) { OwnerChanged(which, owner); });
    }
}

void KeepAwake::OwnerChanged(Watched which, const std::string& owner) {
    owners_[which] = owner;
    if (which == kMutterRemote) UpdateInput();
    facts_.gnomeSession = !owners_[kGnomeSession].empty();
    facts_.kdePolicyAgent = !owners_[kPolicyAgent].empty();
    bool known = true;
    for (const auto& watch : watches_) known = known && watch && watch->Answered();
    facts_.namesKnown = facts_.namesKnown || known;

    AwakeWay way = which == kGnomeSession ? AwakeWay::GnomeInhibit
                   : which == kScreenSaver ? AwakeWay::ScreenSaverInhibit
                   : which == kPortal      ? AwakeWay::PortalInhibit
                                           : AwakeWay::Nothing;
    if (way != AwakeWay::Nothing) {
        AwakeAnswer& answer = facts_.answers[Slot(way)];
        if (inhibitor_ && inhibitor_->OwnerChanged(way, owner)) {
            answer = AwakeAnswer::Refused;
            why_[Slot(way)] = "left the session bus";
        }
        // A new owner is asked again, whatever the old one said.
        if (!owner.empty() && (answer == AwakeAnswer::Refused || answer == AwakeAnswer::NoAnswer))
            answer = AwakeAnswer::NotAsked;
        if (owner.empty() && (answer == AwakeAnswer::Refused || answer == AwakeAnswer::NoAnswer))
            why_[Slot(way)] = "left the session bus";
    }
    if (inhibitor_ && !owner.empty() && (which == kGnomeSession || which == kPolicyAgent))
        inhibitor_->ConfirmerChanged(which == kGnomeSession ? AwakeCheck::GnomeIsInhibited : AwakeCheck::KdeHasInhibition,
                                     facts_);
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
    if (choice_.step != AwakeStep::Use && !InputReady()) return;
    bool chosen = choice_.step == AwakeStep::Use && choice_.way != AwakeWay::Nothing;
    if (chosen || InputReady()) {
        StopGrace();
        used_ = true;
        if (told_) {
            told_ = false;
            std::fprintf(stderr, "%s: this Wayland session is kept awake again (%s)\n", platform_.Program().name.c_str(),
                         chosen ? AwakeWayName(choice_.way) : InputName());
        }
        return;
    }
    if (told_ || grace_) return;
    if (!used_) {
        SayNothingWorks();
        return;
    }
    grace_ = platform_.StartTimer(kNothingGraceMs, [this] {
        StopGrace();
        if (choice_ == AwakeChoice{AwakeStep::Use, AwakeWay::Nothing} && !platform_.Quitting()) SayNothingWorks();
    });
    if (!grace_) SayNothingWorks();
}

void KeepAwake::StopGrace() {
    if (grace_) platform_.StopTimer(grace_);
    grace_ = 0;
}

void KeepAwake::SayNothingWorks() {
    if (told_) return;
    told_ = true;
    std::string desktop = facts_.desktop.empty() ? "" : " (desktop \"" + facts_.desktop + "\")";
    // What each service answered, in the order they were asked.
    std::string answers;
    for (AwakeWay way : {AwakeWay::GnomeInhibit, AwakeWay::ScreenSaverInhibit, AwakeWay::PortalInhibit}) {
        const std::string& why = why_[Slot(way)];
        if (!answers.empty()) answers += ", ";
        answers += std::string(kWatchedNames[Slot(way) - Slot(AwakeWay::GnomeInhibit)]) + " " +
                   (why.empty() ? "refused it" : why);
    }
    std::fprintf(stderr,
                 "%s: nothing keeps this Wayland session awake%s: the compositor offers no virtual pointer "
                 "(zwlr_virtual_pointer_manager_v1), and no idle inhibition on the session bus held (%s); "
                 "GNOME and KDE Plasma sessions hold one, and wlroots compositors (sway, Hyprland, labwc, "
                 "river, Wayfire) offer the virtual pointer\n",
                 platform_.Program().name.c_str(), desktop.c_str(), answers.c_str());
}

void KeepAwake::Ask(AwakeWay way) {
    facts_.answers[Slot(way)] = AwakeAnswer::Waiting;
    if (way == AwakeWay::VirtualPointer) {
        pointer_ = std::make_unique<WaylandPointer>(
            platform_, [this](AwakeAnswer answer) { Answered(AwakeWay::VirtualPointer, answer, ""); },
            [this](bool hungUp) {
                if (hungUp) {
                    // The compositor is gone, and with it the session:
                    // the program ends as at a log-off.
                    facts_.answers[Slot(AwakeWay::VirtualPointer)] = AwakeAnswer::Refused;
                    pointer_.reset();
                    platform_.EndSession();
                    return;
                }
                Lost(AwakeWay::VirtualPointer, "");
            });
        pointer_->Start();
        return;
    }
    // The rule asks a way only when none before it is still out: one after
    // it that is (asked before an owner change brought this one back) is
    // dropped, and asked again should this one fail.
    for (AwakeWay other : {AwakeWay::GnomeInhibit, AwakeWay::ScreenSaverInhibit, AwakeWay::PortalInhibit})
        if (other != way && facts_.answers[Slot(other)] == AwakeAnswer::Waiting)
            facts_.answers[Slot(other)] = AwakeAnswer::NotAsked;
    if (!inhibitor_) {
        if (!platform_.Bus().Get()) {
            // No session bus: no inhibitor can answer.
            facts_.answers[Slot(way)] = AwakeAnswer::Refused;
            why_[Slot(way)] = "cannot be asked without a session bus";
            return;
        }
        const Identity& program = platform_.Program();
        IdleInhibitor::Events events;
        events.answered = [this](AwakeWay w, AwakeAnswer answer, const std::string& why) { Answered(w, answer, why); };
        events.lost = [this](AwakeWay w, const std::string& why) { Lost(w, why); };
        events.lateGrant = [this](AwakeWay w) { return LateGrant(w); };
        // GNOME looks an inhibitor's app id up as a desktop entry; the
        // ScreenSaver's application name is shown as it is.
        std::string appId = !program.desktopId.empty() ? program.desktopId : program.className;
        std::string appName = !program.className.empty() ? program.className : program.name;
        inhibitor_ = std::make_unique<IdleInhibitor>(platform_, platform_.Bus(), appId, appName,
                                                     program.keepAwakeReason, std::move(events));
        // It believes grants and the portal's answers from the owners only.
        for (Watched which : {kGnomeSession, kScreenSaver, kPortal})
            if (watches_[which] && watches_[which]->Answered())
                inhibitor_->OwnerChanged(which == kGnomeSession  ? AwakeWay::GnomeInhibit
                                         : which == kScreenSaver ? AwakeWay::ScreenSaverInhibit
                                                                 : AwakeWay::PortalInhibit,
                                         owners_[which]);
    }
    inhibitor_->Ask(way, ConfirmationFor(way, facts_));
}

void KeepAwake::Answered(AwakeWay way, AwakeAnswer answer, const std::string& why) {
    AwakeAnswer& known = facts_.answers[Slot(way)];
    if (known != AwakeAnswer::Waiting) return;
    known = answer;
    why_[Slot(way)] = why;
    if (way == AwakeWay::VirtualPointer && answer != AwakeAnswer::Accepted) {
        pointer_.reset();
        UpdateInput();
    }
    Step();
}

bool KeepAwake::InputReady() const { return (fakeInput_ && fakeInput_->Ready()) || (remote_ && remote_->Ready()); }

const char* KeepAwake::InputName() const {
    return fakeInput_ && fakeInput_->Ready() ? "KWin fake input" : "GNOME remote desktop";
}

void KeepAwake::UpdateInput() {
    // Where the compositor takes a virtual pointer, that is its input.
    AwakeAnswer pointer = facts_.answers[Slot(AwakeWay::VirtualPointer)];
    if (!facts_.wayland || (pointer != AwakeAnswer::Refused && pointer != AwakeAnswer::NoAnswer)) return;
    if (fakeInput_) return;
    if (KwinFakeInput::Offered(platform_)) {
        fakeInput_ = std::make_unique<KwinFakeInput>(platform_);
        const Identity& program = platform_.Program();
        fakeInput_->Start(!program.className.empty() ? program.className : program.name, program.keepAwakeReason);
        return;
    }
    const std::string& owner = owners_[kMutterRemote];
    if (!remote_) {
        if (owner.empty()) return;
        RemoteDesktop::Events events;
        events.started = [this] { Step(); };
        events.ended = [this](RemoteDesktop::End end, const std::string& why) { RemoteEnded(end, why); };
        remote_ = std::make_unique<RemoteDesktop>(platform_.Bus(), std::move(events));
    }
    remote_->OwnerChanged(owner);
}

void KeepAwake::RemoteEnded(RemoteDesktop::End end, const std::string& why) {
    // Mutter leaving the bus is the end of a GNOME Wayland session (the
    // display goes a moment later), or a restart that brings a new
    // session: neither is news for the user.
    bool closedByUser = end == RemoteDesktop::End::ClosedByUser;
    if (end == RemoteDesktop::End::Lost) {
        Step();
        return;
    }
    if (!remoteTold_ && !platform_.Quitting()) {
        remoteTold_ = true;
        bool held = choice_.step == AwakeStep::Use && choice_.way != AwakeWay::Nothing;
        std::string floor = held ? std::string("the screen is still kept from locking (") + AwakeWayName(choice_.way) +
                                       "), but apps that ask GNOME now see the user go idle"
                                 : std::string("apps that ask GNOME see the user go idle");
        std::string what = closedByUser ? why : std::string("Mutter's remote desktop ") + why;
        std::fprintf(stderr, "%s: %s; %s%s\n", platform_.Program().name.c_str(), what.c_str(), floor.c_str(),
                     closedByUser ? "; it is not opened again while the program runs" : "");
    }
    Step();
}

void KeepAwake::Lost(AwakeWay way, const std::string& why) {
    AwakeAnswer& known = facts_.answers[Slot(way)];
    if (known != AwakeAnswer::Accepted) return;
    known = AwakeAnswer::Refused;
    why_[Slot(way)] = why;
    if (way == AwakeWay::VirtualPointer) pointer_.reset();
    Step();
}

bool KeepAwake::LateGrant(AwakeWay way) {
    for (AwakeAnswer answer : facts_.answers)
        if (answer == AwakeAnswer::Accepted) return false;
    // Kept: the rule waits for its confirmation, and what was asked since
    // is dropped (the inhibitor gives it back should it grant).
    for (AwakeWay other : {AwakeWay::GnomeInhibit, AwakeWay::ScreenSaverInhibit, AwakeWay::PortalInhibit})
        if (facts_.answers[Slot(other)] == AwakeAnswer::Waiting) facts_.answers[Slot(other)] = AwakeAnswer::NotAsked;
    facts_.answers[Slot(way)] = AwakeAnswer::Waiting;
    choice_ = {AwakeStep::Wait, way};
    return true;
}

bool KeepAwake::Read(platform::Point& out) {
    if (!x11_) {
        // A Wayland client cannot read the pointer: the reading is where
        // the last move went, so the nudge's pair stays +1 and -1.
        out = own_;
        reading_ = own_;
        haveReading_ = true;
        return true;
    }
    bool ok = x11_->Read(out);
    reading_ = ok ? out : platform::Point{};
    haveReading_ = true;
    return ok;
}

void KeepAwake::Move(platform::Point to) {
    switch (Way()) {
    case AwakeWay::XTest:
        if (x11_) x11_->Move(to);
        break;
    case AwakeWay::VirtualPointer:
        // A relative motion needs the reading it is relative to; a move
        // without a fresh one is not made.
        if (pointer_ && haveReading_) pointer_->Nudge(to.x - reading_.x, to.y - reading_.y);
        break;
    default:
        // KWin's fake input or GNOME's remote desktop makes the move real
        // input; beneath it, or where there is none, the inhibition holds
        // the screen.
        if (haveReading_ && fakeInput_ && fakeInput_->Ready())
            fakeInput_->Nudge(to.x - reading_.x, to.y - reading_.y);
        else if (haveReading_ && remote_ && remote_->Ready())
            remote_->Nudge(to.x - reading_.x, to.y - reading_.y);
        break;
    }
    haveReading_ = false;
    own_ = to;
}

}  // namespace kit::lnx
