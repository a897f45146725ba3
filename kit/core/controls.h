// Visual members of a form: labels and pictures. They have no system window
// of their own; the form paints them, in creation order, over its background.
#pragma once

#include <optional>
#include <string>

#include "classes.h"
#include "graphics.h"

namespace kit {

class TForm;

class TControl : public TComponent {
public:
    using TComponent::TComponent;
    ~TControl() override { SetParent(nullptr); }

    bool IsControl() const override { return true; }

    TForm* Parent() const { return parent_; }
    void SetParent(TForm* parent);

    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;

    platform::Rect BoundsRect() const { return {Left, Top, Left + Width, Top + Height}; }

    // The control's font: its own once a Font.* value has been given,
    // otherwise its form's (ParentFont).
    const TFont& Font() const;
    bool ParentFont() const { return parentFont_; }

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;

    // Multiplies every length by m/d (see TForm::ChangeScale).
    virtual void ChangeScale(int m, int d);
    // The layout as the description gave it, kept before the first change
    // of scale and put back before each later one (see TForm::OnDpiChanged).
    void KeepDesign();
    void RestoreDesign();
    // The form's font changed or the control was scaled: recompute what
    // depends on it.
    virtual void FontChanged() {}
    // The form has just been shown for the first time.
    virtual void FormShown() {}
    virtual void Paint(platform::Canvas& canvas, const platform::Rect& clientRect) = 0;

protected:
    void Invalidate();

private:
    TForm* parent_ = nullptr;
    bool parentFont_ = true;
    TFont font_;
    struct Design {
        int left, top, width, height, fontHeight;
    };
    std::optional<Design> design_;
};

class TLabel : public TControl {
public:
    using TControl::TControl;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;
    void ChangeScale(int m, int d) override;
    void FontChanged() override { AdjustBounds(); }
    void Loaded() override { AdjustBounds(); }
    void FormShown() override;
    void Paint(platform::Canvas& canvas, const platform::Rect& clientRect) override;

private:
    // Labels size themselves to their text: left and top stay. On a form
    // not yet shown the font is opened and the height taken at once, but
    // the width waits for the form's first showing: measuring the text
    // loads the font's glyphs, which can wait until the window is on its
    // way to the screen (as painting them does), and a caption changed
    // before then (as FormCreate changes one) is measured only once. An
    // autosized label paints without its width, up to its form's edge.
    void AdjustBounds();

    std::string caption_;
    bool autoSize_ = true;
    bool measureAtShow_ = false;
};

class TImage : public TControl {
public:
    using TControl::TControl;

    const TIcon& Picture() const { return picture_; }

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;
    // Only the position scales: the picture keeps its own size.
    void ChangeScale(int m, int d) override;
    void Loaded() override { AdjustBounds(); }
    void Paint(platform::Canvas& canvas, const platform::Rect& clientRect) override;

private:
    void AdjustBounds();

    TIcon picture_;
    bool autoSize_ = false;
};

}  // namespace kit
