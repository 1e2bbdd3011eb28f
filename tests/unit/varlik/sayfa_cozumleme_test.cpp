/*
 * Tests resolve_local_page, which maps a request path to a page key in an asset lookup, and
 * percent_decode_lossy, the decoding the path goes through. The first test uses the real embedded
 * table (perlo::gomulu_varlik_oku) and compares each page with its source file under arayuz. The
 * other page tests use SahteTablo, a map-backed lookup that records every key asked for, to check
 * the order of candidates and the fallback to "/index.html".
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "arayuz/varliklar.hpp"
#include "host/core/local_pages.hpp"
#include "tests/unit/varlik/test_dosya.hpp"

namespace {

using perlo::host::AssetLookup;
using perlo::host::local_page_media_type;
using perlo::host::percent_decode_lossy;
using perlo::host::resolve_local_page;

// A table that answers with the key's own text and records what was asked.
struct SahteTablo {
    // std::less<> lets find take the string_view key without building a std::string.
    std::map<std::string, std::string, std::less<>> sayfalar;
    std::vector<std::string> sorulan;
    // The lambda captures this, so the SahteTablo must outlive every call through it. Each key is
    // appended to sorulan before the search, misses included.
    AssetLookup arama() {
        return [this](std::string_view k) -> std::optional<std::vector<uint8_t>> {
            sorulan.emplace_back(k);
            auto it = sayfalar.find(k);
            if (it == sayfalar.end()) return std::nullopt;
            return std::vector<uint8_t>(it->second.begin(), it->second.end());
        };
    }
};

TEST(LocalPages, RealTableRequestsShowTheRightPage) {
    struct Durum {
        const char* istek;
        const char* anahtar;
    };
    // The cases show several rules. "" and "/" both mean the index page, and a path finds the same
    // page with or without ".html" or one trailing "/". Percent-escapes in the path are decoded.
    // Anything that matches no key falls back to "/index.html" instead of failing.
    const Durum durumlar[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/bildirim", "/bildirim.html"},
        {"/bildirim.html", "/bildirim.html"},
        {"/bildirim.html/", "/bildirim.html"},
        {"/bildirim/", "/bildirim.html"},
        {"/bildirim%2Ehtml", "/bildirim.html"},
        {"/bildirim%2ehtml", "/bildirim.html"},
        {"/%62ildirim", "/bildirim.html"},
        {"bildirim", "/bildirim.html"},  // no leading "/" to remove
        {"/yok.html", "/index.html"},
        {"/BILDIRIM", "/index.html"},      // keys are case-sensitive
        {"/bildirim//", "/index.html"},    // only one trailing "/" is removed
        {"//bildirim.html", "/index.html"},  // only one leading "/" is removed
        {"/bildirim%2F", "/index.html"},   // the trailing "/" is removed before decoding
        {"/%FF", "/index.html"},
    };
    // Every case must resolve, and its bytes must equal the source file with the same key, which
    // ties the embedded table to the sources.
    for (const Durum& d : durumlar) {
        auto sayfa = resolve_local_page(d.istek, perlo::gomulu_varlik_oku);
        ASSERT_TRUE(sayfa.has_value()) << d.istek;
        EXPECT_EQ(sayfa->key, d.anahtar) << d.istek;
        EXPECT_EQ(sayfa->bytes, kaynak_dosyasi("arayuz" + std::string(d.anahtar))) << d.istek;
        EXPECT_EQ(local_page_media_type(sayfa->key), "text/html");
    }
}

TEST(LocalPages, CandidatesAreTriedInOrder) {
    SahteTablo t;
    // For a path p the candidates are p, then p.html, then p/index.html, and last /index.html.
    // With an empty table all four are asked and nothing is found.
    auto sayfa = resolve_local_page("/yok", t.arama());
    EXPECT_FALSE(sayfa.has_value());  // not even "/index.html" in this table
    EXPECT_EQ(t.sorulan, (std::vector<std::string>{"/yok", "/yok.html", "/yok/index.html", "/index.html"}));

    t.sorulan.clear();
    t.sayfalar = {{"/belgeler/index.html", "dizin"}, {"/belgeler.html", "sayfa"}, {"/index.html", "giris"}};
    // The trailing "/" is dropped first, so "/belgeler/" is looked up as "/belgeler". The search
    // stops at the first hit, ".html", and the folder's index is never asked for.
    sayfa = resolve_local_page("/belgeler/", t.arama());
    ASSERT_TRUE(sayfa.has_value());
    EXPECT_EQ(sayfa->key, "/belgeler.html");  // ".html" comes before "/index.html"
    EXPECT_EQ(t.sorulan, (std::vector<std::string>{"/belgeler", "/belgeler.html"}));

    t.sayfalar.erase("/belgeler.html");
    // With the ".html" page removed, the third candidate is the first hit.
    sayfa = resolve_local_page("/belgeler", t.arama());
    ASSERT_TRUE(sayfa.has_value());
    EXPECT_EQ(sayfa->key, "/belgeler/index.html");
    EXPECT_EQ(std::string(sayfa->bytes.begin(), sayfa->bytes.end()), "dizin");
}

TEST(LocalPages, InvalidUtf8InThePathIsReplaced) {
    SahteTablo t;
    t.sayfalar = {{"/a\xEF\xBF\xBD.html", "bulundu"}};
    // "%C3" alone decodes to U+FFFD, and the candidate keys are built from that replaced text.
    auto sayfa = resolve_local_page("/a%C3", t.arama());
    ASSERT_TRUE(sayfa.has_value());
    EXPECT_EQ(sayfa->key, "/a\xEF\xBF\xBD.html");
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> durumlar[] = {
        {"", ""},
        {"abc", "abc"},
        {"%41%42", "AB"},
        {"%c3%a7%C3%A7", "\xC3\xA7\xC3\xA7"},          // ç ç
        {"\xC3\xA7", "\xC3\xA7"},                       // raw UTF-8 kept
        {"%", "%"},
        {"%4", "%4"},
        {"%ZZ%4G", "%ZZ%4G"},                           // not a percent-escape: kept as it is
        {"%25", "%"},
        {"%2541", "%41"},                               // decoded once only
        {"%FF", fffd},
        {"%C3", fffd},                                  // truncated sequence
        {"%E2%82x", fffd + "x"},                        // one replacement for the maximal subpart
        {"%ED%A0%80", fffd + fffd + fffd},              // surrogates are not UTF-8
        {"%F4%90%80%80", fffd + fffd + fffd + fffd},    // above U+10FFFF
        {"%C0%AF", fffd + fffd},                        // overlong
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},           // a four-byte character
        {"%00", std::string(1, '\0')},
    };
    // Escapes are decoded once, with hex digits in either case, and malformed escapes stay as
    // text. Each maximal invalid subpart becomes one U+FFFD: "%E2%82x" gives one replacement
    // followed by "x". "%C0%AF" gives two, since neither byte can begin a valid sequence.
    for (const auto& [girdi, beklenen] : durumlar) EXPECT_EQ(percent_decode_lossy(girdi), beklenen) << girdi;
}

}  // namespace
