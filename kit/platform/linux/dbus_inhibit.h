// Keep-awake on GNOME and KDE Wayland sessions: an idle inhibition held over
// the session bus for the whole run.
//
// Three services take one, each in its own dialect:
//   PortalInhibit       org.freedesktop.portal.Desktop
//                       org.freedesktop.portal.Inhibit.Inhibit(window "",
//                       flags 8, {reason, handle_token}) -> request handle;
//                       released with org.freedesktop.portal.Request.Close.
//                       A Response on that handle only ever reports failure.
//   GnomeInhibit        org.gnome.SessionManager
//                       Inhibit(app_id, toplevel_xid 0, reason, flags 8)
//                       -> cookie; released with Uninhibit(cookie).
//   ScreenSaverInhibit  org.freedesktop.ScreenSaver
//                       Inhibit(application_name, reason) -> cookie;
//                       released with UnInhibit(cookie).
// Which one to ask is the keep-awake chooser's business (awake_rules.h);
// this file asks the one it is told to, one at a time, and reports.
//
// Every call is asynchronous. An answer that has not come after
// kGiveUpMs counts as none, and the chooser moves on; if it comes later and
// grants an inhibition, that inhibition is released at once, so the program
// never holds two. Services are watched (NameOwnerChanged): the holder
// leaving the bus, or handing its name to another process, loses the
// inhibition; a service arriving is reported so that a session that had
// nothing can try again.
//
// Release() gives back what is held: the program calls it on its way out,
// whichever way that is. The release is sent at once and the bus given a
// moment to write it; the service also drops it when our connection closes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "awake_rules.h"
#include "linux_platform.h"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;
typedef struct sd_bus_message sd_bus_message;

namespace kit::lnx {

class SessionBus;

class IdleInhibitor {
public:
    static constexpr uint32_t kGiveUpMs = 5000;

    struct Events {
        // The answer to Ask(way): Accepted, Refused or NoAnswer.
        std::function<void(AwakeWay, AwakeAnswer)> answered;
        // An inhibition that was accepted is gone.
        std::function<void(AwakeWay)> lost;
        // A service has come onto the bus.
        std::function<void(AwakeWay)> appeared;
    };

    // `appId` and `reason` go with every request. The bus must be there
    // (SessionBus::Get() gave a connection).
    IdleInhibitor(LinuxPlatform& platform, SessionBus& bus, std::string appId, std::string reason,
                  Events events);
    ~IdleInhibitor();   // releases
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Asks `way` (one of the three inhibits) for an inhibition; the answer
    // comes through Events::answered, from the loop, never from inside this
    // call. Only one request is out at a time.
    void Ask(AwakeWay way);
    // Gives back the inhibition held, if any.
    void Release();

private:
    struct Call;
    struct Handlers;   // sd-bus's callbacks
    void Watch();
    void Reply(Call& call, sd_bus_message* m);
    void GiveUp();
    void SendRelease(AwakeWay way, uint32_t cookie, const std::string& handle);
    void Report(AwakeWay way, AwakeAnswer answer);
    void Drop(Call* call);

    LinuxPlatform& platform_;
    SessionBus& bus_;
    std::string appId_;
    std::string reason_;
    Events events_;
    std::vector<std::unique_ptr<Call>> calls_;   // the one asked, and late ones
    Call* asking_ = nullptr;                      // the call the chooser waits for
    TimerId giveUp_ = 0;
    // What is held.
    AwakeWay heldWay_ = AwakeWay::Nothing;
    uint32_t heldCookie_ = 0;
    std::string heldHandle_;
    std::string heldSender_;   // the service's unique name
    std::array<sd_bus_slot*, 3> watches_{};
    sd_bus_slot* portalResponses_ = nullptr;
    unsigned tokens_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kit::lnx
