// The form, the application object and the pointer object.
//
// TApplication is the program's frame: it forms the title, creates the forms
// from their descriptions (CreateForm), runs the loop (Run) and ends it
// (Terminate), and shows the errors that escape event handlers. Every call
// the layer makes into program code goes through TApplication::Guard, so an
// error in a handler becomes a message box and the program goes on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "controls.h"
#include "graphics.h"
#include "reader.h"
#include "resources.h"

namespace kit {

using TPoint = platform::Point;

enum class TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poScreenCenter, poDesktopCenter };

class TForm : public TComponent, private platform::WindowClient {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    const std::string& Caption() const { return caption_; }
    TBorderStyle BorderStyle() const { return borderStyle_; }
    TFormStyle FormStyle() const { return formStyle_; }
    TColor Color() const { return color_; }
    const TFont& Font() const { return font_; }
    int Left() const { return left_; }
    int Top() const { return top_; }
    int ClientWidth() const { return clientWidth_; }
    int ClientHeight() const { return clientHeight_; }
    bool Visible() const { return visible_; }
    // Whether the form has been on screen yet: its labels measure their
    // text from then on (TLabel).
    bool EverShown() const { return everShown_; }

    void Show();
    void Hide();
    // A close request: the main form's ends the program.
    void Close();

    // Multiplies every length of the layout by m/d, rounding each.
    void ChangeScale(int m, int d);

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;
    bool InsertChild(TComponent* child) override;

    // Reads the description registered under the class's name in capitals,
    // scales it to the monitor and runs OnCreate. Throws EReadError (and the
    // errors of the members it creates).
    void ReadDescription(const FormTable& table);

    void Invalidate();
    void SetEnabled(bool enabled);

private:
    friend class TControl;
    void RemoveControl(TControl* c);
    void CreateHandle();
    void OnPaint(platform::Canvas& canvas) override;
    void OnCloseRequest() override;
    void OnDpiChanged(int newDpi, std::optional<platform::Rect> proposed) override;

    std::string caption_;
    TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
    TFormStyle formStyle_ = TFormStyle::fsNormal;
    TPosition position_ = TPosition::poDesigned;
    TColor color_ = clBtnFace;
    TFont font_;
    int left_ = 0, top_ = 0, clientWidth_ = 0, clientHeight_ = 0;
    int pixelsPerInch_ = 96;
    // The layout at the resolution the description was made for: every
    // change of resolution scales from it, never from the last scaled one,
    // whose rounding would add up.
    struct Design {
        int pixelsPerInch, clientWidth, clientHeight, fontHeight;
    };
    std::optional<Design> design_;
    void KeepDesign();
    bool visible_ = false;
    bool placed_ = false;
    bool everShown_ = false;
    TNotifyEvent onCreate_;
    std::vector<TControl*> controls_;
    std::unique_ptr<platform::NativeWindow> window_;
};

class TApplication : public TComponent, private platform::LoopClient {
public:
    // `exePath` is the executable's path, from which the title is formed.
    explicit TApplication(const std::string& exePath);
    ~TApplication() override;

    std::string Title;
    bool MainFormOnTaskBar = false;
    TIcon Icon;

    void Initialize() {}

    // Creates a form from its description and, if it is the first, makes it
    // the main form. `ref` points to the form while its description is read;
    // if creation fails, the half-built form is destroyed, `ref` cleared and
    // the error passed on.
    template <class T>
    void CreateForm(T*& ref) {
        FormTable table = T::Published();
        T* form = new T(this);
        ref = form;
        try {
            form->ReadDescription(table);
        } catch (...) {
            delete form;
            ref = nullptr;
            throw;
        }
        if (!mainForm_) mainForm_ = form;
    }

    TForm* MainForm() const { return mainForm_; }
    // Shows the main form and runs the loop until Terminate; then destroys
    // the forms.
    void Run();
    // Asks the loop to end once the current handler has returned.
    void Terminate();

    // Runs program code, turning an escaping error into the error box.
    template <class F>
    void Guard(F&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    void ShowException(const std::exception& e);

private:
    void OnSessionEnd() override;
    void OnSessionEndNow() override;

    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

class TMouse {
public:
    // Where the pointer is; (0, 0) when the system refuses to tell.
    TPoint CursorPos() const;
};

extern TApplication* Application;
extern TMouse* Mouse;

// Asks the system to put the pointer at (X, Y), as user input.
void SetCursorPos(int X, int Y);

}  // namespace kit
