// The tray icon through GTK's status icon (the XEmbed system tray): the icon
// from RGBA pixels, the tooltip, left and right clicks, and the menu.
#include <gtk/gtk.h>

#include <map>

#include "host/gtk/gtk_backend.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace perlo::host::gtk {

namespace {

class StatusTray final : public BackendTray {
public:
    explicit StatusTray(const TrayConfig& cfg) : cfg_(cfg) {
        icon_ = gtk_status_icon_new();
        if (GdkPixbuf* p = pixbuf_of(cfg.icon)) {
            gtk_status_icon_set_from_pixbuf(icon_, p);
            g_object_unref(p);
        }
        gtk_status_icon_set_tooltip_text(icon_, cfg.tooltip.c_str());
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const TrayMenuItem& it : cfg.menu) {
            GtkWidget* w;
            if (it.kind == TrayMenuItem::Kind::Separator) {
                w = gtk_separator_menu_item_new();
            } else if (it.kind == TrayMenuItem::Kind::Check) {
                w = gtk_check_menu_item_new_with_label(it.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
                checks_[it.id] = w;
            } else {
                w = gtk_menu_item_new_with_label(it.text.c_str());
            }
            gtk_widget_set_sensitive(w, it.enabled);
            if (it.kind != TrayMenuItem::Kind::Separator) {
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
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    Result<void> set_icon(const Image& im) override {
        GdkPixbuf* p = pixbuf_of(im);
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
        setting_ = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
        setting_ = false;
        return {};
    }

private:
    static void on_item(GtkMenuItem* item, gpointer self_p) {
        auto* self = static_cast<StatusTray*>(self_p);
        if (self->setting_) return;
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "perlo-id"));
        if (id && self->cfg_.on_menu) self->cfg_.on_menu(id);
    }
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self_p) {
        auto* self = static_cast<StatusTray*>(self_p);
        TrayEvent ev;
        ev.kind = e->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click;
        ev.button = e->button == 1 ? MouseButton::Left : e->button == 3 ? MouseButton::Right : MouseButton::Middle;
        ev.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
        if (self->cfg_.on_event) self->cfg_.on_event(ev);
        if (e->type == GDK_BUTTON_RELEASE && e->button == 1 && self->cfg_.menu_on_left_click) self->popup();
        return FALSE;
    }
    static void on_popup(GtkStatusIcon*, guint, guint, gpointer self_p) { static_cast<StatusTray*>(self_p)->popup(); }
    void popup() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }

    TrayConfig cfg_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*> checks_;
    bool setting_ = false;
};

}  // namespace

Result<std::unique_ptr<BackendTray>> make_tray(const TrayConfig& cfg) {
    return std::unique_ptr<BackendTray>(std::make_unique<StatusTray>(cfg));
}

}  // namespace perlo::host::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
