// The program as a whole, driven through the fake backend: start-up order,
// the splash, the nudge, the tray and its menu, errors and shutdown.
#include <gtest/gtest.h>

#include <algorithm>

#include "Unit1.h"
#include "kit/core/program.h"
#include "kit/platform/fake/fake_platform.h"

using kit::fake::FakePlatform;
using kit::platform::Point;
using kit::platform::Size;

namespace {

// Runs the real program block on a fake desktop. The script runs inside the
// loop, with the form alive, and must run to its end: a loop that ended
// before it would leave its assertions unchecked. Without a script the loop
// must not run at all.
struct ProgramRun {
    FakePlatform fake;
    int exitCode = -1;

    int Start(std::function<void(FakePlatform&)> script, const std::string& exe = "/usr/bin/sveglo") {
        bool expected = script != nullptr, ran = false;
        fake.script = [&](FakePlatform& f) {
            if (!expected) ADD_FAILURE() << "the loop ran, but creation should have failed";
            if (script) script(f);
            ran = true;
        };
        exitCode = kit::RunProgram(fake, exe, &ProgramBlock);
        EXPECT_EQ(ran, expected) << "the script did not run to its end";
        return exitCode;
    }

    // Index of the first log line starting with `prefix`, or -1.
    long Find(const std::string& prefix, long from = 0) const {
        for (auto i = static_cast<std::size_t>(from); i < fake.log.size(); ++i)
            if (fake.log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : fake.log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

}  // namespace

TEST(Program, StartsInOrderAndEndsCleanly) {
    ProgramRun run;
    run.Start([](FakePlatform& f) { f.RequestClose(); });
    EXPECT_EQ(run.exitCode, 0);

    // The tray icon is added while the description is read (before the
    // timers, which come after it), both timers start while it is read, and
    // the window exists and shows only after that.
    long tray = run.Find("tray add");
    long t1 = run.Find("timer start 1500");
    long t2 = run.Find("timer start 60000");
    long create = run.Find("window create 'Sveglo'");
    long show = run.Find("window show");
    long loop = run.Find("loop");
    ASSERT_GE(tray, 0);
    EXPECT_LT(tray, t1);
    EXPECT_LT(t1, t2);
    EXPECT_LT(t2, create);
    EXPECT_LT(create, show);
    EXPECT_LT(show, loop);
    EXPECT_EQ(run.fake.log[static_cast<std::size_t>(create)],
              "window create 'Sveglo' 0,0 241x76 on-top borderless taskbar");
    // Centred in the work area at the first showing.
    EXPECT_GE(run.Find("window bounds 839,482 241x76"), 0);

    // Shutdown: the window first, the timers, and the tray icon last.
    long end = run.Find("loop end");
    long destroy = run.Find("window destroy", end);
    long stop = run.Find("timer stop", end);
    long remove = run.Find("tray remove", end);
    ASSERT_GE(destroy, 0);
    EXPECT_LT(destroy, stop);
    EXPECT_LT(stop, remove);
    EXPECT_EQ(remove, static_cast<long>(run.fake.log.size()) - 1);
}

TEST(Program, FormCreateSetsBothCaptions) {
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        EXPECT_EQ(Form1->Label2->Caption(), "Versione v1");
        EXPECT_EQ(Form1->Sveglo1->Caption(), "Sveglo v1");
        // The label sized itself to the new text.
        EXPECT_EQ(Form1->Label2->Width, 11 * 5);
        // Every label stands where the description put it.
        EXPECT_EQ(Form1->Label1->Left, 46);
        EXPECT_EQ(Form1->Label1->Top, 17);
        EXPECT_EQ(Form1->Label4->Top, 40);
        EXPECT_EQ(Form1->Label3->Top, 55);
        EXPECT_TRUE(Form1->Label1->Font().Spec().bold);
        EXPECT_TRUE(Form1->Label4->Font().Spec().italic);
        EXPECT_FALSE(Form1->Label2->Font().Spec().bold);
        f.Quit();
    });
}

TEST(Program, SplashHidesAfter1500MillisecondsForGood) {
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        ASSERT_TRUE(f.Window()->visible);
        f.Advance(1499);
        EXPECT_TRUE(f.Window()->visible);
        f.Advance(1);
        EXPECT_FALSE(f.Window()->visible);
        EXPECT_FALSE(Form1->Timer1->Enabled());
        EXPECT_FALSE(Form1->Timer1->Running());
        f.Advance(10 * 60 * 1000);
        EXPECT_FALSE(f.Window()->visible);
        EXPECT_TRUE(f.TrayShown());
        f.Quit();
    });
    EXPECT_EQ(run.Lines("window hide").size(), 1u);
}

