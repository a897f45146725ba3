// Keep-awake on GNOME and KDE Wayland sessions: an idle inhibition held over
// the session bus for the whole run, kept only once the session confirms it.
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
//                       A Response on that handle only ever reports failure.
// and two confirm that a grant holds (see ConfirmationFor, awake_rules.h):
//   GnomeIsInhibited    org.gnome.SessionManager.IsInhibited(8) -> b
//   KdeHasInhibition    org.kde.Solid.PowerManagement.PolicyAgent
//                       /org/kde/Solid/PowerManagement/PolicyAgent
//                       HasInhibition(4: screen settings) -> b
// Which one to ask, and how to confirm its grant, is the keep-awake
// chooser's business (linux_awake.h); this file asks the one it is told to,
// one at a time, and reports.
//
// Every call is asynchronous. An answer that has not come after kGiveUpMs
// counts as none, and the chooser moves on; the call itself never times
// out, so that a grant that comes at any time after that (a minute, an
// hour) is still seen, and given back at once: the program never holds two.
// A grant is confirmed by asking the session every kRecheckMs until it says
// yes or the confirmation's time is over; a grant it does not confirm is
// given back and reported as refused. A confirming service that cannot be
// asked (an error, not a "no") leaves the grant standing.
//
// Who owns each service is watched by the chooser, which passes on every
// change (OwnerChanged): the holder leaving the bus, or handing its name to
// another process, loses the inhibition.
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

typedef struct sd_bus sd_bus;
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

    struct Events {
        // The answer to Ask(way): Accepted (granted and confirmed), Refused
        // or NoAnswer.
        std::function<void(AwakeWay, AwakeAnswer)> answered;
        // An inhibition that was accepted is gone.
        std::function<void(AwakeWay)> lost;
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
    // confirmed as `confirm` says; the answer comes through
    // Events::answered, from the loop, never from inside this call. Only
    // one request is out at a time.
    void Ask(AwakeWay way, AwakeConfirmation confirm);
    // The service of `way` is now owned by `owner` ("" for nobody).
    void OwnerChanged(AwakeWay way, const std::string& owner);

private:
    // Gives back the inhibition held, if any; a grant still to come is
    // given back when it comes. On the way out only.
    void Release();
    struct Call;
    struct Handlers;   // sd-bus's callbacks
    void WatchPortal();
    void Reply(Call& call, sd_bus_message* m);
    void GiveUp();
    void Confirm();
    void Checked(sd_bus_message* m);
    void Confirmed();
    void Hollow();
    void EndConfirm();
    void StopTimers();
    void SendRelease(AwakeWay way, uint32_t cookie, const std::string& handle, const std::string& holder);
    void Report(AwakeWay way, AwakeAnswer answer);
    void ReportLost(AwakeWay way);
    void Drop(Call* call);
    void Complain(const char* what, int error);
    // One line for an answer of the wrong shape.
    void Malformed(sd_bus_message* m, const char* service, const char* method, const char* expected,
                   const char* outcome);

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
    // The confirmation under way.
    bool confirming_ = false;
    AwakeConfirmation confirm_{AwakeCheck::NoCheck, 0};
    uint64_t confirmUntilMs_ = 0;
    TimerId recheck_ = 0;
    std::unique_ptr<PeerCall> check_;   // the question in flight
    sd_bus_slot* portalResponses_ = nullptr;
    unsigned tokens_ = 0;
    PostedCalls posts_{platform_};
};

}  // namespace kit::lnx
