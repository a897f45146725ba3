// Keep-awake on GNOME and KDE Wayland sessions: an idle inhibition held over
// the session bus for the whole run, kept only once the session confirms it,
// and kept up while the desktop's services restart around it.
//
// Three services take one, each in its own dialect:
//   GnomeInhibit        org.gnome.SessionManager
//                       Inhibit(app_id, toplevel_xid 0, reason, flags 8)
//                       -> cookie; released with Uninhibit(cookie). The app
//                       id must not be empty: gnome-session refuses that.
//   ScreenSaverInhibit  org.freedesktop.ScreenSaver
//                       Inhibit(application_name, reason) -> cookie;
//                       released with UnInhibit(cookie).
//   PortalInhibit       org.freedesktop.portal.Desktop
//                       org.freedesktop.portal.Inhibit.Inhibit(window "",
//                       flags 8, {reason, handle_token}) -> request handle;
//                       released with org.freedesktop.portal.Request.Close.
//                       A Response on that handle only ever reports failure,
//                       and counts only from the portal's owner; the
//                       handle_token is random, so that nobody can name the
//                       request before its handle is known.
// and two confirm that a grant holds (see ConfirmationFor, awake_rules.h),
// naming us where the session can say who holds what:
//   GNOME               org.gnome.SessionManager.GetInhibitors() -> ao, and
//                       each inhibitor's GetAppId(): ours is listed under
//                       the app id we gave (GNOME's ScreenSaver proxy hands
//                       the application name on as the app id); a session
//                       manager without them: IsInhibited(8), for the whole
//                       session
//   KDE                 org.kde.Solid.PowerManagement.PolicyAgent
//                       /org/kde/Solid/PowerManagement/PolicyAgent
//                       HasInhibition(4: screen settings), and the property
//                       ActiveInhibitions (a(ssssu), Plasma 6.7 on) or else
//                       ListInhibitions() -> a(ss), or aas on 6.7, naming us
//                       (application name and reason); without the list,
//                       HasInhibition alone
// Another program's inhibition (a video playing) must not make a hollow
// grant of ours look held: it would stop working, silently, when that
// program ends.
//
// Which way to ask, and how to confirm its grant, is the keep-awake
// chooser's business (linux_awake.h); this file asks the one it is told to
// and reports. Every call is a PeerCall (dbus_bus.h): an answer that has not
// come after kGiveUpMs counts as none (NoAnswer) and the chooser moves on,
// but the call stays out, and a grant that comes at any time after that
// (a minute, an hour) is decided by what is wanted then: kept and confirmed
// if the chooser still has nothing (Events::lateGrant), given back at once
// otherwise. The program never holds two.
//
// A grant is confirmed by asking the session every kRecheckMs until it says
// yes or the confirmation's time is over; a grant it does not confirm is
// given back and reported as refused. A confirming service that cannot be
// asked (an error, not a "no") leaves the grant standing.
//
// Owners change under a long run (a restart, a hand-over, a service that
// starts after the program), and the chooser passes on every change:
//   - the holder leaving the bus loses the inhibition (OwnerChanged says so);
//   - the holder handing its name to another process, or restarting: what
//     the old process held is given back to it, and the new owner is asked,
//     quietly (the chooser still counts the way as held unless it fails);
//   - the way being asked handed on: the new owner is asked, and a grant
//     from the old one is given back;
//   - a new owner of the service that confirms the grant (a powerdevil
//     started after the program, or restarted): the grant is checked again
//     kConfirmerSettleMs later, and asked for afresh if that owner does not
//     hold it. KWin hands a ScreenSaver inhibition to powerdevil only when
//     it is asked for, so a new powerdevil knows of ours only from a fresh
//     Inhibit. The old one is given back first: KWin passes that release on
//     to whichever powerdevil runs now, whose cookies start again from 1.
//     The moment's wait is for Plasma 5.27 itself: KWin hands an Inhibit on
//     to powerdevil with a blocking call, and a powerdevil that has just
//     taken its name asks KWin's screen locker (GetActive) with a blocking
//     call of its own while it starts; an Inhibit that reaches KWin then
//     holds both, and every other client of theirs, for D-Bus's 25 s.
//
// The destructor gives back what is held: the program destroys the
// inhibitor on its way out, whichever way that is. The release is sent at
// once; if the bus cannot take it at once, it gets at most kReleaseWaitMs,
// never more: the service drops the inhibition anyway when our connection
// closes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "awake_rules.h"
#include "linux_platform.h"

typedef struct sd_bus_slot sd_bus_slot;
typedef struct sd_bus_message sd_bus_message;

namespace kit::lnx {

class SessionBus;
class PeerCall;

class IdleInhibitor {
public:
    static constexpr uint32_t kGiveUpMs = 5000;
    static constexpr uint32_t kRecheckMs = 500;
    static constexpr int kReleaseWaitMs = 100;
    static constexpr uint32_t kConfirmerSettleMs = 2000;

