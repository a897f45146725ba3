/*
 * Links popup menus with their items, turns the items into entries for the platform to draw, and
 * brings a choice back to the chosen item's OnClick. There are two ways in: Popup waits while the
 * platform shows the menu, and Choose takes an index into the current items. Both end in
 * ClickLater, which posts the click to the loop with a weak token that tells whether the item
 * still exists.
 */
#include "menus.h"

#include <algorithm>

#include "forms.h"
#include "reader.h"
#include "rules.h"
#include "system.h"

namespace kit {

TMenuItem::TMenuItem(TComponent* Owner) : TComponent(Owner) {}

// Menu and item hold plain pointers to each other, so whichever goes first unlinks itself. Here
// the item leaves the menu's list; the menu's destructor clears menu_, and this step is then
// skipped.
TMenuItem::~TMenuItem() {
    if (menu_) {
        auto& items = menu_->items_;
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
    }
}

void TMenuItem::Click() {
    if (Enabled && OnClick) OnClick(this);
}

bool TMenuItem::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Caption") {
        caption_ = reader.String(value);
    } else if (name == "Enabled") {
        Enabled = reader.Boolean(value);
    } else if (name == "Default") {
        Default = reader.Boolean(value);
    } else if (name == "OnClick") {
        OnClick = reader.Handler(value);
    } else {
        return TComponent::SetProperty(name, value, reader);
    }
    return true;
}

TPopupMenu::~TPopupMenu() {
    for (TMenuItem* item : items_) item->menu_ = nullptr;
}

// Returning false makes the reader report that the menu cannot hold the child. The list does not
// own its items.
bool TPopupMenu::InsertChild(TComponent* child) {
    auto* item = dynamic_cast<TMenuItem*>(child);
    if (!item) return false;
    item->menu_ = this;
    items_.push_back(item);
    return true;
}

bool TPopupMenu::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "AutoHotkeys") {
        AutoHotkeys = reader.Enum<bool>(value, {{"maAutomatic", true}, {"maManual", false}});
        return true;
    }
    return TComponent::SetProperty(name, value, reader);
}

std::vector<platform::MenuEntry> TPopupMenu::Entries() {
    if (AutoHotkeys) {
        std::vector<std::string> captions;
        for (TMenuItem* item : items_) captions.push_back(item->Caption());
        captions = rules::AssignMenuKeys(captions);
        // The keys are written back into the items, so the next call finds them marked and keeps
        // the same letters.
        for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->SetCaption(captions[i]);
    }
    std::vector<platform::MenuEntry> entries;
    for (TMenuItem* item : items_) {
        rules::PlainCaption plain = rules::StripKeyMarker(item->Caption());
        entries.push_back({plain.text, plain.keyIndex, item->Default, item->Enabled});
    }
    return entries;
}

void TPopupMenu::Popup(int X, int Y) {
    if (items_.empty()) return;
    std::vector<platform::MenuEntry> entries = Entries();
    // Menus are drawn in the font of the form that owns them, at the
    // system's resolution.
    TFont font;
    if (auto* form = dynamic_cast<TForm*>(Owner())) font = form->Font();
    platform::FontSpec spec = font.Spec();

    // Items could in principle go while the menu is open; keep a way to tell.
    std::vector<std::pair<TMenuItem*, std::weak_ptr<int>>> shown;
    for (TMenuItem* item : items_) shown.emplace_back(item, item->Alive());
    int chosen = System().PopupMenu(entries, {X, Y}, spec);
    // Checked against the snapshot, as items_ may have changed while the menu was open. An index
    // outside it, negative ones included, ends here without a click.
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= shown.size()) return;
    ClickLater(shown[static_cast<std::size_t>(chosen)].first, shown[static_cast<std::size_t>(chosen)].second);
}

void TPopupMenu::Choose(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
    TMenuItem* item = items_[static_cast<std::size_t>(index)];
    ClickLater(item, item->Alive());
}

void TPopupMenu::ClickLater(TMenuItem* item, std::weak_ptr<int> alive) {
    // The command runs once the menu has closed, from the loop.
    System().Post([alive, item] {
        // The raw pointer may dangle by now, so the token is tested before the item is touched.
        if (alive.expired()) return;
        Application->Guard([item] { item->Click(); });
    });
}

}  // namespace kit
