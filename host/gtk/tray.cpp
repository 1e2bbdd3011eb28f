// The tray icon. With a session bus, the icon is a StatusNotifierItem with a
// com.canonical.dbusmenu menu, registered with every StatusNotifierWatcher that
// appears on the bus; while no watcher has it (desktops with only an XEmbed
// tray, a panel not started yet or gone), GTK's status icon stands in with the
// same image, tooltip, clicks and menu.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <map>

#include "host/gtk/gtk_backend.hpp"
#include "host/gtk/gtk_internal.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace perlo::host::gtk {

namespace {

// Reports one click on the given button as a Down event followed by an Up event. The item's
// Activate-style methods arrive as a single call with no separate press and release, so both
// states are sent together.
void emit_click(const TrayConfig& cfg, MouseButton button) {
    if (!cfg.on_event) return;
    for (ButtonState st : {ButtonState::Down, ButtonState::Up}) {
        TrayEvent ev;
        ev.kind = TrayEventKind::Click;
        ev.button = button;
        ev.state = st;
        cfg.on_event(ev);
    }
}

// ---------------------------------------------------------------------------
// StatusNotifierItem

const char* const kItemPath = "/StatusNotifierItem";
// The object path of the dbusmenu object; the item's Menu property returns this path.
const char* const kMenuPath = "/MenuBar";
// The well-known bus name of the watcher. It is both queried and watched by this name, and the
// same string is used as the interface name in the RegisterStatusNotifierItem call.
const char* const kWatcher = "org.kde.StatusNotifierWatcher";

// The introspection data that start() parses. Only the first interface of each node is registered,
// and its methods and properties are answered by item_call and item_property.
const char* const kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg type="s" direction="in"/></method>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
 </interface>
</node>)XML";

const char* const kMenuXml = R"XML(<node>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
   <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
  </method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
  </method>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
</node>)XML";

// The icon as the item carries it: ARGB in network byte order.
GVariant* pixmap_variant(const Image& im) {
    // Builds a list that holds at most one pixmap. When the image has no pixels, or its rgba
    // buffer is shorter than width*height*4 bytes, the list is empty.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The pixel count is computed in size_t, so that width times height cannot overflow the
    // narrower type of the fields.
    size_t n = size_t{im.width} * im.height;
    if (n > 0 && im.rgba.size() >= n * 4) {
        std::vector<uint8_t> argb(n * 4);
        // Each RGBA pixel is reordered into ARGB. For example, the bytes 10,20,30,255 become
        // 255,10,20,30.
        for (size_t i = 0; i < n; ++i) {
            argb[i * 4] = im.rgba[i * 4 + 3];
            argb[i * 4 + 1] = im.rgba[i * 4];
            argb[i * 4 + 2] = im.rgba[i * 4 + 1];
            argb[i * 4 + 3] = im.rgba[i * 4 + 2];
        }
        // The variant is built from the vector's contents before the vector goes out of scope.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<int>(im.width), static_cast<int>(im.height), bytes);
    }
    return g_variant_builder_end(&list);
}

// An empty a(iiay) list, used wherever a pixmap property has no image.
GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// ---------------------------------------------------------------------------
// GTK's status icon

