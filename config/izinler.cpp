/*
 * Builds the permission manifests and this application's grant configuration. Most manifests come
 * from one static table, `tanimlar()`. For each entry, `bildirge_olustur` makes an "allow-" and a
 * "deny-" permission per command, plus an optional default set of allow-permissions. The "opener"
 * and "core" manifests are built by hand and added after the table entries. `yetki_tanimi` names
 * the windows, the remote address patterns and the granted permission ids. Those ids are made with
 * the same `izin_adi` rule as the manifests, so both sides must use that rule for the names to
 * match.
 */
#include "config/izinler.hpp"

#include <string_view>

#include "ayarlar.hpp"

namespace perlo {

namespace {

using host::json;
using host::ipc::Izin;
using host::ipc::IzinBildirgeleri;
using host::ipc::IzinBildirgesi;
using host::ipc::IzinKumesi;

// One manifest made by the standard rule: "allow-" and "deny-" permissions
// for every command, and a default set of allow-permissions given by command.
struct BildirgeTanimi {
    // Key of the manifest in the map built by `izin_bildirgeleri_olustur`; grant ids elsewhere are
    // written as "<anahtar>:<permission id>".
    std::string_view anahtar;
    std::vector<std::string_view> komutlar;
    std::optional<std::vector<std::string_view>> varsayilan;  // commands; absent: no default set
};

// Only the permission id is hyphenated; the command name stored in the permission keeps its
// underscores. For example, "set_focus" becomes "set-focus".
std::string tireli(std::string_view komut) {
    std::string s(komut);
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// For example, "open_url" gives "allow-open-url" and `yasak_adi("open_url")` gives
// "deny-open-url".
std::string izin_adi(std::string_view komut) { return "allow-" + tireli(komut); }
std::string yasak_adi(std::string_view komut) { return "deny-" + tireli(komut); }

// The set's own id is always "default" with an empty second field, which is why grants refer to it
// as "<manifest key>:default".
IzinKumesi varsayilan_kume(std::vector<std::string> uyeler) { return IzinKumesi{"default", "", std::move(uyeler)}; }

// A definition with n commands yields 2n permissions. For example, "autostart" with three commands
// gives six permissions and a default set of three allow-ids.
IzinBildirgesi bildirge_olustur(const BildirgeTanimi& t) {
    IzinBildirgesi b;
    for (auto komut : t.komutlar) {
        Izin izin;
        izin.kimlik = izin_adi(komut);
        izin.izinli_komutlar = {std::string(komut)};
        // `emplace` keeps an existing entry, so a command listed twice leaves the first permission
        // in place.
        b.izinler.emplace(izin.kimlik, izin);
        Izin yasak;
        yasak.kimlik = yasak_adi(komut);
        yasak.yasak_komutlar = {std::string(komut)};
        b.izinler.emplace(yasak.kimlik, yasak);
    }
    // Without a default list, `varsayilan_izin` keeps its default-constructed value; "__app-acl__"
    // is one such entry.
    if (t.varsayilan) {
        std::vector<std::string> uyeler;
        // Members are allow-ids built straight from the names in `varsayilan`, not looked up in
        // `b.izinler`; the default never contains a deny-id.
        for (auto komut : *t.varsayilan) uyeler.push_back(izin_adi(komut));
        b.varsayilan_izin = varsayilan_kume(std::move(uyeler));
    }
    return b;
}

// A function-local static, initialised once on first call, so the returned reference stays valid
// for the rest of the run. `yetki_tanimi` reads `front()`, so the application's own entry must
// stay first. Default lists may be narrower than the command lists: "core:webview" defaults to
// only four of its commands, and "core:window" mostly to queries.
const std::vector<BildirgeTanimi>& tanimlar() {
    static const std::vector<BildirgeTanimi> t = {
        {"__app-acl__",
         {"alan_ac", "bildirim_goster", "bildirim_hazir", "bildirim_penceresi_bos", "bildirimleri_kapat",
          "calisma_alani_al", "calisma_alani_kaydet", "dikkat_cek", "guncelleme_denetle", "rozet_ayarla", "sohbet_ac",
          "uygulama_bilgisi"},
         std::nullopt},
        {"autostart", {"disable", "enable", "is_enabled"}, {{"enable", "disable", "is_enabled"}}},
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
          "set_dock_visibility", "supports_multiple_windows", "version", HOST_SURUM_KOMUTU},
         {{"version", "name", HOST_SURUM_KOMUTU, "identifier", "bundle_type", "register_listener", "remove_listener",
           "supports_multiple_windows"}}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {{"listen", "unlisten", "emit", "emit_to"}}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {{"new", "from_bytes", "from_path", "rgba", "size"}}},
        {"core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"},
         {{"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
           "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
           "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
           "set_checked", "set_icon"}}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {{"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}}},
        {"core:resources", {"close"}, {{"close"}}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {{"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
           "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
           "set_show_menu_on_left_click"}}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size"},
         {{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}}},
        {"core:window",
         {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
          "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
          "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
          "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
          "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
          "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
          "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
          "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
          "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
          "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
          "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
          "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
         {{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
           "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
           "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
           "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
           "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
         {{"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
           "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
           "batch", "list_channels", "delete_channel", "create_channel", "permission_state"}}},
        {"process", {"exit", "restart"}, {{"exit", "restart"}}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {{"check", "download", "install", "download_and_install"}}},
    };
    // Callers hold this reference rather than a copy; the table is never modified after
    // initialisation.
    return t;
}

// "opener": the standard rule for its three commands, plus "allow-default-urls",
// the address patterns its command for opening addresses is held to.
IzinBildirgesi acici_bildirgesi() {
    // Built with no default set because the one assigned below also names the scope permission.
    // "open_path" gets its allow- and deny-permissions but stays out of the default.
    IzinBildirgesi b = bildirge_olustur({"opener", {"open_path", "open_url", "reveal_item_in_dir"}, std::nullopt});
    Izin adresler;
    adresler.kimlik = "allow-default-urls";
    // A permission with no command of its own, only scope entries, each an object with one "url"
    // pattern. It takes effect through the default set together with "allow-open-url".
    adresler.izinli_kapsam = std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                               json{{"url", "http://*"}}, json{{"url", "https://*"}}};
    b.izinler.emplace(adresler.kimlik, adresler);
    // The default set holds "allow-open-url", "allow-reveal-item-in-dir" and "allow-default-urls".
    b.varsayilan_izin =
        varsayilan_kume({izin_adi("open_url"), izin_adi("reveal_item_in_dir"), "allow-default-urls"});
    return b;
}

// "core": no permission of its own, only a default set naming the default
// sets of the nine "core:" groups.
IzinBildirgesi cekirdek_bildirgesi() {
    // `izinler` stays empty, so nothing can be granted from "core" except its default set.
    IzinBildirgesi b;
    // Each member is a group key plus ":default", naming the default sets built from the table
    // entries.
    b.varsayilan_izin = varsayilan_kume({"core:path:default", "core:event:default", "core:window:default",
                                          "core:webview:default", "core:app:default", "core:image:default",
                                          "core:resources:default", "core:menu:default", "core:tray:default"});
    return b;
}

}  // namespace

// The table entries go in first, then "core" and "opener". Because `emplace` ignores a repeated
// key, a table entry with either of those keys would shadow the hand-built manifest. The current
// table gives fourteen entries, sixteen manifests in all.
IzinBildirgeleri izin_bildirgeleri_olustur() {
    IzinBildirgeleri bildirgeler;
    for (const auto& t : tanimlar()) bildirgeler.emplace(std::string(t.anahtar), bildirge_olustur(t));
    bildirgeler.emplace("core", cekirdek_bildirgesi());
    bildirgeler.emplace("opener", acici_bildirgesi());
    return bildirgeler;
}

// Grant ids are "<manifest key>:<permission id>". For example, "core:window" plus
// `izin_adi("set_focus")` gives "core:window:allow-set-focus".
host::ipc::YetkiTanimi yetki_tanimi() {
    host::ipc::YetkiTanimi t;
    t.yerel = true;
    // The three patterns are assembled from build-time constants: every subdomain of the service
    // domain, the service domain itself, and the support host.
    t.uzak_adresler = {
        std::string("https://*.") + PERLO_SERVICE_DOMAIN + "/*",
        std::string("https://") + PERLO_SERVICE_DOMAIN + "/*",
        std::string("https://") + PERLO_SUPPORT_HOST + "/*",
    };
    t.pencereler = {"ana", "bildirim", "yonetim"};
    // "core:default" resolves through the "core" manifest's default set to the nine group
    // defaults.
    t.izinler = {"core:default"};
    // Grants "show", "hide", "set_focus" and "unminimize", which the "core:window" default set
    // lacks; "is_focused" is already in that default.
    for (auto komut : {"show", "hide", "set_focus", "unminimize", "is_focused"})
        t.izinler.push_back("core:window:" + izin_adi(komut));
    // "version" is already in the "core:app" default; granted here by id as well.
    t.izinler.push_back("core:app:" + izin_adi("version"));
    for (auto komut : {"emit", "emit_to", "listen", "unlisten"}) t.izinler.push_back("core:event:" + izin_adi(komut));
    // Grants the allow-permission of every application command in the first table entry; deny-ids
    // are never granted.
    for (auto komut : tanimlar().front().komutlar)
        t.izinler.push_back(std::string(host::ipc::uygulama_bildirgesi_anahtari) + ":" + izin_adi(komut));
    // For "opener", this grant brings in "allow-default-urls" along with its two
    // allow-permissions.
    for (auto bildirge : {"autostart", "notification", "opener", "process", "updater"})
        t.izinler.push_back(std::string(bildirge) + ":default");
    return t;
}

}  // namespace perlo
