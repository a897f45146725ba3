#include "controls.h"

#include "forms.h"
#include "rules.h"
#include "system.h"

namespace kit {

// Takes the control off its old form but does not add it to the new one. The destructor passes
// nullptr, so a dying control leaves its form's list.
void TControl::SetParent(TForm* parent) {
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
}

// An inheriting control that has no form yet falls back to its own font_.
const TFont& TControl::Font() const {
    if (parentFont_ && parent_) return parent_->Font();
    return font_;
}

void TControl::Invalidate() {
    if (parent_) parent_->Invalidate();
}

bool TControl::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Left") {
        Left = reader.Integer(value);
    } else if (name == "Top") {
        Top = reader.Integer(value);
    } else if (name == "Width") {
        Width = reader.Integer(value);
    } else if (name == "Height") {
        Height = reader.Integer(value);
    } else if (name == "Visible") {
        Visible = reader.Boolean(value);
    } else if (name == "ParentFont") {
        bool inherit = reader.Boolean(value);
        // The copy must come before the flag changes: once parentFont_ is false, Font() returns
        // font_ itself and the inherited values would be lost.
        if (!inherit && parentFont_) font_ = Font();
        parentFont_ = inherit;
        FontChanged();
    } else if (name.rfind("Font.", 0) == 0) {
        // Giving a font value makes the font the control's own, starting
        // from the one it inherited.
        if (parentFont_) font_ = Font();
        parentFont_ = false;
        // "Font." is five characters long, so "Font.Height" reaches the font as "Height".
        if (!font_.SetProperty(name.substr(5), value, reader)) return false;
        FontChanged();
    } else {
        return TComponent::SetProperty(name, value, reader);
    }
    return true;
}

void TControl::ChangeScale(int m, int d) {
    // Edges are scaled, not sizes, so controls that touch still touch afterwards. With Left 10,
    // Width 20 and 3/2, the right edge 30 becomes 45, Left 15 and Width 30; a neighbour starting
    // at 30 also moves to 45. Both edges are taken before Left and Top are overwritten.
    int right = rules::MulDiv(Left + Width, m, d);
    int bottom = rules::MulDiv(Top + Height, m, d);
    Left = rules::MulDiv(Left, m, d);
    Top = rules::MulDiv(Top, m, d);
    Width = right - Left;
    Height = bottom - Top;
    if (!parentFont_) font_.Height = rules::MulDiv(font_.Height, m, d);
}

void TControl::KeepDesign() { design_ = Design{Left, Top, Width, Height, font_.Height}; }

void TControl::RestoreDesign() {
    if (!design_) return;
    Left = design_->left;
    Top = design_->top;
    Width = design_->width;
    Height = design_->height;
    font_.Height = design_->fontHeight;
}

// --- TLabel -----------------------------------------------------------------

void TLabel::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    AdjustBounds();
    Invalidate();
}

bool TLabel::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Caption") {
        caption_ = reader.String(value);
    } else if (name == "AutoSize") {
        autoSize_ = reader.Boolean(value);
    } else if (name == "Transparent") {
        reader.Boolean(value);  // labels never paint a background of their own
    } else {
        return TControl::SetProperty(name, value, reader);
    }
    return true;
}

void TLabel::ChangeScale(int m, int d) {
    TControl::ChangeScale(m, d);
    // With AutoSize on, the scaled size gives way to a fresh measurement of the text; otherwise
    // the scaled size stands.
    AdjustBounds();
}

void TLabel::AdjustBounds() {
    if (!autoSize_ || Loading()) return;
    // Before the first showing only the height is taken: measuring no text
    // opens the font and gives its line, and loads no glyph.
    measureAtShow_ = Parent() && !Parent()->EverShown();
    platform::Size size = System().MeasureText(measureAtShow_ ? std::string() : caption_, Font().Spec());
    if (!measureAtShow_) Width = size.width;
    Height = size.height;
}

void TLabel::FormShown() {
    if (measureAtShow_) AdjustBounds();
}

void TLabel::Paint(platform::Canvas& canvas, const platform::Rect& clientRect) {
    if (!Visible || caption_.empty()) return;
    // A label's text may run past its form's right edge: it is cut there.
    platform::Rect clip = clientRect;
    // A label of fixed size is also cut at its own box. With Left 200 and Width 100 on a client
    // area 241 wide, the clip ends at 241, not 300.
    if (!autoSize_) clip = {Left, Top, std::min(Left + Width, clip.right), std::min(Top + Height, clip.bottom)};
    canvas.DrawText({Left, Top}, caption_, Font().Spec(), ColorToArgb(Font().Color), clip);
}

// --- TImage -----------------------------------------------------------------

bool TImage::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Picture.Data") {
        try {
            picture_.LoadFromData(reader.Binary(value));
        } catch (const EInvalidGraphic& e) {
            reader.Fail(value, e.what());
        }
    } else if (name == "AutoSize") {
        autoSize_ = reader.Boolean(value);
    } else if (name == "Transparent" || name == "Center" || name == "Stretch" ||
               name == "Proportional") {
        // The picture is an icon: always drawn at its own size with its own
        // transparency, at the top-left corner.
        if (reader.Boolean(value) && name != "Transparent")
            reader.Fail(value, name + " is not supported: icons are drawn at their own size");
    } else {
        return TControl::SetProperty(name, value, reader);
    }
    return true;
}

void TImage::ChangeScale(int m, int d) {
    Left = rules::MulDiv(Left, m, d);
    Top = rules::MulDiv(Top, m, d);
}

void TImage::AdjustBounds() {
    // Without AutoSize, or without a picture, the size given in the description stays.
    if (!autoSize_ || Loading() || picture_.Empty()) return;
    const platform::Bitmap& image = picture_.Image();
    Width = image.width;
    Height = image.height;
}

void TImage::Paint(platform::Canvas& canvas, const platform::Rect&) {
    if (!Visible || picture_.Empty()) return;
    canvas.DrawBitmap({Left, Top}, picture_.Image());
}

}  // namespace kit