class StatusTray final : public BackendTray {
public:
    // Builds the icon and its menu at once from the config. Separators are plain items, Check
    // entries start with their configured mark, and every non-separator entry remembers its id for
    // on_item.
    explicit StatusTray(const TrayConfig& cfg) : cfg_(cfg) {
        icon_ = gtk_status_icon_new();
        if (GdkPixbuf* p = pixbuf_of(cfg.icon)) {
            gtk_status_icon_set_from_pixbuf(icon_, p);
            g_object_unref(p);
        }
        gtk_status_icon_set_tooltip_text(icon_, cfg.tooltip.c_str());
        menu_ = gtk_menu_new();
        // Sinks the floating reference, so that the tray owns the menu until the destructor
        // releases it.
        g_object_ref_sink(menu_);
        for (const TrayMenuItem& it : cfg.menu) {
            GtkWidget* w;
            if (it.kind == TrayMenuItem::Kind::Separator) {
                w = gtk_separator_menu_item_new();
            } else if (it.kind == TrayMenuItem::Kind::Check) {
                w = gtk_check_menu_item_new_with_label(it.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
                // Keeps the check widget by its id so that set_checked can find it. If two check
                // entries share an id, the later one wins.
                checks_[it.id] = w;
            } else {
                w = gtk_menu_item_new_with_label(it.text.c_str());
            }
            gtk_widget_set_sensitive(w, it.enabled);
            if (it.kind != TrayMenuItem::Kind::Separator) {
                // The id string lives on the widget and is freed with g_free when the widget is
                // finalized.
                g_object_set_data_full(G_OBJECT(w), "perlo-id", g_strdup(it.id.c_str()), g_free);
                g_signal_connect(w, "activate", G_CALLBACK(on_item), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
        }
        gtk_widget_show_all(menu_);
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    ~StatusTray() override {
        // Handlers on the icon are disconnected first, so that no callback can reach this object
        // while it is being torn down.
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        // Destroys the menu's widgets, then drops the reference taken by the ref-sink in the
        // constructor.
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    Result<void> set_icon(const Image& im) override {
        GdkPixbuf* p = pixbuf_of(im);
        // The image is rejected if it cannot be turned into a pixbuf, and the icon is then left as
        // it was.
        if (!p) return err("invalid tray image");
        gtk_status_icon_set_from_pixbuf(icon_, p);
        g_object_unref(p);
        return {};
    }
    Result<void> set_tooltip(const std::string& text) override {
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
        return {};
    }
    Result<void> set_checked(const std::string& id, bool checked) override {
        auto it = checks_.find(id);
        if (it == checks_.end()) return err("no check item " + id);
        // Setting the mark from code makes GTK emit the item's activate signal. The flag stops
        // on_item from reporting that change as the user's choice.
        setting_ = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
        setting_ = false;
        return {};
    }

private:
    static void on_item(GtkMenuItem* item, gpointer self_p) {
        auto* self = static_cast<StatusTray*>(self_p);
        // Ignores activations that set_checked causes, so that only choices made in the menu reach
        // on_menu.
        if (self->setting_) return;
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "perlo-id"));
        if (id && self->cfg_.on_menu) self->cfg_.on_menu(id);
    }
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self_p) {
        auto* self = static_cast<StatusTray*>(self_p);
        TrayEvent ev;
        // A second press within the double-click time is reported as DoubleClick with state Down.
        // Every other event is reported as Click.
        ev.kind = e->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
        // Button 1 maps to Left and button 3 to Right. Any other button number, including 2, maps
        // to Middle.
        ev.button = e->button == 1 ? MouseButton::Left : e->button == 3 ? MouseButton::Right : MouseButton::Middle;
        ev.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
        if (self->cfg_.on_event) self->cfg_.on_event(ev);
        // With menu_on_left_click set, the menu opens when the left button is released rather than
        // when it is pressed.
        if (e->type == GDK_BUTTON_RELEASE && e->button == 1 && self->cfg_.menu_on_left_click) self->popup();
        // Returning FALSE leaves the event unhandled, so GTK's own processing of the press still
        // runs.
        return FALSE;
    }
    static void on_popup(GtkStatusIcon*, guint, guint, gpointer self_p) { static_cast<StatusTray*>(self_p)->popup(); }
    void popup() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }

    // A copy of the config. The callbacks here are the ones this tray reports to.
    TrayConfig cfg_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    // Maps the id of each check entry to its widget, for set_checked.
    std::map<std::string, GtkWidget*> checks_;
    // True only while set_checked is changing a mark; on_item reads it.
    bool setting_ = false;
};

// Asks the bus daemon whether anyone owns the watcher name, waiting at most 2 seconds. A failed or
// timed-out call counts as no watcher.
bool watcher_present(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

class SniTray final : public BackendTray {
public:
    // Takes its own reference to the bus, which the destructor drops. Nothing is put on the bus
    // until start() is called.
    SniTray(GDBusConnection* bus, const TrayConfig& cfg, std::string id, std::string title)
        : bus_(bus), cfg_(cfg), id_(std::move(id)), title_(std::move(title)) {
        g_object_ref(bus_);
        tooltip_ = cfg.tooltip;
        icon_ = cfg.icon;
        // dbusmenu ids: 0 is the root, entries count from 1 in menu order.
        for (const TrayMenuItem& it : cfg.menu) items_.push_back(it);
    }

    ~SniTray() override {
        // Pending RegisterStatusNotifierItem calls are cancelled before anything is freed. Their
        // callback then sees G_IO_ERROR_CANCELLED and does not touch this object.
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        // Stops the watch, so that neither watcher_up nor watcher_down can run after destruction.
        if (watch_) g_bus_unwatch_name(watch_);
        if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
        if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
        // The name is released without waiting for a reply. It is set only once start() has run.
        if (!name_.empty())
            g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                   -1, nullptr, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // Registers the item in a fixed order: own a unique bus name, export the item object, export
    // the menu object, then follow the watcher. An error in any of the first three steps is
    // returned, and make_tray then uses a StatusTray alone.
    Result<void> start() {
        static int serial = 0;
        // The serial is shared by all trays in the process. For example, the first tray of process
        // 4242 is named org.kde.StatusNotifierItem-4242-1, and a second tray gets -2.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        // Only a failed call is treated as an error here. The reply code inside r is not examined.
        if (!r) return fail(e);
        g_variant_unref(r);
        // The vtables are static because GDBus keeps the pointer for as long as the object stays
        // registered.
        static const GDBusInterfaceVTable item_vt = {&SniTray::item_call, &SniTray::item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vt = {&SniTray::menu_call, &SniTray::menu_property, nullptr, {}};
        GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
        item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, item_info->interfaces[0], &item_vt, this,
                                                      nullptr, &e);
        // The menu object is registered only if the item object was. Either failure leaves its
        // error in e for fail().
        if (item_reg_)
            menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info->interfaces[0], &menu_vt, this,
                                                          nullptr, &e);
        // The parsed node data is released after registration; the registrations take their own
        // references to the interface info.
        g_dbus_node_info_unref(item_info);
        g_dbus_node_info_unref(menu_info);
        if (!item_reg_ || !menu_reg_) return fail(e);
        // The item stands on the bus from now on; a tray host shows it once a
        // watcher knows it. Until one does (a panel that starts after the
        // program, or one that has gone away), GTK's status icon stands in.
        // The watch reports the watcher's owner when it is there, and every
        // later appearance and disappearance: each new watcher gets the item,
        // and the stand-in goes while the item is registered.
        if (!watcher_present(bus_)) show_fallback();
        // The flags value NONE means the watch never starts the watcher; it only reports
        // appearances and vanishings. Both callbacks receive this object as their data.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::watcher_up,
                                                &SniTray::watcher_down, this, nullptr);
        return {};
    }

    Result<void> set_icon(const Image& im) override {
        if (fallback_)
            if (auto r = fallback_->set_icon(im); !r) return r;
        icon_ = im;
        // NewIcon carries no arguments. The host reads IconPixmap again, and that property is
        // built from icon_.
        signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
        return {};
    }
    Result<void> set_tooltip(const std::string& text) override {
        tooltip_ = text;
        signal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
        if (fallback_) return fallback_->set_tooltip(text);
        return {};
    }
    Result<void> set_checked(const std::string& id, bool checked) override {
        // Only the first entry that has this id and is a Check entry changes. Its dbusmenu id is
        // its index plus 1.
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].id != id || items_[i].kind != TrayMenuItem::Kind::Check) continue;
            items_[i].checked = checked;
            // The host learns the new toggle-state from the ItemsPropertiesUpdated signal that
            // announce sends.
            announce(static_cast<int>(i + 1));
            if (fallback_) return fallback_->set_checked(id, checked);
            return {};
        }
        return err("no check item " + id);
    }