TEST(Program, SplashPaintsItsMembers) {
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        auto items = f.Window()->Paint();
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].colour, 0xFFF0F0F0u);  // button face over the whole client area
        EXPECT_EQ(items[0].where, (kit::platform::Rect{0, 0, 241, 76}));
        std::vector<std::string> texts;
        for (const auto& i : items)
            if (!i.text.empty()) texts.push_back(i.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"Sveglo", "Versione v1", "\xC2\xA9 2026 il team Sveglo",
                                                   "-- mantiene vivo il mouse!"}));
        // The picture: the 32x32 image at its own size.
        auto bitmap = std::find_if(items.begin(), items.end(),
                                   [](const auto& i) { return i.text.empty() && i.colour == 0; });
        ASSERT_NE(bitmap, items.end());
        EXPECT_EQ(bitmap->where, (kit::platform::Rect{8, 14, 40, 46}));
        f.Quit();
    });
}

struct ScaleCase {
    int dpi;
    int width, height;
    Point label1, image;
    int imageSize;
    int fontHeight;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.dpi << " dpi"; }

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

// The layout (the picture's size aside: the icon's image is chosen once,
// for the resolution at start).
void ExpectLaidOutFor(const ScaleCase& c) {
    EXPECT_EQ(Form1->ClientWidth(), c.width);
    EXPECT_EQ(Form1->ClientHeight(), c.height);
    EXPECT_EQ((Point{Form1->Label1->Left, Form1->Label1->Top}), c.label1);
    EXPECT_EQ((Point{Form1->Image1->Left, Form1->Image1->Top}), c.image);
    EXPECT_EQ(Form1->Font().PixelHeight(), c.fontHeight);
    EXPECT_EQ(Form1->Label1->Font().PixelHeight(), c.fontHeight);
    EXPECT_EQ(Form1->Label2->Font().PixelHeight(), c.fontHeight);
}

TEST_P(Scaling, LayoutFollowsTheMonitorResolution) {
    const ScaleCase& c = GetParam();
    ProgramRun run;
    run.fake.dpi = c.dpi;
    run.Start([&](FakePlatform& f) {
        ExpectLaidOutFor(c);
        EXPECT_EQ(Form1->Image1->Width, c.imageSize);
        EXPECT_EQ(Form1->Image1->Height, c.imageSize);
        EXPECT_EQ(f.Window()->spec.bounds.Width(), c.width);
        f.Quit();
    });
}

const ScaleCase kScaleCases[] = {ScaleCase{96, 241, 76, {46, 17}, {8, 14}, 32, 11},
                                 ScaleCase{120, 301, 95, {58, 21}, {10, 18}, 32, 14},
                                 ScaleCase{144, 362, 114, {69, 26}, {12, 21}, 48, 17},
                                 ScaleCase{192, 482, 152, {92, 34}, {16, 28}, 48, 22}};

INSTANTIATE_TEST_SUITE_P(Dpi, Scaling, ::testing::ValuesIn(kScaleCases));

// After any sequence of changes of resolution the form is laid out as one
// made at the last: each change scales from the description's layout, so
// no rounding adds up (144 then 192 dpi would give 483 pixels, not 482).
struct RescaleCase {
    const char* what;
    std::vector<int> dpis;
};

