// Popup menus and their items. The menu is drawn by the system; the layer
// builds it afresh from the items each time it opens, so it always shows the
// current captions and states.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "kit/platform/platform.h"

namespace kit {

class TPopupMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* Owner);
    ~TMenuItem() override;

    // May carry "&" before its key letter.
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }
    bool Enabled = true;
    bool Default = false;
    TNotifyEvent OnClick;

    void Click();

    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;

    // Lets a deferred click find out that the item has gone meanwhile.
    std::weak_ptr<int> Alive() const { return alive_; }

private:
    friend class TPopupMenu;
    TPopupMenu* menu_ = nullptr;
    std::string caption_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* Owner) : TComponent(Owner) {}
    ~TPopupMenu() override;

    const std::vector<TMenuItem*>& Items() const { return items_; }
    // Gives every item without a key letter one (see rules::AssignMenuKeys).
    bool AutoHotkeys = true;

    // Opens the menu with its top-left corner at (X, Y) and returns when it
    // closes. The chosen item's OnClick runs afterwards, from the loop.
    void Popup(int X, int Y);

    // For a menu that someone else draws (a tray host's): the entries as
    // Popup would show them now, key letters given, and the choice of one of
    // them, whose OnClick runs from the loop as after Popup. An index out of
    // range does nothing; so does a disabled item.
    std::vector<platform::MenuEntry> Entries();
    void Choose(int index);

    bool InsertChild(TComponent* child) override;
    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) override;

private:
    friend class TMenuItem;
    static void ClickLater(TMenuItem* item, std::weak_ptr<int> alive);
    std::vector<TMenuItem*> items_;
};

}  // namespace kit