private:
    // Turns a GError into an error result and clears the error. A null error gets a generic
    // message instead.
    static Result<void> fail(GError*& e) {
        std::string text = e ? e->message : "the tray icon could not be registered";
        g_clear_error(&e);
        return err(text);
    }

    // GTK's status icon with the item's present image, tooltip and menu.
    void show_fallback() {
        if (fallback_) return;
        TrayConfig now = cfg_;
        now.icon = icon_;
        now.tooltip = tooltip_;
        now.menu = items_;
        fallback_ = std::make_unique<StatusTray>(now);
    }

    // Runs when a watcher owns the name, both at watch start and on each later appearance. The
    // owner is remembered, and the item's bus name is sent to that owner with a 5-second timeout.
    static void watcher_up(GDBusConnection*, const gchar*, const gchar* owner, gpointer self_p) {
        auto* self = static_cast<SniTray*>(self_p);
        self->watcher_owner_ = owner;
        g_dbus_connection_call(self->bus_, owner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                               self->cancel_, &SniTray::registered, self);
    }

    // Completes the registration call that watcher_up started.
    static void registered(GObject* bus, GAsyncResult* res, gpointer self_p) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &e);
        if (!r) {
            // A cancelled call belongs to a tray that is gone. Otherwise the
            // watcher did not take the item: the stand-in shows the icon.
            const bool gone = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&e);
            if (!gone) static_cast<SniTray*>(self_p)->show_fallback();
            return;
        }
        g_variant_unref(r);
        auto* self = static_cast<SniTray*>(self_p);
        // Registered with the watcher that is there now: the stand-in goes.
        if (!self->watcher_owner_.empty()) self->fallback_.reset();
    }

    static void watcher_down(GDBusConnection*, const gchar*, gpointer self_p) {
        auto* self = static_cast<SniTray*>(self_p);
        self->watcher_owner_.clear();
        self->show_fallback();
    }

    void signal(const char* path, const char* iface, const char* name, GVariant* args) {
        // A null destination broadcasts the signal. A floating args variant is consumed by the
        // call.
        g_dbus_connection_emit_signal(bus_, nullptr, path, iface, name, args, nullptr);
    }

    // Builds the properties of one menu id, which the caller must have checked with valid(). Id 0
    // is the root, which only declares that it has a submenu. Separators carry only their type.
    GVariant* item_props(int id) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
            return g_variant_builder_end(&b);
        }
        const TrayMenuItem& it = items_[static_cast<size_t>(id - 1)];
        if (it.kind == TrayMenuItem::Kind::Separator) {
            g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
            return g_variant_builder_end(&b);
        }
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(it.text.c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(it.enabled));
        if (it.kind == TrayMenuItem::Kind::Check) {
            g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            // The dbusmenu toggle-state is 1 when the entry is checked and 0 when it is not.
            g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(it.checked ? 1 : 0));
        }
        return g_variant_builder_end(&b);
    }

    // Builds a layout node for id. Only the root has children, and a depth of 0 leaves them out.
    // Example: id 0 with depth -1 lists every entry, and each child is built with depth -2, which
    // does not recurse because children are never id 0.
    GVariant* layout(int id, int depth) {
        GVariantBuilder kids;
        g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0)
            for (size_t i = 0; i < items_.size(); ++i)
                g_variant_builder_add(&kids, "v", layout(static_cast<int>(i + 1), depth - 1));
        return g_variant_new("(i@a{sv}av)", id, item_props(id), &kids);
    }

    // Valid ids run from 0 to the number of entries. With 3 entries, ids 0 to 3 are accepted.
    bool valid(int id) const { return id >= 0 && static_cast<size_t>(id) <= items_.size(); }

    // Sends the current properties of one id as updated, with an empty list of removed properties.
    void announce(int id) {
        GVariantBuilder upd;
        g_variant_builder_init(&upd, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&upd, "(i@a{sv})", id, item_props(id));
        GVariantBuilder rem;
        g_variant_builder_init(&rem, G_VARIANT_TYPE("a(ias)"));
        signal(kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &upd, &rem));
    }

    // A menu entry was chosen: a check item's mark flips first, then the
    // handler gets the entry's id.
    void clicked(int id) {
        // The root id 0 and out-of-range ids are ignored. So are separators and disabled entries.
        if (id <= 0 || !valid(id)) return;
        TrayMenuItem& it = items_[static_cast<size_t>(id - 1)];
        if (it.kind == TrayMenuItem::Kind::Separator || !it.enabled) return;
        if (it.kind == TrayMenuItem::Kind::Check) {
            // The mark is flipped and announced before the handler runs, so a handler that reads
            // the state sees the new value.
            it.checked = !it.checked;
            announce(id);
        }
        // The handler receives a copy of the entry's id rather than a string that lives in items_.
        std::string chosen = it.id;
        if (cfg_.on_menu) cfg_.on_menu(chosen);
    }

    static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                          GDBusMethodInvocation* inv, gpointer self_p) {
        auto* self = static_cast<SniTray*>(self_p);
        std::string m = method;
        if (m == "ProvideXdgActivationToken") {
            // A tray host that hands the click's activation token over calls
            // this right before Activate.
            const gchar* token = nullptr;
            g_variant_get(params, "(&s)", &token);
            // A missing token, or one that usable_token refuses, leaves the stored token empty.
            self->token_ = token && usable_token(token) ? token : "";
            g_dbus_method_invocation_return_value(inv, nullptr);
            return;
        }
        // Activate carries no time of the click: its call arrives as the click's
        // direct result, so the raise it asks for counts as the user's now
        // (the activation's time 0), unless the host gave a token for it.
        Activation click;
        // The stored token is handed to this call and then cleared, so each token is used by at
        // most one method call.
        click.wayland_token = std::move(self->token_);
        self->token_.clear();
        // The click handlers run while this scope object is alive; it is destroyed when item_call
        // returns.
        ActivationScope scope(std::move(click));
        if (m == "Activate")
            emit_click(self->cfg_, MouseButton::Left);
        else if (m == "SecondaryActivate")
            emit_click(self->cfg_, MouseButton::Middle);
        else if (m == "ContextMenu")
            emit_click(self->cfg_, MouseButton::Right);
        // Scroll, and any method without a matching branch here, gets an empty reply and no event.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self_p) {
        auto* self = static_cast<SniTray*>(self_p);
        std::string p = name;
        // Category, Status and WindowId are fixed values. Only Id, Title, IconPixmap and ToolTip
        // come from the tray's state.
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(self->id_.c_str());
        if (p == "Title") return g_variant_new_string(self->title_.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconPixmap") return pixmap_variant(self->icon_);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmap();
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), self->tooltip_.c_str(), "");
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        // IconName, OverlayIconName, AttentionIconName and AttentionMovieName all land here as an
        // empty string.
        return g_variant_new_string("");  // the icon names: none
    }

    static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer self_p) {
        auto* self = static_cast<SniTray*>(self_p);
        std::string m = method;
        if (m == "GetLayout") {
            // The requested property names are read as nullptr and are not used, so every property
            // of each node is returned.
            gint32 parent = 0, depth = -1;
            g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
            // An unknown parent id gets InvalidArgs instead of a layout.
            if (!self->valid(parent)) {
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "no such item");
                return;
            }
            // Each reply carries revision_, the layout revision.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                                                     self->layout(parent, depth)));
        } else if (m == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(params, "(ai@as)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id;
            // Unknown ids are skipped without an error, and the property-name filter is not
            // applied.
            while (g_variant_iter_next(ids, "i", &id))
                if (self->valid(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_props(id));
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            // Builds every property of the id and then picks out the one asked for. An unknown id
            // or name gets InvalidArgs.
            GVariant* props = self->valid(id) ? self->item_props(id) : nullptr;
            GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            // The built dictionary is floating; sinking and then unreferencing it frees it, while
            // v keeps its own reference.
            if (props) g_variant_unref(g_variant_ref_sink(props));
            if (!v) {
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
            g_variant_unref(v);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* ev = nullptr;
            guint32 ts = 0;
            g_variant_get(params, "(i&svu)", &id, &ev, nullptr, &ts);
            std::string what = ev;
            // The reply goes out before the handler runs, so the tray host is not kept waiting on
            // the program's menu handler. The event's data argument is not read.
            g_dbus_method_invocation_return_value(inv, nullptr);
            // The event's timestamp is the X server time of the click in the
            // tray host's menu: the raise it asks for carries it.
            Activation click;
            click.time = ts;
            ActivationScope scope(click);
            // Events other than clicked are acknowledged and then dropped.
            if (what == "clicked") self->clicked(id);
        } else if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            std::vector<std::pair<int, guint32>> clicks;
            GVariantBuilder bad;
            g_variant_builder_init(&bad, G_VARIANT_TYPE("ai"));
            gint32 id;
            const gchar* ev;
            GVariant* data;
            guint32 ts;
            // Every event's data variant is unreffed. Invalid ids are gathered for the reply, and
            // clicks on valid ids are kept with their timestamps.
            while (g_variant_iter_next(events, "(i&svu)", &id, &ev, &data, &ts)) {
                if (!self->valid(id)) g_variant_builder_add(&bad, "i", id);
                else if (std::string(ev) == "clicked") clicks.emplace_back(id, ts);
                g_variant_unref(data);
            }
            g_variant_iter_free(events);
            // As with Event, the reply is sent before any click is handled.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &bad));
            // The clicks run in the order they arrived, and each one runs inside its own scope
            // with its own timestamp.
            for (auto [c, when] : clicks) {
                Activation click;
                click.time = when;
                ActivationScope scope(click);
                self->clicked(c);
            }
        } else if (m == "AboutToShow") {
            // FALSE tells the host that the layout needs no refresh before the menu opens.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            GVariantBuilder none1, none2;
            g_variant_builder_init(&none1, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&none2, G_VARIANT_TYPE("ai"));
            // Both lists are empty: there are no updates, and no ids are reported as errors.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &none1, &none2));
        } else {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
        std::string p = name;
        // Version 3 of the dbusmenu protocol is reported. The remaining properties are constants,
        // which is why this callback takes no tray pointer.
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        // The only property without a branch in the shown interface is IconThemePath, which is
        // given as an empty list.
        return g_variant_new_strv(nullptr, 0);  // IconThemePath
    }

    // A reference to the bus taken in the constructor and dropped in the destructor.
    GDBusConnection* bus_;
    TrayConfig cfg_;
    std::string id_;
    std::string title_;
    // The unique name from start(). It is what the watcher is given and what the destructor
    // releases.
    std::string name_;
    std::string tooltip_;
    std::string token_;  // activation token for the next Activate, when the host gave one
    Image icon_;
    // The menu as the item serves it. Entry i has dbusmenu id i+1, and its checked field is the
    // current mark.
    std::vector<TrayMenuItem> items_;
    // Registration ids and the watch id. A value of 0 means not set up, and the destructor skips
    // it.
    guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
    // Shared by every registration call so that the destructor can cancel them all.
    GCancellable* cancel_ = g_cancellable_new();
    std::string watcher_owner_;  // empty while no watcher is on the bus
    std::unique_ptr<StatusTray> fallback_;
    guint32 revision_ = 1;
};

}  // namespace

// Returns a tray in every case unless building the StatusTray itself fails. If there is no session
// bus, or start() fails, the plain status icon is used.
Result<std::unique_ptr<BackendTray>> make_tray(const TrayConfig& cfg, const std::string& app_id,
                                               const std::string& title) {
    auto bus = session_bus();
    if (bus) {
        auto sni = std::make_unique<SniTray>(bus.value(), cfg, app_id, title);
        auto started = sni->start();
        // A SniTray whose start() failed is destroyed when this block ends, which undoes any
        // registration it had made.
        if (started) return std::unique_ptr<BackendTray>(std::move(sni));
    }
    return std::unique_ptr<BackendTray>(std::make_unique<StatusTray>(cfg));
}

}  // namespace perlo::host::gtk

// Ends the span opened at the top of the file, so deprecation warnings apply again after this
// point.
G_GNUC_END_IGNORE_DEPRECATIONS
