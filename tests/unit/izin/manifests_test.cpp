/*
 * Checks the map that izin_bildirgeleri_olustur builds. It pins which keys exist and their order,
 * how many entries each manifest and its "default" set hold, and the naming rule that ties each
 * allow-/deny- entry to exactly one command. It also checks a few named entries and confirms that
 * every default-set member resolves. All tests share one instance through manifests(). manifest()
 * looks keys up with at(), so a missing key throws and fails only the test that asked for it.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/izinler.hpp"

namespace {

using perlo::host::json;
using perlo::host::ipc::IzinBildirgeleri;
using perlo::host::ipc::IzinBildirgesi;

// The function-local static is built on the first call, and every later test reuses the same map.
const IzinBildirgeleri& manifests() {
    static const IzinBildirgeleri m = perlo::izin_bildirgeleri_olustur();
    return m;
}

const IzinBildirgesi& manifest(const std::string& key) { return manifests().at(key); }

TEST(Manifests, SixteenKeysInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : manifests()) keys.push_back(k);
    // This list is in byte order, so the map must iterate sorted. '_' (0x5F) sorts before any
    // lowercase letter, which puts "__app-acl__" first, and "core" precedes "core:app" because it
    // is a prefix of it.
    EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "autostart", "core", "core:app", "core:event",
                                              "core:image", "core:menu", "core:path", "core:resources", "core:tray",
                                              "core:webview", "core:window", "notification", "opener", "process",
                                              "updater"}));
}

TEST(Manifests, SizesPerManifest) {
    struct Row {
        const char* key;
        size_t permissions;
        int default_members;  // -1: no default set
    };
    // The permission column sums to 413, the total checked below. Only "__app-acl__" has -1, which
    // leaves the 15 default sets counted below.
    const Row rows[] = {
        {"__app-acl__", 24, -1}, {"autostart", 6, 3},     {"core", 0, 9},           {"core:app", 32, 8},
        {"core:event", 8, 4},    {"core:image", 10, 5},   {"core:menu", 44, 22},    {"core:path", 16, 8},
        {"core:resources", 2, 1}, {"core:tray", 24, 12},  {"core:webview", 36, 4},  {"core:window", 158, 28},
        {"notification", 34, 17}, {"opener", 7, 3},       {"process", 4, 2},        {"updater", 8, 4},
    };
    size_t permissions = 0, commands = 0, default_sets = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto& m = manifest(row.key);
        EXPECT_EQ(m.izinler.size(), row.permissions);
        // A negative member count marks a manifest that must have no varsayilan_izin.
        if (row.default_members < 0) {
            EXPECT_FALSE(m.varsayilan_izin);
        } else {
            ASSERT_TRUE(m.varsayilan_izin);
            EXPECT_EQ(m.varsayilan_izin->kimlik, "default");
            EXPECT_EQ(m.varsayilan_izin->aciklama, "");
            EXPECT_EQ(m.varsayilan_izin->izinler.size(), static_cast<size_t>(row.default_members));
            ++default_sets;
        }
        EXPECT_TRUE(m.izin_kumeleri.empty());
        EXPECT_FALSE(m.genel_kapsam_semasi);
        permissions += m.izinler.size();
        for (const auto& [id, izin] : m.izinler) commands += izin.izinli_komutlar.size();
    }
    EXPECT_EQ(permissions, 413u);
    // Only izinli_komutlar are counted here. Of the 413 entries, "allow-default-urls" carries no
    // command, and the other 412 split evenly into allow- and deny- entries with one command each,
    // which gives 206.
    EXPECT_EQ(commands, 206u);
    EXPECT_EQ(default_sets, 15u);
}

// Every permission but one follows the rule: "allow-"/"deny-" + the command
// with "_" as "-", allowing or denying exactly that command and nothing else.
TEST(Manifests, CommandPermissionsFollowTheRule) {
    for (const auto& [key, m] : manifests()) {
        std::set<std::string> allowed, denied;
        for (const auto& [id, izin] : m.izinler) {
            SCOPED_TRACE(key + " " + id);
            EXPECT_EQ(izin.kimlik, id);
            EXPECT_FALSE(izin.aciklama);
            EXPECT_FALSE(izin.platformlar);
            EXPECT_FALSE(izin.izin_surumu);
            EXPECT_FALSE(izin.yasak_kapsam);
            // This entry holds an izinli_kapsam instead of a command, so it is exempt from the
            // rule; OpenerDefaultUrls checks it separately.
            if (id == "allow-default-urls") continue;
            EXPECT_FALSE(izin.izinli_kapsam);
            // rfind at position 0 tests only for a leading prefix. Any id without "allow-" is
            // treated as a deny entry, and the name check below then requires it to start with
            // "deny-".
            bool allow = id.rfind("allow-", 0) == 0;
            const auto& own = allow ? izin.izinli_komutlar : izin.yasak_komutlar;
            const auto& other = allow ? izin.yasak_komutlar : izin.izinli_komutlar;
            // ASSERT ensures own[0] below is never read from an empty vector.
            ASSERT_EQ(own.size(), 1u);
            EXPECT_TRUE(other.empty());
            // Example: the command "rozet_ayarla" becomes "rozet-ayarla", so its id must be
            // "allow-rozet-ayarla" or "deny-rozet-ayarla".
            std::string hyphenated = own[0];
            for (char& c : hyphenated)
                if (c == '_') c = '-';
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
            (allow ? allowed : denied).insert(own[0]);
        }
        // Every command that has an allow entry in a manifest also has a deny entry there, and the
        // reverse.
        EXPECT_EQ(allowed, denied) << key;
    }
}

TEST(Manifests, NamedExamples) {
    const auto& app = manifest("__app-acl__").izinler;
    EXPECT_EQ(app.at("deny-rozet-ayarla").yasak_komutlar, std::vector<std::string>{"rozet_ayarla"});
    EXPECT_TRUE(app.at("deny-rozet-ayarla").izinli_komutlar.empty());
    EXPECT_EQ(app.at("allow-rozet-ayarla").izinli_komutlar, std::vector<std::string>{"rozet_ayarla"});
    EXPECT_TRUE(app.at("allow-rozet-ayarla").yasak_komutlar.empty());
    EXPECT_EQ(app.at("allow-bildirim-penceresi-bos").izinli_komutlar,
              std::vector<std::string>{"bildirim_penceresi_bos"});
    EXPECT_EQ(app.at("deny-calisma-alani-kaydet").yasak_komutlar, std::vector<std::string>{"calisma_alani_kaydet"});
    // Keys iterate sorted, so every "allow-" id comes before every "deny-" id; the first and last
    // keys pin both ends of the map.
    EXPECT_EQ(app.begin()->first, "allow-alan-ac");
    EXPECT_EQ(app.rbegin()->first, "deny-uygulama-bilgisi");
    // The hyphens in the id map back to the underscores of the command.
    EXPECT_EQ(manifest("core:app").izinler.at("allow-perlo-host-version").izinli_komutlar,
              std::vector<std::string>{"perlo_host_version"});
}

TEST(Manifests, OpenerDefaultUrls) {
    const auto& opener = manifest("opener");
    const auto& urls = opener.izinler.at("allow-default-urls");
    EXPECT_TRUE(urls.izinli_komutlar.empty());
    EXPECT_TRUE(urls.yasak_komutlar.empty());
    ASSERT_TRUE(urls.izinli_kapsam);
    // Scope entries are one-key JSON objects under "url" and keep their declared order.
    EXPECT_EQ(*urls.izinli_kapsam, (std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                                      json{{"url", "http://*"}}, json{{"url", "https://*"}}}));
    // The scope entry comes last in the default set, after the two command entries.
    EXPECT_EQ(opener.varsayilan_izin->izinler,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(Manifests, DefaultSetsInTheirOrder) {
    // Default-set members keep their declared order, not sorted order: "core:path:default" comes
    // before "core:event:default".
    EXPECT_EQ(manifest("core").varsayilan_izin->izinler,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(manifest("core:app").varsayilan_izin->izinler,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-perlo-host-version",
                                        "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                        "allow-remove-listener", "allow-supports-multiple-windows"}));
    EXPECT_EQ(manifest("autostart").varsayilan_izin->izinler,
              (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
    const auto& window = manifest("core:window").varsayilan_izin->izinler;
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

// Every default-set member names a permission of its own manifest (or, in
// "core", another manifest's default set); the menu, tray and notification
// sets hold all their commands.
TEST(Manifests, DefaultSetMembersExist) {
    for (const auto& [key, m] : manifests()) {
        if (!m.varsayilan_izin) continue;
        for (const auto& member : m.varsayilan_izin->izinler) {
            SCOPED_TRACE(key + " " + member);
            if (key == "core") {
                // ":default" is eight characters long. The remainder must name a manifest that has
                // its own default set; for example, "core:path:default" leads to "core:path".
                ASSERT_EQ(member.substr(member.size() - 8), ":default");
                EXPECT_TRUE(manifests().at(member.substr(0, member.size() - 8)).varsayilan_izin);
            } else {
                EXPECT_EQ(m.izinler.count(member), 1u);
            }
        }
    }
    // Each of these default sets has half as many members as its manifest has entries. For
    // example, core:menu has 22 members and 44 entries.
    for (const char* key : {"core:menu", "core:tray", "notification"})
        EXPECT_EQ(manifest(key).varsayilan_izin->izinler.size() * 2, manifest(key).izinler.size()) << key;
    // 158 entries correspond to 79 commands, each with one allow entry and one deny entry.
    EXPECT_EQ(manifest("core:window").izinler.size(), 2u * 79);
}

}  // namespace
