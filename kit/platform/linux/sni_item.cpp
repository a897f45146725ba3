// The StatusNotifierItem and its dbusmenu over sd-bus (see sni_item.h).
#include "sni_item.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "dbus_bus.h"

namespace kit::lnx {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long the watcher has to answer the registration before a line says
// so.
constexpr uint32_t kRegisterMs = 5000;

// How many ids (or events) of one group call are looked at, and how many
// property names of one call: far more than a menu of two items needs, few
// enough that a huge call costs nothing.
constexpr std::size_t kMaxGroup = 64;
constexpr std::size_t kMaxNames = 32;

SniItem* Self(void* self) { return static_cast<SniItem*>(self); }

// Reads an `as` of property names, keeping at most kMaxNames.
int ReadNames(sd_bus_message* m, std::vector<std::string>& names) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* name = nullptr;
    while ((r = sd_bus_message_read(m, "s", &name)) > 0)
        if (names.size() < kMaxNames) names.emplace_back(name);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int UnknownId(sd_bus_error* error, int32_t id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item has the id %d", id);
}

}  // namespace

// --- life on the bus ---------------------------------------------------------------

SniItem::SniItem(LinuxPlatform& x, TrayClient& client, std::string id, std::function<void()> onRefused)
    : x_(x), client_(client), id_(std::move(id)), onRefused_(std::move(onRefused)),
      name_(sni::ItemName(getpid())) {}

SniItem::~SniItem() { Hide(); }

void SniItem::Show(sd_bus* bus, const std::string& title, const Bitmap& image) {
    if (bus_ == bus && bus_) {
        if (title != title_) {
            title_ = title;
            sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewTitle", nullptr);
            sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", nullptr);
        }
        SetIcon(image);
        return;
    }
    Hide();
    if (!bus) return;
    title_ = title;
    SetIcon(image);

    static const sd_bus_vtable itemTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", &SniItem::ItemProperty, 0, 0),
        SD_BUS_PROPERTY("Status", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("WindowId", "i", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &SniItem::ItemProperty, 0, 0),
        SD_BUS_PROPERTY("OverlayIconName", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconName", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionMovieName", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "s", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &SniItem::ItemProperty, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", &SniItem::ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("ContextMenu", "ii", "", &SniItem::ContextMenu, 0),
        SD_BUS_METHOD("Activate", "ii", "", &SniItem::Ignored, 0),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", &SniItem::Ignored, 0),
        SD_BUS_METHOD("Scroll", "is", "", &SniItem::Ignored, 0),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
        SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable menuTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", &SniItem::MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", &SniItem::MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &SniItem::MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", &SniItem::MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &SniItem::GetLayout, 0),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &SniItem::GetGroupProperties, 0),
        SD_BUS_METHOD("GetProperty", "is", "v", &SniItem::GetProperty, 0),
        SD_BUS_METHOD("Event", "isvu", "", &SniItem::Event, 0),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &SniItem::EventGroup, 0),
        SD_BUS_METHOD("AboutToShow", "i", "b", &SniItem::AboutToShow, 0),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &SniItem::AboutToShowGroup, 0),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    int r = sd_bus_add_object_vtable(bus, &itemSlot_, kItemPath, kItemInterface, itemTable, this);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, &menuSlot_, kMenuPath, kMenuInterface, menuTable, this);
    // The name goes out after the objects are there, and the registration
    // after the name's answer: a watcher looks at the item as soon as it
    // hears, and tools that list items by name find it by then. Without
    // SD_BUS_NAME_QUEUE a held name is refused outright rather than waited
    // for in the bus's queue.
    bus_ = bus;
    if (r >= 0) r = sd_bus_request_name_async(bus_, &callSlot_, name_.c_str(), 0, &SniItem::OnNameReply, this);
    if (r < 0) {
        std::fprintf(stderr, "%s: cannot put the tray icon on the session bus: %s\n", x_.Program().name.c_str(),
                     std::strerror(-r));
        FreeSlots();
        posts_.Post([this] {
            if (onRefused_) onRefused_();
        });
    }
}

