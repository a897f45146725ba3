// Fuzzing the window description: each input stands in for the program's
// own description (TFORM1) and goes through a whole start-up of the real
// program on the fake backend: the reader, the form and its members, the
// scaling, FormCreate, the loop with the splash timer, a paint, a right-click
// on the tray icon, a change of resolution, a nudge and the shutdown. A
// description that is not one must end in the "Application Error" report and
// exit code 1; nothing may crash, leak or read out of bounds.
#include <cstdint>
#include <cstdlib>

#include "kit/core/program.h"
#include "kit/core/resources.h"
#include "kit/platform/fake/fake_platform.h"

using kit::fake::FakePlatform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    kit::ResourceRegistration description("TFORM1", data, size);
    FakePlatform fake;
    fake.menuChoice = 0;  // the title: a choice that does nothing
    fake.script = [](FakePlatform& f) {
        if (f.Window()) f.Window()->Paint();
        f.RightClickTray({1900, 1060});
        f.ChangeDpi(144);
        if (f.Window()) f.Window()->Paint();
        // Past the splash timer; timers of any interval the input sets are
        // served, but only for a couple of seconds of virtual time.
        f.Advance(2000);
        f.RequestClose();
    };
    int code = kit::RunProgram(fake, "/usr/bin/sveglo", &ProgramBlock);
    if (code != 0 && code != 1) std::abort();
    return 0;
}
