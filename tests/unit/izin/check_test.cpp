/*
 * Checks the call checker built from the program's permission table, along with the rules it
 * relies on. The tests cover which command key, window label and page address get grants or the
 * refusal text, and which origin the first grant carries. They also cover the local-origin rule,
 * `same_origin`, key routing and the opener's URL scope. Most tests share one checker and one page
 * origin, each built once on first use and never changed. Hand-built tables in `custom_checker`
 * isolate the effects of webview labels, denials and the application-manifest flag.
 */
#include <gtest/gtest.h>

#include "config/izinler.hpp"

namespace {

using namespace perlo::host;
using namespace perlo::host::ipc;
using perlo::host::json;

// A function-local static, so the table is built on the first call and every later test reuses the
// same const checker; a test cannot change what another test sees.
const CallChecker& checker() {
    static const CallChecker c(izin_tablosu_olustur(perlo::yetki_tanimi(), perlo::izin_bildirgeleri_olustur()));
    return c;
}

// The built-in pages' origin of the Linux backend.
const LocalOrigin& page_origin() {
    // Passed as the last argument of every check; the address rules it applies are pinned down row
    // by row in `LocalOriginRule`.
    static const LocalOrigin o("perlo://localhost/");
    return o;
}

// Each pattern is compared as text against the first remote grant's `metin`, so these strings must
// match the table's pattern text exactly.
constexpr const char* kTenantPattern = "https://*.perlo.example/*";
constexpr const char* kServicePattern = "https://perlo.example/*";
constexpr const char* kSupportPattern = "https://destek.tasmiro.example/*";

// One row per case; `window` is passed as both the window label and the webview label, so no case
// here depends on the webview label alone.
struct CheckCase {
    const char* name;
    const char* key;
    const char* window;
    const char* url;
    const char* first_grant;  // nullptr: refused; "yerel" or a remote pattern text
};

class CallCheck : public testing::TestWithParam<CheckCase> {};

// A refusal must carry exactly "Command <key> not allowed by ACL". A pass is judged only by its
// first grant: local by `koken.yerel()`, remote by the `uzak` pattern text.
TEST_P(CallCheck, GrantsOrRefusal) {
    const auto& c = GetParam();
    // Arguments are key, window label, webview label, page address and local origin.
    auto r = checker().check(c.key, c.window, c.window, c.url, page_origin());
    if (!c.first_grant) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_FALSE(r.value().empty());
    const auto& first = r.value().front();
    // `first_grant` is a C string, so it is wrapped in std::string to compare its content rather
    // than its address.
    if (std::string(c.first_grant) == "yerel") {
        EXPECT_TRUE(first.koken.yerel());
    } else {
        ASSERT_TRUE(first.koken.uzak);
        EXPECT_EQ(first.koken.uzak->metin, c.first_grant);
    }
}

// The rows show these rules. Plain http and a non-default port are refused, while an explicit :443
// and an upper-case host pass. Two labels before the domain still match the tenant pattern, and a
// longer label or a trailing suffix does not. Window labels and keys match exactly, with no case
// folding or trimming. Unparsable and file addresses are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallCheck,
    testing::Values(
        CheckCase{"TenantConsole", "bildirim_goster", "ana", "https://acme.perlo.example/konsol/", kTenantPattern},
        CheckCase{"TenantOverHttp", "bildirim_goster", "ana", "http://acme.perlo.example/konsol/", nullptr},
        CheckCase{"TenantOtherPort", "bildirim_goster", "ana", "https://acme.perlo.example:8443/konsol/", nullptr},
        CheckCase{"TenantOtherPortOtherKey", "plugin:window|show", "ana", "https://acme.perlo.example:8443/",
                  nullptr},
        CheckCase{"TenantDefaultPortWritten", "bildirim_goster", "ana", "https://acme.perlo.example:443/konsol/",
                  kTenantPattern},
        CheckCase{"TenantUpperCaseHost", "bildirim_goster", "ana", "https://ACME.Perlo.EXAMPLE/konsol/",
                  kTenantPattern},
        CheckCase{"TwoLabelsBeforeDomain", "bildirim_goster", "yonetim", "https://a.b.perlo.example/x",
                  kTenantPattern},
        CheckCase{"DomainWithoutDot", "bildirim_goster", "ana", "https://acmeperlo.example/", nullptr},
        CheckCase{"DomainAsSuffixOfLabel", "bildirim_goster", "ana", "https://perlo.example.evil.example/", nullptr},
        CheckCase{"ServiceDomainItself", "uygulama_bilgisi", "ana", "https://perlo.example/?q#f", kServicePattern},
        CheckCase{"SupportHost", "plugin:event|listen", "ana", "https://destek.tasmiro.example/any/path?x#y",
                  kSupportPattern},
        CheckCase{"SupportHostSubdomain", "plugin:event|listen", "ana", "https://x.destek.tasmiro.example/",
                  nullptr},
        CheckCase{"NotificationPage", "bildirim_hazir", "bildirim", "perlo://localhost/bildirim.html", "yerel"},
        CheckCase{"PickerPage", "calisma_alani_kaydet", "ana", "perlo://localhost/index.html", "yerel"},
        CheckCase{"PageHostHttp", "calisma_alani_kaydet", "ana", "http://perlo.localhost/index.html", nullptr},
        CheckCase{"PageHostHttps", "calisma_alani_kaydet", "ana", "https://perlo.localhost/index.html", nullptr},
        CheckCase{"BaseSchemeOtherPort", "calisma_alani_kaydet", "ana", "perlo://localhost:8080/index.html",
                  nullptr},
        CheckCase{"LabelCase", "bildirim_goster", "Ana", "https://acme.perlo.example/konsol/", nullptr},
        CheckCase{"LabelOtherLocal", "bildirim_hazir", "baska", "perlo://localhost/bildirim.html", nullptr},
        CheckCase{"LabelOtherRemote", "plugin:window|show", "baska", "https://acme.perlo.example/", nullptr},
        CheckCase{"UnknownWindowCommand", "plugin:window|close", "ana", "https://acme.perlo.example/", nullptr},
        CheckCase{"UnknownWebviewCommand", "plugin:webview|create_webview_window", "ana",
                  "perlo://localhost/index.html", nullptr},
        CheckCase{"MisspeltCommand", "bildirim_gostr", "ana", "https://acme.perlo.example/", nullptr},
        CheckCase{"TrailingBlank", "bildirim_goster ", "ana", "https://acme.perlo.example/", nullptr},
        CheckCase{"UnparsableAddress", "bildirim_goster", "ana", "not an address", nullptr},
        CheckCase{"OtherScheme", "bildirim_goster", "ana", "file:///home/x/konsol.html", nullptr}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(CallCheckGrants, RemoteCallCarriesOnlyItsMatchingGrants) {
    // The result lists only grants whose origin matches the calling page, so its size counts
    // matching grants, not all grants of the key.
    auto r = checker().check("bildirim_goster", "ana", "ana", "https://acme.perlo.example/konsol/", page_origin());
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 1u);  // of yerel, pattern 1, 2, 3 only pattern 1 qualifies
}

TEST(CallCheckGrants, EightGrantKeysYieldTwoEqualRuns) {
    // Each key yields two grants for the tenant page, both with the tenant pattern, and two for
    // the notification page, both local. Each listed key therefore holds two table entries for
    // each of these origins.
    for (const char* key : {"plugin:app|version", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                            "plugin:event|unlisten", "plugin:window|is_focused"}) {
        SCOPED_TRACE(key);
        auto remote = checker().check(key, "ana", "ana", "https://acme.perlo.example/konsol/", page_origin());
        ASSERT_TRUE(remote.ok());
        ASSERT_EQ(remote.value().size(), 2u);
        EXPECT_EQ(remote.value()[0].koken.uzak->metin, kTenantPattern);
        EXPECT_EQ(remote.value()[1].koken.uzak->metin, kTenantPattern);
        auto local = checker().check(key, "bildirim", "bildirim", "perlo://localhost/bildirim.html", page_origin());
        ASSERT_TRUE(local.ok());
        ASSERT_EQ(local.value().size(), 2u);
        EXPECT_TRUE(local.value()[0].koken.yerel());
        EXPECT_TRUE(local.value()[1].koken.yerel());
    }
}

// This key passes for an unlisted window label and for any address, even an unparsable one, and it
// never carries a grant.
TEST(CallCheckGrants, FetchChannelDataIsNeverRefused) {
    for (const char* url : {"https://evil.example/", "perlo://localhost/index.html", "garbage"}) {
        auto r = checker().check("plugin:__perlo|fetch_channel_data", "baska", "baska", url, page_origin());
        ASSERT_TRUE(r.ok()) << url;
        EXPECT_TRUE(r.value().empty());
    }
}

// A table with web-view patterns, a denial and no application manifest.
CallChecker custom_checker(bool app_manifest) {
    // Both grants below name window label "ana". Only the local grant also lists webview label
    // pattern "kart-*", so only local pages can be reached through the webview label.
    IzinTablosu t;
    auto label = [](const char* p) { return LabelPattern::compile(p).value(); };
    auto remote = UrlPattern::compile("https://app.example/*").value();
    KomutYetkisi local_grant{Koken::yerel_koken(), {label("ana")}, {label("kart-*")}, std::nullopt};
    KomutYetkisi remote_grant{Koken::uzak_koken({"https://app.example/*", remote}), {label("ana")}, {}, std::nullopt};
    // Key a is only allowed. Key b is allowed for both origins but denied for the remote one,
    // which shows how a denial narrows an allowance.
    t.izin_verilen["plugin:x|a"] = {local_grant, remote_grant};
    t.izin_verilen["plugin:x|b"] = {local_grant, remote_grant};
    t.yasaklanan["plugin:x|b"] = {remote_grant};
    // Decides how keys missing from the table are treated; see the bare-key test.
    t.uygulama_bildirgesi_var = app_manifest;
    return CallChecker(std::move(t));
}

TEST(CallCheckCustom, WebviewLabelCoversThePage) {
    auto c = custom_checker(true);
    // Window "baska" matches no pattern, but webview label "kart-1" matches "kart-*" in the local
    // grant, so the call passes. With both labels "baska", nothing matches.
    EXPECT_TRUE(c.check("plugin:x|a", "baska", "kart-1", "perlo://localhost/", page_origin()).ok());
    EXPECT_FALSE(c.check("plugin:x|a", "baska", "baska", "perlo://localhost/", page_origin()).ok());
}

TEST(CallCheckCustom, DenialAppliesOnlyToItsOrigin) {
    auto c = custom_checker(true);
    // The remote grant is denied, and no other remote grant is left, so the call gets the same ACL
    // refusal text as an unlisted key.
    auto remote = c.check("plugin:x|b", "ana", "ana", "https://app.example/", page_origin());
    ASSERT_FALSE(remote.ok());
    EXPECT_EQ(remote.error(), "Command plugin:x|b not allowed by ACL");
    // The denial names only the remote origin, so the local grant for the same key still applies.
    EXPECT_TRUE(c.check("plugin:x|b", "ana", "ana", "perlo://localhost/", page_origin()).ok());
}

TEST(CallCheckCustom, BareKeysFromLocalPagesPassWithoutAppManifest) {
    auto without = custom_checker(false);
    // Without the manifest, a bare key absent from the table passes from a built-in page, even
    // from window "baska", and carries no grants.
    auto local = without.check("alan_ac", "baska", "baska", "perlo://localhost/index.html", page_origin());
    ASSERT_TRUE(local.ok());
    EXPECT_TRUE(local.value().empty());
    // The bare-key pass holds only for local pages and only for keys without the "plugin:" prefix.
    // Once the manifest exists, even the local bare key is refused.
    EXPECT_FALSE(without.check("alan_ac", "ana", "ana", "https://app.example/", page_origin()).ok());
    EXPECT_FALSE(without.check("plugin:x|c", "ana", "ana", "perlo://localhost/", page_origin()).ok());
    EXPECT_FALSE(custom_checker(true).check("alan_ac", "ana", "ana", "perlo://localhost/index.html", page_origin()).ok());
}

// Local is exactly the origin the backend serves its pages at: its scheme,
// host and port, without a user name or password. Every other loopback form
// is remote (the engine resolves each *.localhost name to loopback, so any
// local server would otherwise pass as the built-in pages).
TEST(LocalOriginRule, Addresses) {
    struct Row {
        const char* url;
        bool local;
    };
    const Row rows[] = {
        {"perlo://localhost/", true},
        {"perlo://localhost/bildirim.html?x#y", true},
        {"perlo://localhost", true},
        {"PERLO://localhost/index.html", true},  // the scheme is read in lower case
        {"perlo://localhost:8080/", false},
        {"perlo://localhost:0/", false},
        {"perlo://LOCALHOST/", false},  // a host of a scheme of its own keeps its case
        {"perlo://other/", false},
        {"perlo://user@localhost/", false},
        {"perlo://user:pw@localhost/", false},
        {"perlo://:pw@localhost/", false},
        {"perlo://localhost@evil/", false},
        {"http://perlo.localhost/", false},
        {"https://perlo.localhost/", false},
        {"http://perlo.localhost:8000/", false},
        {"https://perlo.localhost:8443/a", false},
        {"HTTP://PERLO.LOCALHOST/", false},
        {"http://perlo.localhost@evil.example/", false},
        {"http://evil.example@perlo.localhost/", false},
        {"ws://perlo.localhost/", false},
        {"http://localhost/", false},
        {"https://localhost/", false},
        {"http://localhost:8000/", false},
        {"http://LOCALHOST/", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:8000/", false},
        {"https://127.0.0.1/", false},
        {"http://[::1]/", false},
        {"http://evil.perlo.localhost/", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // The scheme is compared case-insensitively but the host is not. Any port, user or
        // password makes the address remote.
        EXPECT_EQ(page_origin().holds(row.url), row.local);
        // The same rule decides the call check: the picker's own command passes
        // from the built-in pages and from nowhere else of these addresses.
        auto r = checker().check("calisma_alani_kaydet", "ana", "ana", row.url, page_origin());
        // The refusal text is streamed only when the check failed, to show which way the row went
        // wrong.
        EXPECT_EQ(r.ok(), row.local) << (r.ok() ? "" : r.error());
    }
}

TEST(LocalOriginRule, OriginsAndPageAddresses) {
    // A second origin with an explicit port shows that `holds` needs the port to match. It also
    // shows that origins do not leak into each other.
    const LocalOrigin other("https://sayfalar.example:8443/kok/");
    EXPECT_TRUE(other.holds("https://sayfalar.example:8443/x"));
    EXPECT_FALSE(other.holds("https://sayfalar.example/x"));
    EXPECT_FALSE(page_origin().holds("https://sayfalar.example:8443/x"));
    EXPECT_EQ(page_origin().scheme(), "perlo");
    // `address_of` joins a page path onto the base with a single slash, whether or not the path
    // starts with one.
    EXPECT_EQ(page_origin().address_of("index.html"), "perlo://localhost/index.html");
    EXPECT_EQ(page_origin().address_of("/bildirim.html"), "perlo://localhost/bildirim.html");

    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    // Path, query and fragment are ignored, and host case and the default port 443 are normalised.
    // Scheme and other ports still separate origins. "about:blank" equals itself, while two empty
    // strings are not the same origin.
    const Row rows[] = {
        {"https://acme.perlo.example/konsol/", "https://acme.perlo.example/panel/?x#y", true},
        {"https://acme.perlo.example/", "https://ACME.perlo.example:443/", true},
        {"https://acme.perlo.example/", "http://acme.perlo.example/", false},
        {"https://acme.perlo.example/", "https://acme.perlo.example:8443/", false},
        {"https://acme.perlo.example/", "https://evil.example/", false},
        {"perlo://localhost/index.html", "perlo://localhost/bildirim.html", true},
        {"perlo://localhost/", "http://perlo.localhost/", false},
        {"about:blank", "about:blank", true},
        {"about:blank", "about:srcdoc", false},
        {"", "", false},
    };
    for (const auto& row : rows) {
        // Each row runs in both orders, so `same_origin` must be symmetric for every row.
        EXPECT_EQ(same_origin(row.a, row.b), row.same) << row.a << " / " << row.b;
        EXPECT_EQ(same_origin(row.b, row.a), row.same) << row.b << " / " << row.a;
    }
}

TEST(Routing, SplitsKeys) {
    struct Row {
        const char* key;
        bool plugin;
        const char* component;
        const char* command;
    };
    // Only the exact lower-case "plugin:" prefix marks a plugin key. The component runs to the
    // first '|', and everything after it, other '|' included, is the command. A missing '|' gives
    // an empty command. Other keys have an empty component and the whole key as command.
    const Row rows[] = {
        {"alan_ac", false, "", "alan_ac"},
        {"plugin:window|show", true, "window", "show"},
        {"plugin:window", true, "window", ""},
        {"plugin:a|b|c", true, "a", "b|c"},
        {"plugin:|x", true, "", "x"},
        {"Plugin:window|show", false, "", "Plugin:window|show"},
    };
    for (const auto& row : rows) {
        auto r = route_key(row.key);
        EXPECT_EQ(r.plugin, row.plugin) << row.key;
        EXPECT_EQ(r.component, row.component) << row.key;
        EXPECT_EQ(r.command, row.command) << row.key;
    }
    // The key and plugin name are written into the message as given, with no case change.
    EXPECT_EQ(command_not_found("Alan_ac"), "Command Alan_ac not found");
    EXPECT_EQ(plugin_not_found("nowhere"), "plugin nowhere not found");
}

TEST(Opener, DefaultUrls) {
    struct Row {
        const char* url;
        std::optional<std::string> program;
        const char* refusal;  // nullptr: opens
    };
    // Under the program's own table, https, http, mailto and tel addresses open, while file and
    // javascript do not. The scheme is case-sensitive here, so "HTTPS" is refused. Naming any
    // program refuses the address and adds " with <program>" to the text.
    const Row rows[] = {
        {"https://acme.example/a/b?c#d", std::nullopt, nullptr},
        {"http://example.com", std::nullopt, nullptr},
        {"mailto:someone@example.com", std::nullopt, nullptr},
        {"tel:+905551112233", std::nullopt, nullptr},
        {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {"HTTPS://example.com", std::nullopt, "Not allowed to open url HTTPS://example.com"},
        {"https://example.com", std::string("firefox"), "Not allowed to open url https://example.com with firefox"},
    };
    for (const auto& row : rows) {
        auto r = opener_allows(checker().table(), row.url, row.program);
        if (!row.refusal) {
            EXPECT_TRUE(r.ok()) << row.url << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << row.url;
            EXPECT_EQ(r.error(), row.refusal);
        }
    }
}

TEST(Opener, DenialsWinAndNoScopeOpensNothing) {
    IzinTablosu t;
    // The first list allows every https address and the second denies one host. The expectations
    // show that the deny list wins, and that an empty table allows no address at all.
    t.genel_kapsamlar["opener"] = Kapsam{{json{{"url", "https://*"}}}, {json{{"url", "https://bad.example/*"}}}};
    EXPECT_TRUE(opener_allows(t, "https://good.example/x", std::nullopt).ok());
    EXPECT_FALSE(opener_allows(t, "https://bad.example/x", std::nullopt).ok());
    EXPECT_FALSE(opener_allows(IzinTablosu{}, "https://good.example/x", std::nullopt).ok());
}

}  // namespace
