// Popup menus with TrackPopupMenu, which runs its own modal loop (timers
// keep firing through it) and returns the chosen command. The documented
// ritual for a menu opened from the notification area: make the owner the
// foreground window first, or the menu does not close when the user clicks
// elsewhere; post it a harmless message afterwards, or the next opening can
// vanish at once. The system draws the menu in its own menu font, so the
// layer's font is not used here; the default entry is the system's bold one.
#include "win32_platform.h"

namespace kit::win32 {

int Win32Platform::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& /*font*/) {
    // One menu at a time: a click on the icon while its menu is open
    // arrives from inside the menu's own loop.
    if (entries.empty() || !appWindow_ || quitting_ || inMenu_) return -1;
    HMENU menu = CreatePopupMenu();
    if (!menu) return -1;
    struct Destroy {
        HMENU menu;
        ~Destroy() { DestroyMenu(menu); }
    } destroy{menu};

    // Command ids are the entry's index plus one: TrackPopupMenu returns 0
    // for "nothing chosen".
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        std::wstring text = Wide(MenuItemText(entry.caption, entry.keyIndex));
        UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
        if (!AppendMenuW(menu, flags, i + 1, text.c_str())) return -1;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].isDefault) {
            SetMenuDefaultItem(menu, static_cast<UINT>(i + 1), FALSE);
            break;
        }

    SetForegroundWindow(appWindow_);
    inMenu_ = true;
    BOOL chosen = TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                 appWindow_, nullptr);
    inMenu_ = false;
    PostMessageW(appWindow_, WM_NULL, 0, 0);
    if (chosen <= 0 || static_cast<std::size_t>(chosen) > entries.size()) return -1;
    return chosen - 1;
}

}  // namespace kit::win32
