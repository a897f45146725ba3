// Non-visual members: the timer and the notification-area icon.
#pragma once

#include <memory>
#include <string>

#include "classes.h"
#include "graphics.h"
#include "kit/platform/platform.h"

namespace kit {

class TPopupMenu;

// A repeating timer. It counts only while it is enabled, has a non-zero
// interval and has a handler; any change to these restarts the count from
// zero. Starting it when the system has no timer left raises
// EOutOfResources("Not enough timers available").
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* Owner) : TComponent(Owner) {}
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned interval);
    void SetOnTimer(TNotifyEvent handler);

    // True while the system is counting for this timer.
    bool Running() const { return id_ != 0; }

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;

private:
    void UpdateTimer();

    bool enabled_ = true;
    unsigned interval_ = 1000;
    TNotifyEvent onTimer_;
    platform::TimerId id_ = 0;
};

// The program's icon in the notification area. While Visible, the icon is
// shown with the application's title as its tooltip; a right-button release
// opens PopupMenu at the pointer; when a new notification area announces
// itself, the icon is added to it again. A host that draws the menu itself
// reads PopupMenu's entries and reports the one chosen.
class TTrayIcon : public TComponent, private platform::TrayClient {
public:
    explicit TTrayIcon(TComponent* Owner);
    ~TTrayIcon() override;

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }
    const TIcon& Icon() const { return icon_; }
    // The tooltip: the hint when given, otherwise the application's title,
    // at most 127 characters.
    std::string Tooltip() const;

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;

private:
    void OnRightButtonUp(platform::Point at) override;
    void OnTrayCreated() override;
    std::vector<platform::Bitmap> IconImages() override;
    std::vector<platform::MenuEntry> MenuEntries() override;
    void OnMenuChoice(int index) override;
    void AddIcon();

    TIcon icon_;
    std::string hint_;
    bool visible_ = false;
    TPopupMenu* popupMenu_ = nullptr;
    std::unique_ptr<platform::NativeTray> tray_;
};

}  // namespace kit