void SniItem::SetIcon(const Bitmap& image) {
    if (imageSet_ && sni::SameImage(image, image_)) return;
    image_ = image;
    imageSet_ = true;
    std::vector<sni::Pixmap> pixmaps = sni::ItemPixmaps(image, client_.IconImages());
    if (pixmaps == pixmaps_) return;
    pixmaps_ = std::move(pixmaps);
    if (bus_) sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIcon", nullptr);
}

void SniItem::Register() {
    if (!bus_ || !nameAnswered_) return;
    registration_.reset();
    // The item is registered by its object path, as libappindicator does,
    // not by the well-known name. GNOME's AppIndicator extension (43) puts a
    // second watch on a registered well-known name, and when that watch
    // first reports the name, it wipes the Id and Menu it has just read from
    // us. If our answer to its GetAll came in first (a quick answer beats
    // the watch's own GetNameOwner), the wipe leaves them empty: its retry
    // then throws "Argument two may not be null" (g_variant_equal on the
    // wiped value), and the extension drops the icon: in a fifth to a half
    // of the starts (the same watch also makes it log a TypeError whenever
    // the item leaves). Given a path, it follows our unique name alone,
    // reads the properties once and shows the icon every time. Every other
    // watcher takes a path as well, keyed by the caller's unique name.
    //
    // A PeerCall (dbus_bus.h): a watcher that has just taken its name and
    // has no such object or method yet is asked again, never taken for one
    // that will not have the item. Nothing waits on the answer (the item
    // is on the bus either way), so one that is slow only gets a line; a
    // refusal that comes late still counts while the item is up.
    registration_ = std::make_unique<PeerCall>(
        x_.Bus(), PeerCall::Target{kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem"},
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kItemPath); }, kRegisterMs,
        PeerCall::Events{[this](sd_bus_message* m, bool late) { OnRegisterReply(m, late); },
                         [this] {
                             std::fprintf(stderr,
                                          "%s: the tray watcher has not answered the icon's registration within "
                                          "%u s; its answer is taken whenever it comes\n",
                                          x_.Program().name.c_str(), kRegisterMs / 1000);
                         }});
    if (int r = registration_->Send(); r < 0) {
        registration_.reset();
        std::fprintf(stderr, "%s: cannot register the tray icon: %s\n", x_.Program().name.c_str(), std::strerror(-r));
    }
}

void SniItem::Hide() {
    if (!bus_) return;
    // The objects go, and the name with them. A watcher keys the item by
    // our unique name (see Register), so it keeps the entry until the
    // connection closes at exit; a host that asks it meanwhile gets "unknown
    // object".
    sd_bus_release_name_async(bus_, nullptr, name_.c_str(), nullptr, nullptr);
    FreeSlots();
}

void SniItem::Drop() { FreeSlots(); }

void SniItem::FreeSlots() {
    itemSlot_ = sd_bus_slot_unref(itemSlot_);
    menuSlot_ = sd_bus_slot_unref(menuSlot_);
    callSlot_ = sd_bus_slot_unref(callSlot_);
    registration_.reset();
    bus_ = nullptr;
    nameAnswered_ = false;
}

int SniItem::OnNameReply(sd_bus_message* m, void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    item.callSlot_ = sd_bus_slot_unref(item.callSlot_);
    // The connection going down: the tray hears of it.
    if (sd_bus_is_open(sd_bus_message_get_bus(m)) <= 0) return 0;
    // Ours (1, 4), a peer's (3), or refused by the bus's policy: the item
    // registers all the same, by its path, which is how watchers know it.
    item.nameAnswered_ = true;
    item.Register();
    return 0;
}

void SniItem::OnRegisterReply(sd_bus_message* m, bool late) {
    registration_.reset();
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        Refused("the watcher will not have it", error);
        return;
    }
    if (late) std::fprintf(stderr, "%s: the tray watcher has registered the icon after all\n", x_.Program().name.c_str());
}

void SniItem::Refused(const char* what, const sd_bus_error* error) {
    std::fprintf(stderr, "%s: tray icon on the session bus: %s%s%s\n", x_.Program().name.c_str(), what, error ? ": " : "",
                 error && error->message ? error->message : error && error->name ? error->name : "");
    // Decided from the loop, outside sd-bus's callback.
    posts_.Post([this] {
        if (onRefused_) onRefused_();
    });
}

