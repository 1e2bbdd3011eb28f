/*
 * Checks izin_tablosu_olustur, which expands the permission references of a YetkiTanimi against
 * the manifests into tables keyed by command. The first tests use the real configuration, built
 * once into a shared static. They pin its keys, the grants under each key with their origins and
 * window patterns, and the scope tables. The rest use the small hand-made manifests and config
 * defined below. Those tests cover nested-set expansion, how denials and scopes are recorded, and
 * that a bad configuration ends the process with a specific message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/izinler.hpp"

namespace {

using namespace perlo::host::ipc;
using perlo::host::json;

const IzinTablosu& table() {
    static const IzinTablosu t = izin_tablosu_olustur(perlo::yetki_tanimi(), perlo::izin_bildirgeleri_olustur());
    return t;
}

// names is taken by value, rewritten in place and returned, so callers can pass a temporary list.
std::vector<std::string> with_prefix(const std::string& prefix, std::vector<std::string> names) {
    for (auto& n : names) n = prefix + n;
    return names;
}

TEST(Table, KeysInByteOrder) {
    std::vector<std::string> expected = {"alan_ac",           "bildirim_goster",      "bildirim_hazir",
                                         "bildirim_penceresi_bos", "bildirimleri_kapat", "calisma_alani_al",
                                         "calisma_alani_kaydet", "dikkat_cek",         "guncelleme_denetle",
                                         "rozet_ayarla",      "sohbet_ac",            "uygulama_bilgisi"};
    auto add = [&](const std::string& group, std::vector<std::string> names) {
        // Manifest keys map to "plugin:<group>|", with "core:" dropped from core manifests (see
        // CommandKeys). The "__app-acl__" commands at the top of this list stay bare.
        auto keys = with_prefix("plugin:" + group + "|", std::move(names));
        expected.insert(expected.end(), keys.begin(), keys.end());
    };
    add("app", {"bundle_type", "identifier", "name", "perlo_host_version", "register_listener", "remove_listener",
                "supports_multiple_windows", "version"});
    add("autostart", {"disable", "enable", "is_enabled"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"});
    add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "remove_listener",
                         "request_permission", "show"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("process", {"exit", "restart"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                 "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"});
    add("updater", {"check", "download", "download_and_install", "install"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                   "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                   "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                   "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                   "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                   "scene_identifier", "set_focus", "show", "theme", "title", "unminimize"});
    // There are 12 bare commands plus 124 plugin commands across the 14 groups, for 136 in total.
    ASSERT_EQ(expected.size(), 136u);
    std::sort(expected.begin(), expected.end());  // byte order puts "plugin:" before "rozet_ayarla"

    std::vector<std::string> keys;
    // The keys are compared in order, so izin_verilen must iterate sorted.
    for (const auto& [k, _] : table().izin_verilen) keys.push_back(k);
    EXPECT_EQ(keys, expected);
}

TEST(Table, GrantsPerKeyAndOrigin) {
    // These six keys get eight grants, meaning two runs of four, and every other key gets one run.
    // This is consistent with the one-run-per-permission rule tested in Expansion.
    const std::set<std::string> eight = {"plugin:app|version",  "plugin:event|emit",     "plugin:event|emit_to",
                                         "plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_focused"};
    const std::vector<std::string> remote = {"https://*.perlo.example/*", "https://perlo.example/*",
                                             "https://destek.tasmiro.example/*"};
    size_t total = 0, local = 0, remote_count = 0;
    for (const auto& [key, grants] : table().izin_verilen) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), eight.count(key) ? 8u : 4u);
        for (size_t i = 0; i < grants.size(); ++i) {
            const auto& g = grants[i];
            // In each run of four, the first grant has the local origin and the next three cover
            // the remote patterns in listed order. i % 4 - 1 maps positions 1 to 3 onto remote[0]
            // to remote[2].
            if (i % 4 == 0) {
                EXPECT_TRUE(g.koken.yerel());
                EXPECT_FALSE(g.koken.uzak);
            } else {
                ASSERT_FALSE(g.koken.yerel());
                ASSERT_TRUE(g.koken.uzak);
                EXPECT_EQ(g.koken.uzak->metin, remote[i % 4 - 1]);
            }
            // Every grant carries the same three window label patterns, no gorunumler and no
            // kapsam_kimligi.
            ASSERT_EQ(g.pencereler.size(), 3u);
            EXPECT_EQ(g.pencereler[0].text(), "ana");
            EXPECT_EQ(g.pencereler[1].text(), "bildirim");
            EXPECT_EQ(g.pencereler[2].text(), "yonetim");
            EXPECT_TRUE(g.gorunumler.empty());
            EXPECT_FALSE(g.kapsam_kimligi);
            (g.koken.yerel() ? local : remote_count)++;
        }
        total += grants.size();
    }
    // The totals follow from the runs: 130 keys × 4 + 6 keys × 8 = 568 grants. That is 142 runs
    // with one local grant each (142) and three remote grants each (426).
    EXPECT_EQ(total, 568u);
    EXPECT_EQ(local, 142u);
    EXPECT_EQ(remote_count, 426u);
}

TEST(Table, ScopesAndFlags) {
    const auto& t = table();
    // The real configuration has no denials and no per-command scopes. Its only scope is opener's
    // URL list, stored globally under "opener".
    EXPECT_TRUE(t.yasaklanan.empty());
    EXPECT_TRUE(t.komut_kapsamlari.empty());
    ASSERT_EQ(t.genel_kapsamlar.size(), 1u);
    const auto& opener = t.genel_kapsamlar.at("opener");
    EXPECT_EQ(opener.izinli, (std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                                json{{"url", "http://*"}}, json{{"url", "https://*"}}}));
    EXPECT_TRUE(opener.yasak.empty());
    // This flag is true here and false for the small manifests below, which have no "__app-acl__".
    EXPECT_TRUE(t.uygulama_bildirgesi_var);
}

TEST(Table, CommandKeys) {
    // "__app-acl__" commands keep their bare name, "core:" is removed from core manifests, and
    // other manifest keys are kept whole.
    EXPECT_EQ(komut_anahtari("__app-acl__", "alan_ac"), "alan_ac");
    EXPECT_EQ(komut_anahtari("core:window", "show"), "plugin:window|show");
    EXPECT_EQ(komut_anahtari("opener", "open_url"), "plugin:opener|open_url");
}

// A small set of manifests for the expansion rules themselves.
IzinBildirgeleri small_manifests() {
    // The references pass through two levels: core's default names "core:a:extra", which in turn
    // names "core:b:default".
    IzinBildirgeleri m;
    IzinBildirgesi a;
    // Izin is filled positionally. The third slot holds the allowed commands, the fourth the
    // denied commands, and the fifth and sixth the allowed and denied scopes; the tests below rely
    // on these positions.
    a.izinler["allow-x"] = Izin{"allow-x", {}, {"x"}, {}, {}, {}, {}, {}};
    a.izinler["allow-y"] = Izin{"allow-y", {}, {"y"}, {}, {}, {}, {}, {}};
    a.izinler["deny-y"] = Izin{"deny-y", {}, {}, {"y"}, {}, {}, {}, {}};
    a.izinler["allow-z-scoped"] =
        Izin{"allow-z-scoped", {}, {"z"}, {}, std::vector<json>{json{{"path", "/a"}}}, {}, {}, {}};
    // An entry with scopes but no commands becomes a global scope for its manifest.
    // DenialsAndScopes finds it under "a", the key with "core:" removed.
    a.izinler["global-scope"] = Izin{"global-scope", {}, {}, {}, std::vector<json>{1}, std::vector<json>{2}, {}, {}};
    a.varsayilan_izin = IzinKumesi{"default", "", {"allow-y", "allow-x"}};
    // Because "extra" also names core:b's default set, allow-w is reached here and again directly
    // through core's default.
    a.izin_kumeleri["extra"] = IzinKumesi{"extra", "", {"allow-x", "core:b:default"}};
    m["core:a"] = a;
    IzinBildirgesi b;
    b.izinler["allow-w"] = Izin{"allow-w", {}, {"w"}, {}, {}, {}, {}, {}};
    b.varsayilan_izin = IzinKumesi{"default", "", {"allow-w"}};
    m["core:b"] = b;
    IzinBildirgesi top;
    top.varsayilan_izin = IzinKumesi{"default", "", {"core:a:extra", "core:b:default"}};
    m["core"] = top;
    return m;
}

// The local origin is off, and there are two remote patterns, one window pattern and one view
// pattern, so each expanded permission yields exactly two grants.
YetkiTanimi small_config(std::vector<std::string> refs) {
    YetkiTanimi t;
    t.yerel = false;
    t.uzak_adresler = {"https://a.example/*", "https://b.example/*"};
    t.pencereler = {"w*"};
    t.gorunumler = {"v"};
    t.izinler = std::move(refs);
    return t;
}

TEST(Expansion, NestedSetsExpandInOrderWithOneRunPerPermission) {
    auto t = izin_tablosu_olustur(small_config({"core:default", "core:a:default"}), small_manifests());
    // core:default -> core:a:extra (allow-x, core:b:default -> allow-w), core:b:default (allow-w);
    // then core:a:default (allow-y, allow-x).
    ASSERT_EQ(t.izin_verilen.size(), 3u);
    EXPECT_EQ(t.izin_verilen.at("plugin:a|x").size(), 4u);  // two permissions, two patterns each
    EXPECT_EQ(t.izin_verilen.at("plugin:b|w").size(), 4u);
    // allow-y is reached only once, through core:a:default, so it gets a single run of two grants.
    EXPECT_EQ(t.izin_verilen.at("plugin:a|y").size(), 2u);
    const auto& y = t.izin_verilen.at("plugin:a|y");
    // The grants follow the order of uzak_adresler.
    EXPECT_EQ(y[0].koken.uzak->metin, "https://a.example/*");
    EXPECT_EQ(y[1].koken.uzak->metin, "https://b.example/*");
    EXPECT_EQ(y[0].gorunumler.at(0).text(), "v");
    EXPECT_FALSE(t.uygulama_bildirgesi_var);
    EXPECT_TRUE(t.genel_kapsamlar.empty());
}

TEST(Expansion, DenialsAndScopes) {
    auto t = izin_tablosu_olustur(small_config({"core:a:deny-y", "core:a:allow-z-scoped", "core:a:global-scope"}),
                                  small_manifests());
    // A deny entry yields one denied grant per remote pattern, just as an allow entry yields
    // allowed grants.
    EXPECT_EQ(t.yasaklanan.at("plugin:a|y").size(), 2u);
    ASSERT_EQ(t.komut_kapsamlari.size(), 1u);
    // The id is read from the map rather than assumed; only its equality with each grant's
    // kapsam_kimligi is checked.
    uint64_t id = t.komut_kapsamlari.begin()->first;
    EXPECT_EQ(t.komut_kapsamlari.at(id).izinli, std::vector<json>{json({{"path", "/a"}})});
    for (const auto& g : t.izin_verilen.at("plugin:a|z")) EXPECT_EQ(g.kapsam_kimligi, id);
    EXPECT_EQ(t.genel_kapsamlar.at("a").izinli, std::vector<json>{json(1)});
    EXPECT_EQ(t.genel_kapsamlar.at("a").yasak, std::vector<json>{json(2)});
}

TEST(ExpansionDeathTest, BadConfigurationEndsTheProcess) {
    // Each bad input ends the process. EXPECT_DEATH matches the quoted text as a regular
    // expression against what the dying process writes to stderr.
    EXPECT_DEATH(izin_tablosu_olustur(small_config({"core:a:allow-nothing"}), small_manifests()), "names no");
    EXPECT_DEATH(izin_tablosu_olustur(small_config({"nowhere:default"}), small_manifests()), "unknown manifest");
    auto bad_pattern = small_config({"core:a:allow-x"});
    // UrlPattern refuses a named group with a regular expression, so this remote address fails to
    // compile.
    bad_pattern.uzak_adresler = {"https://a.example/:id(\\d+)"};
    EXPECT_DEATH(izin_tablosu_olustur(bad_pattern, small_manifests()), "does not compile");
    auto bad_label = small_config({"core:a:allow-x"});
    bad_label.pencereler = {"[ana"};
    EXPECT_DEATH(izin_tablosu_olustur(bad_label, small_manifests()), "label pattern");
    auto cyclic = small_manifests();
    // This creates a loop: core:default leads to core:a:extra, which leads back to core:default.
    // Expansion must report the loop as a cycle.
    cyclic["core:a"].izin_kumeleri["extra"].izinler.push_back("core:default");
    EXPECT_DEATH(izin_tablosu_olustur(small_config({"core:default"}), cyclic), "cycle");
}

}  // namespace