    struct Events {
        // The answer to Ask(way): Accepted (granted and confirmed), Refused
        // or NoAnswer, and for the last two what happened, in words for a
        // user ("refused it (org.freedesktop.DBus.Error.AccessDenied)",
        // "did not answer within 5 s"). Also Accepted for a late grant that
        // lateGrant kept. Runs from the loop, never from inside Ask().
        std::function<void(AwakeWay, AwakeAnswer, const std::string& why)> answered;
        // An inhibition that was accepted is gone for good (it could not be
        // taken again from the service's new owner, or a renewed grant was
        // not confirmed), with why.
        std::function<void(AwakeWay, const std::string& why)> lost;
        // A grant of `way` came after its wait was over, from the service's
        // present owner: true to keep it. The chooser then waits for its
        // confirmation, and hears it through `answered`; whatever else was
        // being asked is dropped (and given back should it grant).
        std::function<bool(AwakeWay)> lateGrant;
    };

    // `appId` goes to GNOME's session manager, `appName` to the
    // ScreenSaver; `reason` with every request. The bus must be there
    // (SessionBus::Get() gave a connection).
    IdleInhibitor(LinuxPlatform& platform, SessionBus& bus, std::string appId, std::string appName,
                  std::string reason, Events events);
    ~IdleInhibitor();   // releases
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Asks `way` (one of the three inhibitions) for an inhibition, to be
    // confirmed as `confirm` says. Whatever was being asked or confirmed
    // before and not yet accepted is dropped (the chooser asks the way it
    // prefers now). Only an accepted inhibition makes it refuse.
    void Ask(AwakeWay way, AwakeConfirmation confirm);
    // The service of `way` is now owned by `owner` ("" for nobody). True
    // when that took away the inhibition held by `way`, with nobody to ask
    // in its place: the chooser counts the way as lost (nothing is
    // reported for it).
    bool OwnerChanged(AwakeWay way, const std::string& owner);
    // The service that does `changed` (GNOME's session manager, powerdevil's
    // PolicyAgent) has a new owner; `facts` say how each way is confirmed
    // now. A grant confirmed by that service is checked again.
    void ConfirmerChanged(AwakeCheck changed, const AwakeFacts& facts);

private:
    struct Call;
    struct Question;
    struct Handlers;   // sd-bus's callbacks
    enum class Check { Yes, No, CannotAsk };

    void Release();
    void WatchPortal();
    void Send(AwakeWay way, AwakeConfirmation confirm);
    void Reply(Call& call, sd_bus_message* m, bool late);
    void GaveUp(Call& call);
    void Abandon();
    void Hold(AwakeWay way, uint32_t cookie, const std::string& handle, const std::string& sender,
              AwakeConfirmation confirm);
    void StartConfirm(uint32_t withinMs, bool renewOnNo);
    void Tick();
    void Inquire();
    void AskGnome(Question& q);
    void AskKde(Question& q);
    // Whether powerdevil, which holds the screen settings, names us:
    // ActiveInhibitions where it has it, else ListInhibitions.
    void AskKdeWho(Question& q, const std::string& sender);
    void AskKdeList(Question& q, const std::string& sender);
    void Checked(Check answer);
    void Hollow();
    void Renew();
    void EndConfirm();
    void SendRelease(AwakeWay way, uint32_t cookie, const std::string& handle, const std::string& holder);
    // Tells the chooser what became of the way it asked; a way it already
    // counts as held hears only that it is lost.
    void Answer(AwakeWay way, AwakeAnswer answer, const std::string& why);
    void Post(AwakeWay way, AwakeAnswer answer, const std::string& why);
    void Drop(Call* call);
    void Complain(const char* what, int error);
    // One line for an answer of the wrong shape.
    void Malformed(sd_bus_message* m, const char* service, const char* method, const char* expected,
                   const char* outcome);
    std::string ConfirmerName() const;
    bool Ours(const std::string& appId) const;
    std::size_t Index(AwakeWay way) const;

    LinuxPlatform& platform_;
    SessionBus& bus_;
    std::string appId_;
    std::string appName_;
    std::string reason_;
    Events events_;
    std::vector<std::unique_ptr<Call>> calls_;   // the one asked, and late ones
    Call* asking_ = nullptr;                      // the call the chooser waits for
    // What is held: granted, and confirmed unless `confirming_`.
    AwakeWay heldWay_ = AwakeWay::Nothing;
    uint32_t heldCookie_ = 0;
    std::string heldHandle_;
    std::string heldSender_;   // the service's unique name
    // The way the chooser counts as held (Accepted reported); Nothing when
    // none. While it is renewed, nothing may be held at all.
    AwakeWay announced_ = AwakeWay::Nothing;
    // The confirmation under way.
    bool confirming_ = false;
    bool renewOnNo_ = false;   // a check after the confirmer changed: a no asks again
    AwakeConfirmation confirm_{AwakeCheck::NoCheck, 0};
    uint64_t confirmUntilMs_ = 0;
    TimerId recheck_ = 0;
    // A new confirmer's moment to settle before the grant is looked at.
    TimerId settle_ = 0;
    std::unique_ptr<Question> question_;   // the question in flight
    sd_bus_slot* portalResponses_ = nullptr;
    // Each inhibiting service's owner, as the chooser passed it on.
    std::array<std::string, 3> owners_;
    std::array<bool, 3> ownerKnown_{};
    PostedCalls posts_{platform_};
};

}  // namespace kit::lnx
