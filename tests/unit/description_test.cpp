// Reading window descriptions: the parser's value forms, the order in which
// values take effect, and the errors that stop a form from being created.
#include <gtest/gtest.h>

#include "kit/core/dfm.h"
#include "kit/core/resources.h"
#include "kit/core/extctrls.h"
#include "kit/core/forms.h"
#include "kit/core/menus.h"
#include "kit/core/program.h"
#include "kit/platform/fake/fake_platform.h"

using namespace kit;
using kit::fake::FakePlatform;

namespace {

// A form of its own, whose description each test supplies.
class TProbeForm : public TForm {
public:
    // The members start null and the optional table lets a description leave them out, so code in
    // this form must test one before using it, as FormCreate does with Label1.
    TTimer* Timer1 = nullptr;
    TLabel* Label1 = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;
    // Leaves what it saw in static members, because the tests look at it after the run has ended.
    // A label position of -1 means the description made no Label1. The values are stored before
    // the throw, so a failing run records them too.
    void FormCreate(TObject*) {
        createdWidth = ClientWidth();
        createdLabelLeft = Label1 ? Label1->Left : -1;
        if (failInCreate) throw Exception("FormCreate went wrong");
    }
    void Tick(TObject*) { ++ticks; }
    // The message has no final full stop; the tests expect the error box to show it with one
    // added.
    void Boom(TObject*) { throw Exception("Something broke"); }

    explicit TProbeForm(TComponent* Owner) : TForm(Owner) {}
    // The strings are the names a description uses. A handler missing from this table, such as
    // 'Tock', is an error even if the text is otherwise well formed.
    static FormTable Published() {
        // Each case's description makes only the members it needs.
        return Publish<TProbeForm>("TProbeForm")
            .FieldsOptional()
            .Field("Timer1", &TProbeForm::Timer1)
            .Field("Label1", &TProbeForm::Label1)
            .Field("TrayIcon1", &TProbeForm::TrayIcon1)
            .Method("FormCreate", &TProbeForm::FormCreate)
            .Method("Tick", &TProbeForm::Tick)
            .Method("Boom", &TProbeForm::Boom);
    }

    // Static, so that they can be set before the form exists and read after it. ProbeRun's
    // constructor resets failInCreate and ticks, while the two created values keep what the last
    // FormCreate stored.
    static inline int createdWidth = 0;
    static inline int createdLabelLeft = 0;
    static inline bool failInCreate = false;
    static inline int ticks = 0;
};

// Filled by CreateForm and used by scripts to reach the live form. The tests expect it to be null
// after a creation that failed.
TProbeForm* Probe = nullptr;
// Owns the bytes that the registration in ProbeRun is given by pointer. It must not be changed
// while a run is using them, so two ProbeRuns must not overlap.
std::string description;
std::function<void(FakePlatform&)> script;

// An error that escapes CreateForm skips Run, which is how a bad description ends the program
// before the loop starts.
void ProbeBlock() {
    Application->CreateForm(Probe);
    Application->Run();
}

// Runs a description on a fake desktop. The script (by default a quit) must
// run to its end, unless the run is one whose creation fails: then the loop
// must not run at all.
struct ProbeRun {
    // Open to the tests: dpi or the script may be set between construction and Start, and the log
    // is read afterwards.
    FakePlatform fake;
    int exitCode = -1;
    bool loopExpected = true;
    // Held by pointer because it can be made only once the text has been copied into the global
    // description, in the constructor's body.
    std::unique_ptr<ResourceRegistration> registration;

