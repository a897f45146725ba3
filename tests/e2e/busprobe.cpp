// busprobe: the backend's session-bus connection and loop on their own, for
// the end-to-end tests (test_bus_*.py), on the display and session bus the
// environment names.
//
//   busprobe watch <name>...   a NameWatch on each name: prints
//                              "owner <name> <unique name or ->" for every
//                              call of its `changed`; once every watch has
//                              been answered, asks for the name
//                              org.sveglo.BusProbe and prints "named" when it
//                              has it (so a test sees the connection is still
//                              up after whatever the watches met)
//   busprobe nested            inside a bus callback (the reply to a call
//                              whose second twin is still on its way), runs a
//                              nested loop, as an error box raised from a
//                              callback would: prints "nested", then counts
//                              the loop's passes until the root window gets
//                              the property _BUSPROBE_DONE, then prints
//                              "passes <n>", lets the callback return and
//                              prints "second answer" once the twin's reply
//                              has been handled
//   busprobe prepare-post      a loop source whose first Prepare posts a
//                              call, with nothing else to wake the loop:
//                              prints "ran" when the call has run
//
// Runs until SIGTERM unless the mode ends by itself; exits 0, 1 without a
// display or bus, 2 on bad usage.
#include <X11/Xatom.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/linux/dbus_bus.h"
#include "kit/platform/linux/linux_platform.h"
#include "kit/platform/linux/x11_display.h"

using kit::lnx::LinuxPlatform;
using kit::lnx::LoopSource;
using kit::lnx::NameWatch;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Watch(LinuxPlatform& x, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<NameWatch>> watches;
    bool asked = false;
    sd_bus_slot* nameSlot = nullptr;
    auto maybeName = [&] {
        if (asked) return;
        for (auto& w : watches)
            if (!w->Answered()) return;
        asked = true;
        sd_bus* bus = x.Bus().Get();
        if (!bus) return;
        sd_bus_request_name_async(
            bus, &nameSlot, "org.sveglo.BusProbe", 0,
            [](sd_bus_message* m, void*, sd_bus_error*) {
                if (!sd_bus_message_is_method_error(m, nullptr)) Say("named");
                return 0;
            },
            nullptr);
    };
    for (const std::string& name : names) {
        watches.push_back(std::make_unique<NameWatch>(x.Bus(), name, [&, name](const std::string& owner) {
            Say("owner " + name + " " + (owner.empty() ? "-" : owner));
            x.Post(maybeName);
        }));
    }
    x.RunUntil([] { return false; });
    sd_bus_slot_unref(nameSlot);
    return 0;
}

// Counts the loop's passes: every pass asks each source before it sleeps.
class PassCounter final : public LoopSource {
public:
    int passes = 0;
    Wait Prepare() override {
        ++passes;
        return {};
    }
    void Dispatch(short) override {}
};

class DoneWatch final : public kit::lnx::EventSink {
public:
    explicit DoneWatch(LinuxPlatform& x) : x_(*x.X()), atom_(x_.AtomFor("_BUSPROBE_DONE")) {
        x_.AddRootListener(this);
    }
    ~DoneWatch() override { x_.RemoveRootListener(this); }
    void HandleEvent(const XEvent& event) override {
        if (event.type == PropertyNotify && event.xproperty.atom == atom_) done = true;
    }
    bool done = false;

private:
    kit::lnx::X11Display& x_;
    Atom atom_;
};

struct Nested {
    LinuxPlatform& x;
    int answers = 0;
    bool over = false;
};

int OnNestedAnswer(sd_bus_message*, void* data, sd_bus_error*) {
    Nested& n = *static_cast<Nested*>(data);
    if (++n.answers == 1) {
        // sd-bus is inside its own processing now, with the twin's reply
        // on its way: what a box opened from here would meet.
        DoneWatch done(n.x);
        PassCounter counter;
        n.x.AddSource(&counter);
        Say("nested");
        n.x.RunUntil([&] { return done.done; });
        n.x.RemoveSource(&counter);
        Say("passes " + std::to_string(counter.passes));
    } else {
        Say("second answer");
        n.over = true;
    }
    return 0;
}

int NestedInCallback(LinuxPlatform& x) {
    sd_bus* bus = x.Bus().Get();
    if (!bus) return 1;
    Nested n{x};
    for (int i = 0; i < 2; ++i) {
        int r = sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetId", &OnNestedAnswer, &n, "");
        if (r < 0) return 1;
    }
    x.RunUntil([&] { return n.over; });
    return 0;
}

class PostingSource final : public LoopSource {
public:
    explicit PostingSource(LinuxPlatform& x) : x_(x) {}
    bool ran = false;
    Wait Prepare() override {
        if (!posted_) {
            posted_ = true;
            x_.Post([this] { ran = true; });
        }
        return {};
    }
    void Dispatch(short) override {}

private:
    LinuxPlatform& x_;
    bool posted_ = false;
};

int PrepareThenPost(LinuxPlatform& x) {
    PostingSource source(x);
    x.AddSource(&source);
    x.RunUntil([&] { return source.ran; });
    x.RemoveSource(&source);
    if (!source.ran) return 1;
    Say("ran");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (!((mode == "watch" && !rest.empty()) || (mode == "nested" && rest.empty()) ||
          (mode == "prepare-post" && rest.empty()))) {
        std::fprintf(stderr, "usage: busprobe watch <name>... | nested | prepare-post\n");
        return 2;
    }
    auto platform = LinuxPlatform::Open({"busprobe", "Busprobe"});
    if (!platform) return 1;
    if (mode == "watch") return Watch(*platform, rest);
    if (mode == "nested") return NestedInCallback(*platform);
    return PrepareThenPost(*platform);
}
