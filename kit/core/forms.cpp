#include "forms.h"

#include <algorithm>
#include <cstdio>

#include "rules.h"
#include "system.h"

namespace kit {

TApplication* Application = nullptr;
TMouse* Mouse = nullptr;

// --- TForm ------------------------------------------------------------------

TForm::TForm(TComponent* Owner) : TComponent(Owner) {}

TForm::~TForm() {
    // The system window goes first, then the members.
    window_.reset();
    // Called here rather than left to the base destructor, because controls_ and the other members
    // still exist at this point and would be gone by then.
    DestroyComponents();
}

// Removes every entry equal to c, keeps the order of the rest and does nothing if c is absent. The
// control itself is not deleted.
void TForm::RemoveControl(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

bool TForm::InsertChild(TComponent* child) {
    if (auto* control = dynamic_cast<TControl*>(child)) {
        control->SetParent(this);
        // The list holds plain pointers and its order is the painting order: OnPaint walks it from
        // the front, so a later control is drawn over an earlier one.
        controls_.push_back(control);
    }
    // Non-visual members simply belong to the form.
    return true;
}

bool TForm::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    using BS = TBorderStyle;
    if (name == "Left") {
        left_ = reader.Integer(value);
    } else if (name == "Top") {
        top_ = reader.Integer(value);
    } else if (name == "ClientWidth") {
        clientWidth_ = reader.Integer(value);
        // The limit applies to the number as written, before any scaling to the monitor.
        if (clientWidth_ < 0 || clientWidth_ > 32767) reader.Fail(value, "width out of range");
    } else if (name == "ClientHeight") {
        clientHeight_ = reader.Integer(value);
        if (clientHeight_ < 0 || clientHeight_ > 32767) reader.Fail(value, "height out of range");
    } else if (name == "Caption") {
        caption_ = reader.String(value);
    } else if (name == "Color") {
        color_ = ReadColor(value, reader);
    } else if (name == "BorderStyle") {
        borderStyle_ = reader.Enum<BS>(value, {{"bsNone", BS::bsNone},
                                               {"bsSingle", BS::bsSingle},
                                               {"bsSizeable", BS::bsSizeable},
                                               {"bsDialog", BS::bsDialog},
                                               {"bsToolWindow", BS::bsToolWindow},
                                               {"bsSizeToolWin", BS::bsSizeToolWin}});
    } else if (name == "FormStyle") {
        formStyle_ = reader.Enum<TFormStyle>(
            value, {{"fsNormal", TFormStyle::fsNormal}, {"fsStayOnTop", TFormStyle::fsStayOnTop}});
    } else if (name == "Position") {
        position_ = reader.Enum<TPosition>(value, {{"poDesigned", TPosition::poDesigned},
                                                   {"poScreenCenter", TPosition::poScreenCenter},
                                                   {"poDesktopCenter", TPosition::poDesktopCenter}});
    } else if (name == "PixelsPerInch") {
        pixelsPerInch_ = reader.Integer(value);
        // This number becomes the divisor in ChangeScale, so zero must not get through.
        if (pixelsPerInch_ < 24 || pixelsPerInch_ > 960) reader.Fail(value, "resolution out of range");
    } else if (name == "TextHeight") {
        reader.Integer(value);  // recorded by the designer; the layout does not depend on it
    } else if (name == "OnCreate") {
        onCreate_ = reader.Handler(value);
    } else if (name.rfind("Font.", 0) == 0) {
        // The prefix is five characters long: "Font.Height" reaches the font as "Height". A name
        // the font does not know makes the whole property unknown.
        if (!font_.SetProperty(name.substr(5), value, reader)) return false;
        // Only controls inserted so far are in the list, so a font read before the children
        // notifies none.
        for (TControl* c : controls_) c->FontChanged();
    } else {
        return TComponent::SetProperty(name, value, reader);
    }
    return true;
}

void TForm::ReadDescription(const FormTable& table) {
    std::string resource = table.className;
    std::transform(resource.begin(), resource.end(), resource.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto data = FindResource(resource);
    if (!data) throw EReadError("no window description for " + table.className);
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());

    DescriptionReader reader(*this, table);
    reader.Read(ParseDescription(text));

    // The layout was made at the design resolution; scale it to the monitor
    // the window will stand on.
    platform::Rect bounds{left_, top_, left_ + clientWidth_, top_ + clientHeight_};
    int dpi = System().ScreenNear(bounds).dpi;
    KeepDesign();
    if (dpi > 0 && dpi != pixelsPerInch_) {
        ChangeScale(dpi, pixelsPerInch_);
        pixelsPerInch_ = dpi;
    }

    if (onCreate_) Application->Guard([&] { onCreate_(this); });
    CreateHandle();
}

// Position is left alone, as it is a place on the screen and not a length of the layout. The sign
// of the font height survives: -11 scaled by 192/96 gives -22. Callers must store the new
// resolution in pixelsPerInch_ themselves, after this call, or the next change would scale from
// the wrong base.
void TForm::ChangeScale(int m, int d) {
    clientWidth_ = rules::MulDiv(clientWidth_, m, d);
    clientHeight_ = rules::MulDiv(clientHeight_, m, d);
    font_.Height = rules::MulDiv(font_.Height, m, d);
    for (TControl* c : controls_) c->ChangeScale(m, d);
    Invalidate();
}

void TForm::CreateHandle() {
    platform::WindowSpec spec;
    spec.title = caption_;
    spec.bounds = {left_, top_, left_ + clientWidth_, top_ + clientHeight_};
    spec.borderless = borderStyle_ == TBorderStyle::bsNone;
    spec.stayOnTop = formStyle_ == TFormStyle::fsStayOnTop;
    spec.taskbarButton = Application ? Application->MainFormOnTaskBar : true;
    spec.background = ColorToArgb(color_);
    if (Application) spec.icons = Application->Icon.AllImages();
    window_ = System().CreateWindow(spec, *this);
}

void TForm::Show() {
    if (!window_) CreateHandle();
    if (!placed_) {
        // Placement happens once, at the first showing.
        placed_ = true;
        if (position_ != TPosition::poDesigned) {
            platform::Rect here{left_, top_, left_ + clientWidth_, top_ + clientHeight_};
            platform::ScreenInfo screen = System().ScreenNear(here);
            const platform::Rect& area =
                position_ == TPosition::poScreenCenter ? screen.workArea : screen.monitor;
            platform::Point at = rules::CentreIn(area, clientWidth_, clientHeight_);
            left_ = at.x;
            top_ = at.y;
        }
        window_->SetBounds({left_, top_, left_ + clientWidth_, top_ + clientHeight_});
    }
    visible_ = true;
    window_->Show(Application && Application->MainForm() == this ? System().StartupShowMode()
                                                                   : platform::ShowMode::Normal);
    if (!everShown_) {
        // The window is on its way to the screen: what waited for the first
        // showing is done while the display server maps it.
        everShown_ = true;
        for (TControl* c : controls_) c->FormShown();
    }
}

void TForm::Hide() {
    visible_ = false;
    if (window_) window_->Hide();
}

// While the first form is still being read MainForm() is null, so a Close from its OnCreate only
// hides it.
void TForm::Close() {
    // No close handler: closing the main form ends the program, closing
    // another only hides it.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else
        Hide();
}

void TForm::Invalidate() {
    if (window_) window_->Invalidate();
}

void TForm::SetEnabled(bool enabled) {
    // Without a window the request is dropped, not remembered for later.
    if (window_) window_->SetEnabled(enabled);
}

void TForm::OnPaint(platform::Canvas& canvas) {
    platform::Rect client{0, 0, clientWidth_, clientHeight_};
    canvas.FillRect(client, ColorToArgb(color_));
    for (TControl* c : controls_) c->Paint(canvas, client);
}

void TForm::OnCloseRequest() {
    Application->Guard([&] { Close(); });
}

void TForm::KeepDesign() {
    design_ = Design{pixelsPerInch_, clientWidth_, clientHeight_, font_.Height};
    for (TControl* c : controls_) c->KeepDesign();
}

void TForm::OnDpiChanged(int newDpi, std::optional<platform::Rect> proposed) {
    if (newDpi <= 0 || newDpi == pixelsPerInch_) return;
    // Scaled from the description's own layout: after any number of
    // changes the form is laid out as one made at the new resolution.
    if (design_) {
        clientWidth_ = design_->clientWidth;
        clientHeight_ = design_->clientHeight;
        font_.Height = design_->fontHeight;
        for (TControl* c : controls_) c->RestoreDesign();
        pixelsPerInch_ = design_->pixelsPerInch;
    }
    ChangeScale(newDpi, pixelsPerInch_);
    pixelsPerInch_ = newDpi;
    if (proposed) {
        left_ = proposed->left;
        top_ = proposed->top;
    }
    if (window_) window_->SetBounds({left_, top_, left_ + clientWidth_, top_ + clientHeight_});
}

// --- TApplication -----------------------------------------------------------

TApplication::TApplication(const std::string& exePath)
    : TComponent(nullptr), Title(rules::TitleFromExecutable(exePath)) {
    if (auto icon = FindResource("MAINICON")) {
        try {
            Icon.LoadFromData(Bytes::CompiledIn(*icon));
        } catch (const EInvalidGraphic&) {
            // A program without a usable icon still runs, with a blank one.
        }
    }
}

TApplication::~TApplication() {
    mainForm_ = nullptr;
    DestroyComponents();
}

void TApplication::Run() {
    // Guarded, so an error while showing is reported and the loop still starts. If an OnCreate
    // handler has already called Terminate, nothing is shown.
    if (mainForm_ && !terminated_) Guard([&] { mainForm_->Show(); });
    // Tested again because showing the form may itself have ended the program.
    if (!terminated_) System().RunLoop(*this);
    // The loop is over: the forms go, and with them every member.
    mainForm_ = nullptr;
    DestroyComponents();
}

void TApplication::Terminate() {
    // The flag covers a call made before the loop runs, which Run checks; Quit addresses the loop
    // itself.
    terminated_ = true;
    System().Quit();
}

void TApplication::ShowException(const std::exception& e) {
    // The program's windows take no input while the box is up.
    std::vector<TForm*> forms;
    for (TComponent* c : Components())
        if (auto* f = dynamic_cast<TForm*>(c)) forms.push_back(f);
    for (TForm* f : forms) f->SetEnabled(false);
    System().ErrorBox(Title, rules::ErrorBoxText(e.what()));
    for (TForm* f : forms) f->SetEnabled(true);
}

void TApplication::OnSessionEnd() {
    // The session is going away: end now, in order, with exit code 0.
    Terminate();
}

void TApplication::OnSessionEndNow() {
    // The process may not outlive this call: the shutdown that would follow
    // the loop happens here (the form's window, its members, the tray icon
    // last), and Run finds nothing left to destroy.
    Terminate();
    mainForm_ = nullptr;
    DestroyComponents();
}

// --- TMouse -----------------------------------------------------------------

TPoint TMouse::CursorPos() const {
    TPoint p;
    if (!System().ReadPointer(p)) return TPoint{0, 0};
    return p;
}

void SetCursorPos(int X, int Y) { System().MovePointer({X, Y}); }

}  // namespace kit