    // Clears failInCreate and ticks, so a test that wants FormCreate to fail must set the flag
    // after constructing its run. Without a script of its own, the run gets one that quits at
    // once, so that the loop ends.
    explicit ProbeRun(const std::string& text, std::function<void(FakePlatform&)> s = nullptr) {
        description = text;
        // The resource name is the form's class name in capitals, as with TSTRICTFORM below.
        registration = std::make_unique<ResourceRegistration>(
            "TPROBEFORM", reinterpret_cast<const unsigned char*>(description.data()), description.size());
        TProbeForm::failInCreate = false;
        TProbeForm::ticks = 0;
        fake.script = s ? std::move(s) : [](FakePlatform& f) { f.Quit(); };
    }
    // Wraps the script to learn whether it ran to its end: ran is set after the script returns, so
    // a script that throws or is not called leaves it false. Call this once per ProbeRun, since
    // the wrapper stays in fake.script and refers to the local variable ran.
    int Start() {
        bool ran = false;
        // The capture moves the old script out before the wrapper is assigned over it, so the
        // wrapper calls the test's script and not itself.
        fake.script = [&, script = std::move(fake.script)](FakePlatform& f) {
            if (!loopExpected) ADD_FAILURE() << "the loop ran, but creation should have failed";
            script(f);
            ran = true;
        };
        exitCode = RunProgram(fake, "/usr/bin/probe", &ProbeBlock);
        EXPECT_EQ(ran, loopExpected) << "the script did not run to its end";
        return exitCode;
    }
    // Gives the first log line that begins with "fatal", or an empty string if there is none.
    // Searching backwards from position 0 can match only at the start, which makes rfind a prefix
    // test.
    std::string Fatal() const {
        for (const auto& l : fake.log)
            if (l.rfind("fatal", 0) == 0) return l;
        return "";
    }
};

// A form whose code counts on every member it publishes, as the program's does.
class TStrictForm : public TForm {
public:
    TTimer* Timer1 = nullptr;
    explicit TStrictForm(TComponent* Owner) : TForm(Owner) {}
    // Without FieldsOptional, a published field that the description does not make is an error.
    static FormTable Published() { return Publish<TStrictForm>("TStrictForm").Field("Timer1", &TStrictForm::Timer1); }
};

TStrictForm* Strict = nullptr;

void StrictBlock() {
    Application->CreateForm(Strict);
    Application->Run();
}

}  // namespace

TEST(Description, AMemberTheFormNeedsButTheDescriptionLeavesOutIsAnError) {
    static const std::string text = "object Strict: TStrictForm\n  ClientWidth = 100\nend\n";
    ResourceRegistration registration("TSTRICTFORM", reinterpret_cast<const unsigned char*>(text.data()), text.size());
    FakePlatform fake;
    bool looped = false;
    fake.script = [&](FakePlatform& f) {
        looped = true;
        f.Quit();
    };
    EXPECT_EQ(RunProgram(fake, "/usr/bin/strict", &StrictBlock), 1);
    EXPECT_FALSE(looped);
    std::string fatal;
    for (const auto& l : fake.log)
        if (l.rfind("fatal", 0) == 0) fatal = l;
    EXPECT_NE(fatal.find("line 1, column 1: the description makes no Timer1 for TStrictForm"), std::string::npos) << fatal;
}

// Data compiled in under a name, as the build compiles a file that a
// description pulls in with {@file}.
const unsigned char kNamedData[] = {0xCA, 0xFE, 0x00};
// Registered at namespace scope, so the data is there before any test runs. The space in the name
// checks that a name in {@...} runs up to the closing brace.
const kit::ResourceRegistration kNamedRegistration("probe data.bin", kNamedData, sizeof kNamedData);

TEST(Description, ParsesEveryValueForm) {
    DfmObject root = ParseDescription(
        "object Form1: TForm1\n"
        "  Caption = 'it''s ' + 'joined'#169#32'x'\n"
        "  Font.Height = -11\n"
        "  Font.Style = [fsBold, fsItalic]\n"
        "  Empty = []\n"
        "  BorderStyle = bsNone\n"
        "  Data = {00 ff\n  10}\n"
        "  Named = { @probe data.bin }\n"
        "  object Child: TLabel\n"
        "  END\n"
        "end\n");
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(root.properties.size(), 7u);
    // Covers four rules in one value: a doubled quote is one quote, + joins pieces, #169 becomes
    // the two UTF-8 bytes C2 A9, and #32 is a space that needs no + before the next string.
    EXPECT_EQ(root.properties[0].value.text, "it's joined\xC2\xA9 x");
    EXPECT_EQ(root.properties[1].name, "Font.Height");
    EXPECT_EQ(root.properties[1].value.integer, -11);
    EXPECT_EQ(root.properties[2].value.set, (std::vector<std::string>{"fsBold", "fsItalic"}));
    EXPECT_TRUE(root.properties[3].value.set.empty());
    EXPECT_EQ(root.properties[4].value.text, "bsNone");
    // Hex digits may be in either case, and spaces and line breaks between bytes are skipped.
    EXPECT_EQ(root.properties[5].value.binary, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
    EXPECT_EQ(root.properties[6].value.binary, (std::vector<uint8_t>{0xCA, 0xFE, 0x00}));
    EXPECT_EQ(root.properties[6].value.binary.data(), kNamedData) << "named data is viewed, not copied";
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].className, "TLabel");
    EXPECT_EQ(root.children[0].pos.line, 10);
}