void PrintTo(const RescaleCase& c, std::ostream* os) { *os << c.what; }

class Rescaling : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(Rescaling, EndsLaidOutAsAStartAtTheLastResolution) {
    const RescaleCase& c = GetParam();
    ProgramRun run;
    run.Start([&](FakePlatform& f) {
        for (int dpi : c.dpis) {
            f.ChangeDpi(dpi);
            const ScaleCase* start = nullptr;
            for (const ScaleCase& s : kScaleCases)
                if (s.dpi == dpi) start = &s;
            ASSERT_NE(start, nullptr);
            SCOPED_TRACE(std::to_string(dpi) + " dpi");
            ExpectLaidOutFor(*start);
            EXPECT_EQ(f.Window()->spec.bounds.Width(), start->width);
            EXPECT_EQ(f.Window()->spec.bounds.Height(), start->height);
        }
        f.Quit();
    });
}

INSTANTIATE_TEST_SUITE_P(Sequences, Rescaling,
                         ::testing::Values(RescaleCase{"1.5 then 2", {144, 192}},
                                           RescaleCase{"1.5, 2, back to 1.5", {144, 192, 144}},
                                           RescaleCase{"1.25, 1.5, 2, 1", {120, 144, 192, 96}},
                                           RescaleCase{"2, 1.25, 1.5", {192, 120, 144}}));

TEST(Program, RescalesWhenTheResolutionChanges) {
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        f.ChangeDpi(192, kit::platform::Rect{100, 200, 582, 352});
        EXPECT_EQ(Form1->ClientWidth(), 482);
        EXPECT_EQ(Form1->Label1->Left, 92);
        EXPECT_EQ(f.Window()->spec.bounds, (kit::platform::Rect{100, 200, 582, 352}));
        f.ChangeDpi(96);
        EXPECT_EQ(Form1->ClientWidth(), 241);
        EXPECT_EQ(Form1->Label1->Left, 46);
        f.Quit();
    });
}

// --- the nudge --------------------------------------------------------------

struct NudgeCase {
    const char* what;
    Point start;
    bool refuse;
    Point userMoveTo;          // applied before the second reading, when set
    std::vector<std::string> moves;
    Point end;
};

void PrintTo(const NudgeCase& c, std::ostream* os) { *os << c.what; }

class Nudge : public ::testing::TestWithParam<NudgeCase> {};

TEST_P(Nudge, MovesOneRightThenOneLeftFromAFreshReading) {
    const NudgeCase& c = GetParam();
    ProgramRun run;
    run.fake.pointer = c.start;
    run.fake.refuseReads = c.refuse;
    if (c.userMoveTo != Point{-9, -9})
        run.fake.beforeRead = [&](int reading) {
            if (reading == 2) run.fake.pointer = c.userMoveTo;
        };
    run.Start([&](FakePlatform& f) {
        f.Advance(59999);
        EXPECT_TRUE(run.Lines("move").empty()) << "nothing moves before a minute has passed";
        f.Advance(1);
        f.Quit();
    });
    EXPECT_EQ(run.Lines("move"), c.moves) << c.what;
    EXPECT_EQ(run.fake.pointer, c.end) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Nudge,
    ::testing::Values(
        NudgeCase{"middle", {500, 300}, false, {-9, -9}, {"move 501,300", "move 500,300"}, {500, 300}},
        NudgeCase{"right-most column", {1919, 300}, false, {-9, -9}, {"move 1920,300", "move 1918,300"}, {1918, 300}},
        NudgeCase{"left-most column", {0, 300}, false, {-9, -9}, {"move 1,300", "move 0,300"}, {0, 300}},
        NudgeCase{"bottom-right corner", {1919, 1079}, false, {-9, -9}, {"move 1920,1079", "move 1918,1079"}, {1918, 1079}},
        NudgeCase{"user moves in between", {500, 300}, false, {800, 90}, {"move 501,300", "move 799,90"}, {799, 90}},
        NudgeCase{"reading refused", {500, 300}, true, {-9, -9}, {"move 1,0", "move -1,0"}, {0, 0}}),
    [](const ::testing::TestParamInfo<NudgeCase>& param) {
        std::string n = param.param.what;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return n;
    });

