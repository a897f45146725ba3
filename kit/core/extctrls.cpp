/*
 * Ties the timer and the notification-area icon to the platform layer. Setters store a value and
 * then bring the system's side into line with it, through UpdateTimer for timers and through Add
 * or Remove for the icon. Calls back from the system run their work inside Application->Guard, so
 * Application must exist by the time they arrive.
 */
#include "extctrls.h"

#include "forms.h"
#include "menus.h"
#include "reader.h"
#include "rules.h"
#include "system.h"

namespace kit {

// --- TTimer -----------------------------------------------------------------

TTimer::~TTimer() {
    // The system's callback holds a bare pointer to this object, so counting must stop before the
    // object is gone.
    if (id_) System().StopTimer(id_);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned interval) {
    if (interval == interval_) return;
    interval_ = interval;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

// Stops any running count, then starts a new one if the conditions are met. Properties can
// therefore come in any order: with Interval set to 60000 first, nothing starts until the handler
// arrives.
void TTimer::UpdateTimer() {
    if (id_) {
        System().StopTimer(id_);
        // Cleared at once, so that an early return below leaves Running() false and the old id is
        // not stopped twice.
        id_ = 0;
    }
    if (!enabled_ || interval_ == 0 || !onTimer_) return;
    id_ = System().StartTimer(interval_, [this] {
        Application->Guard([this] {
            // Copy: the handler may replace itself.
            TNotifyEvent handler = onTimer_;
            if (handler) handler(this);
        });
    });
    if (id_ == 0) throw EOutOfResources("Not enough timers available");
}

bool TTimer::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Enabled") {
        SetEnabled(reader.Boolean(value));
    } else if (name == "Interval") {
        int interval = reader.Integer(value);
        // Tested before the conversion, since -1 as a 32-bit unsigned value would be 4294967295
        // milliseconds.
        if (interval < 0) reader.Fail(value, "a timer's interval cannot be negative");
        SetInterval(static_cast<unsigned>(interval));
    } else if (name == "OnTimer") {
        SetOnTimer(reader.Handler(value));
    } else {
        return TComponent::SetProperty(name, value, reader);
    }
    return true;
}

// --- TTrayIcon --------------------------------------------------------------

TTrayIcon::TTrayIcon(TComponent* Owner) : TComponent(Owner) {
    // The icon's own window exists from creation, so that it hears a
    // notification area announce itself even while the icon is hidden.
    tray_ = System().CreateTray(*this);
}

TTrayIcon::~TTrayIcon() {
    if (visible_ && tray_) tray_->Remove();
}

// Falls back from the hint to the title, and to an empty text when there is no Application.
std::string TTrayIcon::Tooltip() const {
    std::string text = !hint_.empty() ? hint_ : Application ? Application->Title : std::string();
    return rules::TruncateUtf8(text, 127);
}

void TTrayIcon::AddIcon() {
    // A missing notification area is not an error: the icon appears when
    // one announces itself.
    if (tray_) tray_->Add(icon_.Image(), Tooltip());
}

void TTrayIcon::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (visible_)
        AddIcon();
    else if (tray_)
        tray_->Remove();
}

bool TTrayIcon::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Icon.Data") {
        try {
            icon_.LoadFromData(reader.Binary(value));
        } catch (const EInvalidGraphic& e) {
            reader.Fail(value, e.what());
        }
    } else if (name == "Visible") {
        // This can add the icon at once, with the picture and hint known so far. Icon.Data and
        // Hint must come earlier in the description to be part of it.
        SetVisible(reader.Boolean(value));
    } else if (name == "Hint") {
        hint_ = reader.String(value);
    } else if (name == "PopupMenu") {
        // The value is captured by copy but the reader by reference, so the callback must run
        // while the reader still exists.
        reader.Reference(value, [this, &reader, value](TComponent* c) {
            auto* menu = dynamic_cast<TPopupMenu*>(c);
            if (!menu) reader.Fail(value, "'" + c->Name() + "' is not a popup menu");
            popupMenu_ = menu;
        });
    } else {
        return TComponent::SetProperty(name, value, reader);
    }
    return true;
}

void TTrayIcon::OnRightButtonUp(platform::Point at) {
    Application->Guard([&] {
        if (popupMenu_) popupMenu_->Popup(at.x, at.y);
    });
}

std::vector<platform::Bitmap> TTrayIcon::IconImages() { return icon_.AllImages(); }

std::vector<platform::MenuEntry> TTrayIcon::MenuEntries() {
    // Declared outside the guarded call, so without a menu the host gets an empty list.
    std::vector<platform::MenuEntry> entries;
    Application->Guard([&] {
        if (popupMenu_) entries = popupMenu_->Entries();
    });
    return entries;
}

void TTrayIcon::OnMenuChoice(int index) {
    Application->Guard([&] {
        if (popupMenu_) popupMenu_->Choose(index);
    });
}

void TTrayIcon::OnTrayCreated() {
    Application->Guard([&] {
        if (visible_) AddIcon();
    });
}

}  // namespace kit