// The program's icon and the icon set its form names are one file: the
// build compiles it in once, under both names.
TEST(Description, AFileNamedTwiceIsCompiledInOnce) {
    const auto icon = kit::FindResource("MAINICON"), named = kit::FindResource("sveglo.ico");
    ASSERT_TRUE(icon && named);
    EXPECT_EQ(icon->data(), named->data());
    EXPECT_EQ(icon->size(), named->size());
    // Rules out two empty entries, which could compare equal above without proving anything.
    EXPECT_GT(icon->size(), 0u);
}

// Columns count from 1 and a tab counts as one: in the row with the tab, the brace is at column 7
// and the '?' at 21. Errors about a whole literal give the place where it opens, while an
// unexpected character in a number gives its own column, 9 for the p of 12px.
TEST(Description, SyntaxErrorsNameLineAndColumn) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {"", "line 1, column 1: expected 'object'"},
        {"object Form1 TForm1\nend", "line 1, column 14: expected ':' after the object name"},
        {"object F: T\n  A = ]\nend", "line 2, column 7: expected a value"},
        {"object F: T\n  A = 'open\nend", "line 2, column 7: unterminated string"},
        {"object F: T\n  A = {0F0}\nend", "line 2, column 7: binary data has an odd number of hex digits"},
        {"object F: T\n  A = {0G}\nend", "line 2, column 10: bad hex digit in binary data"},
        // Binary data over several lines: positions within it and after it.
        {"object F: T\n  A = {00\n   0G}\nend", "line 3, column 6: bad hex digit in binary data"},
        {"object F: T\n  A = {0\n  F0}\nend", "line 2, column 7: binary data has an odd number of hex digits"},
        {"object F: T\n  A = {00\n  11\n  }\n  B ? 1\nend", "line 5, column 5: unexpected character '?'"},
        {"object F: T\n  A = {00 11\tFF}  B ? 1\nend", "line 2, column 21: unexpected character '?'"},
        {"object F: T\n  A = {@absent.ico}\nend",
         "line 2, column 7: no data named 'absent.ico' is compiled into the program"},
        {"object F: T\n  A = {@ }\nend", "line 2, column 7: no name after '{@'"},
        {"object F: T\n  A = {@sveglo.ico\n}\nend", "line 2, column 7: unterminated data name"},
        {"object F: T\n  A = {@probe data.bin} B ? 1\nend", "line 2, column 27: unexpected character '?'"},
        {"object F: T\n  A = [x y]\nend", "line 2, column 10: expected ']' or ',' in the set"},
        {"object F: T\n  A = 1\n", "line 3, column 1: missing 'end' of object F"},
        {"object F: T\nend\nend", "line 3, column 1: text after the final 'end'"},
        {"object F: T\n  A = 99999999999\nend", "line 2, column 7: integer out of range"},
        {"object F: T\n  A = #99999999\nend", "line 2, column 8: character code too long"},
        {"object F: T\n  A = 12px\nend", "line 2, column 9: unexpected character in number"},
        {"object F: T\n  A ? 1\nend", "line 2, column 5: unexpected character '?'"},
    };
    for (const auto& c : cases) {
        try {
            ParseDescription(c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const EReadError& e) {
            // Compares the whole message, so a change of wording in the parser has to be made in
            // the table too.
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

TEST(Description, DeepNestingIsAnErrorNotACrash) {
    std::string text;
    // None of the objects is closed, so the text is an error at any depth; the point is that the
    // parser reports it instead of running out of stack.
    for (int i = 0; i < 10000; ++i) text += "object A: T\n";
    EXPECT_THROW(ParseDescription(text), EReadError);
}

TEST(Description, ValuesTakeEffectInFileOrder) {
    // The interval comes before the handler: the timer starts once, with its
    // interval, when the handler is assigned.
    ProbeRun run(
        "object Probe: TProbeForm\n"
        "  ClientWidth = 100\n"
        "  OnCreate = FormCreate\n"
        "  object Timer1: TTimer\n"
        "    Interval = 250\n"
        "    OnTimer = Tick\n"
        "  end\n"
        "end\n",
        [](FakePlatform& f) {
            // 1000 ms of virtual time at an interval of 250 gives ticks at 250, 500, 750 and 1000,
            // hence the 4 below.
            f.Advance(1000);
            f.Quit();
        });
    EXPECT_EQ(run.Start(), 0);
    std::vector<std::string> starts;
    for (const auto& l : run.fake.log)
        if (l.rfind("timer", 0) == 0) starts.push_back(l);
    // Looks at the first timer line of the log, so a start with some other interval before this
    // one would fail the test.
    EXPECT_EQ(starts.front(), "timer start 250");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "timer start 250"), 1);
    EXPECT_EQ(TProbeForm::ticks, 4);
}

TEST(Description, ScalingComesBeforeFormCreate) {
    ProbeRun run(
        "object Probe: TProbeForm\n"
        "  ClientWidth = 100\n"
        "  OnCreate = FormCreate\n"
        "  object Label1: TLabel\n"
        "    Left = 10\n"
        "    Caption = 'x'\n"
        "  end\n"
        "end\n");
    // 144 dpi is one and a half times 96, so the width 100 becomes 150 and the label's 10 becomes
    // 15. FormCreate recorded those numbers, which shows that scaling had been done by then.
    run.fake.dpi = 144;
    EXPECT_EQ(run.Start(), 0);
    EXPECT_EQ(TProbeForm::createdWidth, 150);
    EXPECT_EQ(TProbeForm::createdLabelLeft, 15);
}

TEST(Description, ErrorsStopCreationWithExitCodeOne) {
    struct Case { const char* body; const char* error; };
    const Case cases[] = {
        {"  object X: TButton\n  end\n", "line 2, column 3: unknown class 'TButton'"},
        {"  Colour = clBtnFace\n", "line 2, column 3: TProbeForm has no property 'Colour'"},
        {"  object Timer1: TTimer\n    OnTimer = Tock\n  end\n",
         "line 3, column 15: unknown handler 'Tock' (TProbeForm publishes no such method)"},
        {"  ClientWidth = 'wide'\n", "line 2, column 17: expected a number, found a string"},
        {"  BorderStyle = bsRound\n", "line 2, column 17: 'bsRound' is not a valid value here"},
        {"  Font.Style = [fsBold, fsShiny]\n", "line 2, column 16: 'fsShiny' is not a valid set member here"},
        {"  object Timer1: TLabel\n  end\n", "line 2, column 3: the field Timer1 of TProbeForm is not a TLabel"},
        {"  object A: TLabel\n  end\n  object A: TLabel\n  end\n",
         "line 4, column 3: a component named 'A' exists already"},
        {"  object T: TTimer\n    object L: TLabel\n    end\n  end\n", "line 3, column 5: TTimer cannot hold a TLabel"},
        {"  object TrayIcon1: TTrayIcon\n    PopupMenu = Nowhere\n  end\n",
         "line 3, column 17: unknown component 'Nowhere'"},
        {"  object TrayIcon1: TTrayIcon\n    Icon.Data = {0000}\n  end\n",
         "line 3, column 17: "},  // the icon reader says what is wrong
        {"  object Timer1: TTimer\n    Interval = -5\n  end\n",
         "line 3, column 16: a timer's interval cannot be negative"},
    };
    for (const auto& c : cases) {
        ProbeRun run(std::string("object Probe: TProbeForm\n") + c.body + "end\n");
        run.loopExpected = false;
        EXPECT_EQ(run.Start(), 1) << c.body;
        EXPECT_EQ(Probe, nullptr);
        std::string want = std::string("fatal 'Exception EReadError in module probe.\n") + c.error;
        // Compares only the beginning, which lets the icon row name a position without fixing the
        // icon reader's wording.
        EXPECT_EQ(run.Fatal().substr(0, want.size()), want) << c.body;
    }
}

TEST(Description, WrongRootClassIsAnError) {
    ProbeRun run("object Probe: TOtherForm\nend\n");
    run.loopExpected = false;
    EXPECT_EQ(run.Start(), 1);
    EXPECT_NE(run.Fatal().find("line 1, column 1: the description is of class 'TOtherForm'"), std::string::npos);
}

TEST(Description, ErrorInFormCreateIsShownAndCreationGoesOn) {
    ProbeRun run("object Probe: TProbeForm\n  OnCreate = FormCreate\nend\n");
    // Has to come after the ProbeRun, whose constructor clears the flag.
    TProbeForm::failInCreate = true;
    run.fake.script = [](FakePlatform& f) {
        // The window exists although FormCreate threw: the error is shown in a box, the loop runs,
        // and the exit code stays 0.
        ASSERT_NE(f.Window(), nullptr);
        f.Quit();
    };
    TProbeForm::failInCreate = true;
    EXPECT_EQ(run.Start(), 0);
    EXPECT_NE(std::find(run.fake.log.begin(), run.fake.log.end(),
                        "error box 'probe' 'FormCreate went wrong.'"),
              run.fake.log.end());
}

TEST(Description, ErrorInAHandlerIsShownWhileWindowsAreDisabled) {
    ProbeRun run(
        "object Probe: TProbeForm\n"
        "  object Timer1: TTimer\n"
        "    Interval = 100\n"
        "    OnTimer = Boom\n"
        "  end\n"
        "end\n",
        [](FakePlatform& f) {
            // With an interval of 100 the handler throws at 100 and at 200, so two boxes are
            // expected below: the first error does not stop the timer.
            f.Advance(250);
            // The windows are disabled while a box is up, so this checks that they were enabled
            // again afterwards.
            EXPECT_TRUE(f.Window()->enabled);
            f.Quit();
        });
    EXPECT_EQ(run.Start(), 0);
    EXPECT_EQ(std::count(run.fake.log.begin(), run.fake.log.end(),
                         "error box 'probe' 'Something broke.' (windows disabled)"),
              2);
}

TEST(Timers, ChangesRestartTheCount) {
    ProbeRun run(
        "object Probe: TProbeForm\n"
        "  object Timer1: TTimer\n"
        "    Interval = 1000\n"
        "    OnTimer = Tick\n"
        "  end\n"
        "end\n",
        [](FakePlatform& f) {
            f.Advance(900);
            Probe->Timer1->SetInterval(500);       // restarts: next at 1400
            // Brings the clock to 1399. The old interval would have ticked at 1000, so a count
            // still at 0 shows that it was dropped.
            f.Advance(499);
            EXPECT_EQ(TProbeForm::ticks, 0);
            f.Advance(1);
            EXPECT_EQ(TProbeForm::ticks, 1);
            Probe->Timer1->SetEnabled(false);
            // Ten intervals pass, from 1400 to 6400, without a tick. Enabled again at 6400, the
            // timer is next due at 6900.
            f.Advance(5000);
            EXPECT_EQ(TProbeForm::ticks, 1);
            Probe->Timer1->SetEnabled(true);       // counts from zero again
            f.Advance(499);
            EXPECT_EQ(TProbeForm::ticks, 1);
            f.Advance(1);
            EXPECT_EQ(TProbeForm::ticks, 2);
            Probe->Timer1->SetOnTimer(nullptr);    // no handler: no counting
            EXPECT_FALSE(Probe->Timer1->Running());
            // The handler is put back first, so that the zero interval is the one reason left for
            // the timer not to run.
            Probe->Timer1->SetOnTimer([](TObject*) { ++TProbeForm::ticks; });
            Probe->Timer1->SetInterval(0);         // no interval: no counting
            EXPECT_FALSE(Probe->Timer1->Running());
            f.Quit();
        });
    EXPECT_EQ(run.Start(), 0);
}