TEST(Program, NudgesEveryMinuteWhateverHappens) {
    ProgramRun run;
    run.fake.pointer = {1919, 10};
    run.Start([](FakePlatform& f) {
        f.Advance(5 * 60000);
        f.Quit();
    });
    // The right-most column: once one column to the left, then right and
    // back in that column.
    EXPECT_EQ(run.Lines("move"),
              (std::vector<std::string>{"move 1920,10", "move 1918,10", "move 1919,10", "move 1918,10",
                                        "move 1919,10", "move 1918,10", "move 1919,10", "move 1918,10",
                                        "move 1919,10", "move 1918,10"}));
}

// --- tray and menu ----------------------------------------------------------

TEST(Program, TrayIconCarriesTheTitleAsTooltip) {
    struct Case { const char* exe; const char* line; };
    const Case cases[] = {
        {"/usr/bin/sveglo", "tray add 32x32 'sveglo'"},
        {"/home/u/NUDGE.EXE", "tray add 32x32 'Nudge'"},
        {"/home/u/.sveglo", "tray add 32x32 ''"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.Start([](FakePlatform& f) { f.Quit(); }, c.exe);
        EXPECT_EQ(run.Lines("tray add").at(0), c.line);
    }
}

TEST(Program, MenuShowsTitleAndExitAndOnlyExitActs) {
    struct Case { int choice; bool ends; };
    for (Case c : {Case{-1, false}, Case{0, false}, Case{1, true}}) {
        ProgramRun run;
        run.fake.menuChoice = c.choice;
        run.Start([&](FakePlatform& f) {
            f.Advance(2000);
            f.RightClickTray({1900, 1060});
            EXPECT_EQ(f.QuitRequested(), c.ends) << c.choice;
            ASSERT_EQ(f.lastMenu.size(), 2u);
            EXPECT_EQ(f.lastMenu[0].caption, "Sveglo v1");
            EXPECT_EQ(f.lastMenu[0].keyIndex, 0);
            EXPECT_TRUE(f.lastMenu[0].isDefault);
            EXPECT_FALSE(f.lastMenu[0].enabled);
            EXPECT_EQ(f.lastMenu[1].caption, "Esci");
            EXPECT_EQ(f.lastMenu[1].keyIndex, 0);
            EXPECT_FALSE(f.lastMenu[1].isDefault);
            EXPECT_TRUE(f.lastMenu[1].enabled);
            // Opening again shows the same menu.
            f.menuChoice = -1;
            f.RightClickTray({1900, 1060});
            EXPECT_EQ(f.lastMenu[0].caption, "Sveglo v1");
            f.Quit();
        });
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.Find("menu at 1900,1060") >= 0, true);
    }
}

// A tray host that draws the menu itself (over D-Bus) reads the same entries
// and reports a choice by index; only "Esci" acts, and only from the loop.
TEST(Program, HostDrawnMenuReadsTheEntriesAndOnlyExitActs) {
    struct Case { int choice; bool ends; };
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}, Case{1 << 30, false}}) {
        ProgramRun run;
        run.Start([&](FakePlatform& f) {
            std::vector<kit::platform::MenuEntry> menu = f.HostMenu();
            ASSERT_EQ(menu.size(), 2u);
            EXPECT_EQ(menu[0].caption, "Sveglo v1");
            EXPECT_TRUE(menu[0].isDefault);
            EXPECT_FALSE(menu[0].enabled);
            EXPECT_EQ(menu[1].caption, "Esci");
            EXPECT_EQ(menu[1].keyIndex, 0);
            EXPECT_TRUE(menu[1].enabled);
            EXPECT_TRUE(f.lastMenu.empty()) << "no popup of our own is drawn";

            f.HostMenuChoice(c.choice);
            EXPECT_EQ(f.QuitRequested(), c.ends) << c.choice;
            EXPECT_EQ(f.HostMenu()[0].caption, "Sveglo v1") << "asking again gives the same";
            f.Quit();
        });
        EXPECT_EQ(run.exitCode, 0);
    }
}