// --- org.kde.StatusNotifierItem ------------------------------------------------------

int SniItem::ItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", item.id_.c_str());
    if (p == "Title") return sd_bus_message_append(reply, "s", item.title_.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap" || p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (p == "IconPixmap")
            for (const sni::Pixmap& pixmap : item.pixmaps_) {
                if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
                if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
                if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
                if (r >= 0) r = sd_bus_message_close_container(reply);
            }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    if (p == "ToolTip") {
        // An empty title means no tooltip: every field empty.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_append(reply, "ss", item.title_.c_str(), "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName,
    // IconThemePath: the pixmaps say it all.
    return sd_bus_message_append(reply, "s", "");
}

int SniItem::ContextMenu(sd_bus_message* m, void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    int32_t x = 0, y = 0;
    int r = sd_bus_message_read(m, "ii", &x, &y);
    if (r < 0) return r;
    // Past here the position is summed and squared: hold it to a screen's.
    Point at = sni::ScreenPoint(x, y);
    // The popup runs a loop of its own: it opens once this call is answered.
    // One at a time: calls while it is due or open are answered and
    // dropped, so that a flood of them cannot stack menus inside menus.
    if (!item.menuDue_) {
        item.menuDue_ = true;
        item.posts_.Post([alive = item.posts_.Watch(), &item, at] {
            if (item.bus_) item.client_.OnRightButtonUp(at);
            if (!alive.expired()) item.menuDue_ = false;
        });
    }
    return sd_bus_reply_method_return(m, "");
}

int SniItem::Ignored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// --- com.canonical.dbusmenu --------------------------------------------------------------

int SniItem::MenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void*, sd_bus_error*) {
    std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const std::vector<sni::MenuItem>& SniItem::Items() {
    std::vector<sni::MenuItem> now = sni::MenuItems(client_.MenuEntries());
    if (now != items_ || revision_ == 0) {
        bool told = revision_ != 0;
        items_ = std::move(now);
        ++revision_;
        if (told && bus_) sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
    }
    return items_;
}

int SniItem::AppendProperties(sd_bus_message* reply, const sni::MenuItem* item,
                              const std::vector<std::string>& names) {
    auto wanted = [&](const char* name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (!item) {
        if (r >= 0 && wanted("children-display"))
            r = sd_bus_message_append(reply, "{sv}", "children-display", "s", "submenu");
    } else {
        if (r >= 0 && wanted("type")) r = sd_bus_message_append(reply, "{sv}", "type", "s", "standard");
        if (r >= 0 && wanted("label")) r = sd_bus_message_append(reply, "{sv}", "label", "s", item->label.c_str());
        if (r >= 0 && wanted("enabled")) r = sd_bus_message_append(reply, "{sv}", "enabled", "b", item->enabled);
        if (r >= 0 && wanted("visible")) r = sd_bus_message_append(reply, "{sv}", "visible", "b", 1);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

int SniItem::GetLayout(sd_bus_message* m, void* self, sd_bus_error* error) {
    SniItem& item = *Self(self);
    int32_t parent = 0, depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) r = ReadNames(m, names);
    if (r < 0) return r;
    const std::vector<sni::MenuItem>& items = item.Items();
    const sni::MenuItem* node = nullptr;
    if (parent != 0) {
        int index = sni::EntryIndex(parent, items.size());
        if (index < 0) return UnknownId(error, parent);
        node = &items[static_cast<std::size_t>(index)];
    }

    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(reply, &sd_bus_message_unref);
    if (r >= 0) r = sd_bus_message_append(reply, "u", item.revision_);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "i", parent);
    if (r >= 0) r = AppendProperties(reply, node, names);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
    // Only the root has children; a depth of 0 asks for none.
    if (!node && depth != 0)
        for (const sni::MenuItem& child : items) {
            if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
            if (r >= 0) r = sd_bus_message_append(reply, "i", child.id);
            if (r >= 0) r = AppendProperties(reply, &child, names);
            if (r >= 0) r = sd_bus_message_append(reply, "av", 0);
            if (r >= 0) r = sd_bus_message_close_container(reply);
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int SniItem::GetGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    const void* data = nullptr;
    size_t size = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r >= 0) r = ReadNames(m, names);
    if (r < 0) return r;
    std::vector<int32_t> ids(static_cast<const int32_t*>(data),
                             static_cast<const int32_t*>(data) + std::min(size / sizeof(int32_t), kMaxGroup));
    const std::vector<sni::MenuItem>& items = item.Items();
    // No ids asks for every item. Unknown ids are left out.
    if (ids.empty())
        for (const sni::MenuItem& i : items) ids.push_back(i.id);

    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(reply, &sd_bus_message_unref);
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int32_t id : ids) {
        int index = sni::EntryIndex(id, items.size());
        if (id != 0 && index < 0) continue;
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = AppendProperties(reply, id == 0 ? nullptr : &items[static_cast<std::size_t>(index)], names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int SniItem::GetProperty(sd_bus_message* m, void* self, sd_bus_error* error) {
    SniItem& item = *Self(self);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const std::vector<sni::MenuItem>& items = item.Items();
    int index = sni::EntryIndex(id, items.size());
    if (id != 0 && index < 0) return UnknownId(error, id);
    std::string_view p = name;
    if (id == 0 && p == "children-display") return sd_bus_reply_method_return(m, "v", "s", "submenu");
    if (id != 0) {
        const sni::MenuItem& i = items[static_cast<std::size_t>(index)];
        if (p == "type") return sd_bus_reply_method_return(m, "v", "s", "standard");
        if (p == "label") return sd_bus_reply_method_return(m, "v", "s", i.label.c_str());
        if (p == "enabled") return sd_bus_reply_method_return(m, "v", "b", i.enabled);
        if (p == "visible") return sd_bus_reply_method_return(m, "v", "b", 1);
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property '%s'", id, name);
}

bool SniItem::Clicked(int32_t id, const std::string& event) {
    const std::vector<sni::MenuItem>& items = Items();
    int index = sni::EntryIndex(id, items.size());
    if (id != 0 && index < 0) return false;
    // Only a click chooses; hovering, opening and closing say nothing to
    // the program. The layer ignores a disabled entry.
    if (event == "clicked" && index >= 0) client_.OnMenuChoice(index);
    return true;
}

int SniItem::Event(sd_bus_message* m, void* self, sd_bus_error* error) {
    SniItem& item = *Self(self);
    int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    if (!item.Clicked(id, event)) return UnknownId(error, id);
    return sd_bus_reply_method_return(m, "");
}

int SniItem::EventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    std::vector<int32_t> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    for (std::size_t n = 0; r >= 0 && n < kMaxGroup; ++n) {
        r = sd_bus_message_enter_container(m, 'r', "isvu");
        if (r <= 0) break;
        int32_t id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0) r = sd_bus_message_skip(m, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r >= 0 && !item.Clicked(id, event)) unknown.push_back(id);
    }
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(reply, &sd_bus_message_unref);
    r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int SniItem::AboutToShow(sd_bus_message* m, void* self, sd_bus_error* error) {
    SniItem& item = *Self(self);
    int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    uint32_t before = item.revision_;
    const std::vector<sni::MenuItem>& items = item.Items();
    if (id != 0 && sni::EntryIndex(id, items.size()) < 0) return UnknownId(error, id);
    return sd_bus_reply_method_return(m, "b", item.revision_ != before);
}

int SniItem::AboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error*) {
    SniItem& item = *Self(self);
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r < 0) return r;
    uint32_t before = item.revision_;
    const std::vector<sni::MenuItem>& items = item.Items();
    std::vector<int32_t> updates, unknown;
    std::size_t count = std::min(size / sizeof(int32_t), kMaxGroup);
    for (std::size_t i = 0; i < count; ++i) {
        int32_t id = static_cast<const int32_t*>(data)[i];
        if (id != 0 && sni::EntryIndex(id, items.size()) < 0)
            unknown.push_back(id);
        else if (item.revision_ != before)
            updates.push_back(id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(reply, &sd_bus_message_unref);
    r = sd_bus_message_append_array(reply, 'i', updates.data(), updates.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

}  // namespace kit::lnx