// The host gets every 32-bit image of the icon set to choose from.
TEST(Program, HostReadsEveryIconImage) {
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        std::vector<int> sides;
        for (const auto& b : f.HostImages()) {
            EXPECT_EQ(b.width, b.height);
            EXPECT_EQ(b.pixels.size(), static_cast<std::size_t>(b.width * b.height));
            sides.push_back(b.width);
        }
        std::sort(sides.begin(), sides.end());
        EXPECT_EQ(sides, (std::vector<int>{16, 32, 48}));
        f.Quit();
    });
}

TEST(Program, TrayComesBackWhenTheNotificationAreaDoes) {
    ProgramRun run;
    run.fake.trayHost = false;
    run.Start([](FakePlatform& f) {
        EXPECT_FALSE(f.TrayShown()) << "no notification area yet: the add fails quietly";
        f.AnnounceTray();
        EXPECT_TRUE(f.TrayShown());
        f.AnnounceTray();  // the shell restarted
        EXPECT_TRUE(f.TrayShown());
        f.Quit();
    });
    EXPECT_EQ(run.Lines("tray add").size(), 3u);
    EXPECT_EQ(run.exitCode, 0);
}

// --- ending -----------------------------------------------------------------

TEST(Program, EndsWithZeroOnEveryOrderlyRoute) {
    struct Case { const char* what; std::function<void(FakePlatform&)> act; };
    const Case cases[] = {
        {"close while visible", [](FakePlatform& f) { f.RequestClose(); }},
        {"close while hidden", [](FakePlatform& f) { f.Advance(2000); f.RequestClose(); }},
        {"session end", [](FakePlatform& f) { f.Advance(70000); f.EndSession(); }},
        {"Esci", [](FakePlatform& f) { f.menuChoice = 1; f.RightClickTray({5, 5}); }},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.Start([&](FakePlatform& f) {
            c.act(f);
            EXPECT_TRUE(f.QuitRequested()) << c.what;
        });
        EXPECT_EQ(run.exitCode, 0) << c.what;
        EXPECT_FALSE(run.fake.TrayShown()) << c.what;
        EXPECT_EQ(run.fake.RunningTimers(), 0u) << c.what;
        EXPECT_EQ(run.fake.log.back(), "tray remove") << c.what;
    }
}

TEST(Program, TheEndOfTheSessionShutsDownBeforeItReturns) {
    // Windows may end the process as soon as WM_ENDSESSION returns: the
    // whole shutdown runs inside it, the tray icon last.
    ProgramRun run;
    run.Start([](FakePlatform& f) {
        f.Advance(70000);
        f.EndSessionNow();
        EXPECT_TRUE(f.QuitRequested());
        EXPECT_EQ(f.Window(), nullptr);
        EXPECT_FALSE(f.TrayShown());
        EXPECT_EQ(f.RunningTimers(), 0u);
    });
    EXPECT_EQ(run.exitCode, 0);
    long destroy = run.Find("window destroy");
    long stop = run.Find("timer stop", destroy);
    long remove = run.Find("tray remove");
    long returned = run.Find("session end returned");
    ASSERT_GE(destroy, 0);
    EXPECT_LT(destroy, stop);
    EXPECT_LT(stop, remove);
    EXPECT_EQ(remove + 1, returned);
    EXPECT_EQ(run.Lines("tray remove").size(), 1u);
}

TEST(Program, CreationFailureReportsAndExitsWithOne) {
    ProgramRun run;
    run.fake.timerCapacity = 1;  // the nudge timer cannot start
    run.Start(nullptr);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(run.Find("loop"), -1);
    EXPECT_EQ(run.Lines("fatal").at(0),
              "fatal 'Exception EOutOfResources in module sveglo.\nNot enough timers available.'");
    // The half-built window took its tray icon away again.
    EXPECT_GE(run.Find("tray remove"), run.Find("timer refused"));
    EXPECT_FALSE(run.fake.TrayShown());
    EXPECT_EQ(run.fake.RunningTimers(), 0u);
}

TEST(Program, LabelsMeasureTheirTextOnceAsTheSplashIsShownAndAtOnceAfterwards) {
    // Measuring a text loads the font's glyphs: before the splash is on its
    // way to the screen only the fonts are opened (an empty text measured),
    // and Label2's caption from the description, which FormCreate
    // replaces, is never measured at all.
    ProgramRun run;
    run.Start([&](FakePlatform& f) {
        const long shown = run.Find("window show");
        ASSERT_GE(shown, 0);
        std::vector<std::string> texts;
        bool fontsOpened = false;
        for (const auto& [text, at] : f.measured) {
            if (static_cast<long>(at) <= shown) {
                EXPECT_EQ(text, "") << "measured before the window showed";
                fontsOpened = true;
            } else {
                texts.push_back(text);
            }
        }
        EXPECT_TRUE(fontsOpened) << "no font was opened before the window showed";
        std::vector<std::string> captions;
        for (TLabel* label : {Form1->Label1, Form1->Label2, Form1->Label3, Form1->Label4})
            captions.push_back(label->Caption());
        std::sort(texts.begin(), texts.end());
        std::sort(captions.begin(), captions.end());
        EXPECT_EQ(texts, captions);

        // Once shown, a new caption is measured as it is set.
        Form1->Label2->SetCaption("Versione v22");
        EXPECT_EQ(f.measured.back().first, "Versione v22");
        EXPECT_EQ(Form1->Label2->Width, 12 * 5);
        f.Quit();
    });
}

TEST(Program, LabelsFitTheirCaptionsAtEveryResolution) {
    // Each label is as large as its text in its scaled font, including the
    // caption FormCreate gives Label2 after the description was read.
    for (int dpi : {96, 120, 144, 192}) {
        ProgramRun run;
        run.fake.dpi = dpi;
        run.Start([&](FakePlatform& f) {
            EXPECT_EQ(Form1->Label2->Caption(), "Versione v1");
            for (TLabel* label : {Form1->Label1, Form1->Label2, Form1->Label3, Form1->Label4}) {
                Size text = f.MeasureText(label->Caption(), label->Font().Spec());
                EXPECT_EQ((Size{label->Width, label->Height}), text) << label->Caption() << " at " << dpi << " dpi";
            }
            f.Quit();
        });
    }
}

TEST(Program, SplashShowsTheIconImageThatSuitsTheResolution) {
    // The set has 16, 32 and 48 pixel images (and a 256 pixel PNG). A large
    // icon is 32 pixels at 96 dpi and grows with the resolution; the image
    // shown is the largest not above that size, unless it would have to be
    // stretched past half as large again.
    struct Case { int dpi; int side; };
    for (Case c : {Case{96, 32}, Case{120, 32}, Case{144, 48}, Case{192, 48}, Case{288, 48}}) {
        ProgramRun run;
        run.fake.dpi = c.dpi;
        run.Start([&](FakePlatform& f) {
            auto items = f.Window()->Paint();
            auto bitmap = std::find_if(items.begin(), items.end(),
                                       [](const auto& i) { return i.text.empty() && i.colour == 0; });
            ASSERT_NE(bitmap, items.end()) << c.dpi << " dpi";
            EXPECT_EQ(bitmap->where.Width(), c.side) << c.dpi << " dpi";
            EXPECT_EQ(bitmap->where.Height(), c.side) << c.dpi << " dpi";
            f.Quit();
        });
    }
}
