// Page messages on the mock backend: the key before anything else, the size
// limit, the nesting limit of arguments, lone surrogates, and the sender's
// document checked against the committed one.
#include <gtest/gtest.h>

#include <future>

#include "host/core/page_message.hpp"
#include "ortam.hpp"

namespace perlo::test {
namespace {

using host::json;

// The message text as the script interface writes it.
std::string ileti(const std::string& anahtar, const std::string& govde) { return anahtar + govde; }

std::string govde(const std::string& komut, const std::string& adres, const std::string& argumanlar) {
    return "{\"cmd\":" + host::json_string(komut) + ",\"url\":" + host::json_string(adres) + ",\"args\":" + argumanlar +
           "}";
}

// Sends a message to the window `etiket` whose committed document is `belge`
// (nothing: a document is being loaded in its place) and gives the answer.
std::pair<bool, std::string> gonder(Ortam& o, const std::string& etiket, const std::optional<std::string>& belge,
                                    const std::string& metin) {
    auto yanit = std::make_shared<std::pair<bool, std::string>>(false, "yanıt yok");
    auto bitti = std::make_shared<std::promise<void>>();
    auto gelecek = bitti->get_future();
    o.app->run_on_main([&] {
        host::Responder r([yanit, bitti](bool ok, std::string t) {
            *yanit = {ok, json::parse(t).is_string() && !ok ? json::parse(t).get<std::string>() : t};
            bitti->set_value();
        });
        o.mw(etiket)->host->page_message(belge, metin, r);
    });
    EXPECT_EQ(gelecek.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return *yanit;
}

// One message of a table and the answer it gets.
struct Durum {
    const char* ad;
    std::string metin;
    bool ok;
    std::string yanit;
};

void dene(Ortam& o, const std::vector<Durum>& durumlar) {
    for (const auto& d : durumlar) {
        auto [ok, yanit] = gonder(o, "ana", std::string(YEREL), d.metin);
        EXPECT_EQ(ok, d.ok) << d.ad;
        EXPECT_EQ(yanit, d.yanit) << d.ad;
    }
}

TEST(SayfaIletisi, AnahtarOnceVeSabitYerindeKarsilastirilir) {
    Ortam o;
    o.ana();
    const std::string k = o.app->invoke_key();
    ASSERT_EQ(k.size(), host::kInvokeKeyLength);
    std::string yanlis = k;
    yanlis.back() = yanlis.back() == '0' ? '1' : '0';
    const std::string iyi = govde("calisma_alani_al", YEREL, "{}");
    dene(o, {
        {"dogru", ileti(k, iyi), true, "null"},
        {"son harf", ileti(yanlis, iyi), false, "invalid invoke key"},
        {"anahtar yok", iyi, false, "invalid invoke key"},
        {"eski bicim", R"({"key":")" + k + R"(","cmd":"calisma_alani_al","url":"perlo://localhost/index.html"})", false,
         "invalid invoke key"},
        {"kisa", k.substr(0, 31), false, "invalid invoke key"},
        {"bos", "", false, "invalid invoke key"},
        {"anahtar sonra bosluk", " " + ileti(k, iyi), false, "invalid invoke key"},
        {"yalniz anahtar", k, false, "invalid page message"},
        {"json degil", ileti(k, "isaret"), false, "invalid page message"},
        {"nesne degil", ileti(k, "[1,2]"), false, "invalid page message"},
        {"komut yok", ileti(k, R"({"url":"perlo://localhost/index.html","args":{}})"), false, "invalid page message"},
        {"adres yok", ileti(k, R"({"cmd":"calisma_alani_al","args":{}})"), false, "invalid page message"},
        {"adres metin degil", ileti(k, R"({"cmd":"calisma_alani_al","url":5})"), false, "invalid page message"},
        {"yarim json", ileti(k, iyi.substr(0, iyi.size() - 1)), false, "invalid page message"},
        {"sonda fazlalik", ileti(k, iyi + "x"), false, "invalid page message"},
        {"iki nesne", ileti(k, iyi + iyi), false, "invalid page message"},
    });
}

TEST(SayfaIletisi, SiniriAsanIletiOkunmadanReddedilir) {
    Ortam o;
    o.ana();
    const std::string k = o.app->invoke_key();
    const std::string bas = "{\"cmd\":\"plugin:event|emit\",\"url\":\"perlo://localhost/index.html\","
                            "\"args\":{\"event\":\"x\",\"payload\":\"";
    auto boyutta = [&](size_t n) {
        std::string m = k + bas;
        m.append(n - m.size() - 3, 'a');
        m += "\"}}";
        EXPECT_EQ(m.size(), n);
        return m;
    };
    EXPECT_EQ(gonder(o, "ana", std::string(YEREL), boyutta(host::kPageMessageLimit)), std::make_pair(true, std::string("null")));
    auto fazla = gonder(o, "ana", std::string(YEREL), boyutta(host::kPageMessageLimit + 1));
    EXPECT_EQ(fazla, std::make_pair(false, std::string("page message too large: the limit is 4194304 bytes")));
    // Without the key the size makes no difference: the key decides first.
    std::string anahtarsiz = boyutta(host::kPageMessageLimit + 1);
    anahtarsiz[0] = anahtarsiz[0] == 'f' ? 'e' : 'f';
    EXPECT_EQ(gonder(o, "ana", std::string(YEREL), anahtarsiz), std::make_pair(false, std::string("invalid invoke key")));

    // A backend asks with the first characters and the length only.
    EXPECT_EQ(host::refuse_before_reading(k, 200u << 20, k), host::page_message_too_large());
    EXPECT_EQ(host::refuse_before_reading(std::string(32, 'x'), 200u << 20, k), "invalid invoke key");
    EXPECT_EQ(host::refuse_before_reading(k + "{", host::kPageMessageLimit, k), std::nullopt);
}

std::string ic_ice(int derinlik, const std::string& ic = "") {
    return std::string(static_cast<size_t>(derinlik), '[') + ic + std::string(static_cast<size_t>(derinlik), ']');
}

TEST(SayfaIletisi, DerinIcIceArgumanAcikBirArgumanHatasiVerir) {
    Ortam o;
    o.ana();
    const std::string k = o.app->invoke_key();
    const std::string emit = "plugin:event|emit";
    const std::string asiri = "invalid args `payload` for command `plugin:event|emit`: nested deeper than 100 levels";
    dene(o, {
        // The page's payload nested 75,000 arrays deep: refused before anything
        // copies or writes it, which would recurse once per level.
        {"75000", ileti(k, govde(emit, YEREL, "{\"event\":\"x\",\"payload\":" + ic_ice(75000) + "}")), false, asiri},
        {"101", ileti(k, govde(emit, YEREL, "{\"event\":\"x\",\"payload\":" + ic_ice(101) + "}")), false, asiri},
        {"100", ileti(k, govde(emit, YEREL, "{\"event\":\"x\",\"payload\":" + ic_ice(100, "1") + "}")), true, "null"},
        {"nesneler", ileti(k, govde(emit, YEREL, "{\"event\":\"x\",\"payload\":" +
                                                     [] {
                                                         std::string s;
                                                         for (int i = 0; i < 5000; ++i) s += "{\"a\":";
                                                         s += "1";
                                                         for (int i = 0; i < 5000; ++i) s += "}";
                                                         return s;
                                                     }() + "}")),
         false, asiri},
        // Deep text where no argument is read: the message itself is not one.
        {"argumanlar dizi", ileti(k, govde(emit, YEREL, ic_ice(75000))), false, "invalid page message"},
        {"adres", ileti(k, "{\"cmd\":\"plugin:event|emit\",\"url\":" + ic_ice(75000) + "}"), false,
         "invalid page message"},
        {"komut sonra", ileti(k, "{\"args\":{\"payload\":" + ic_ice(75000) + "},\"cmd\":\"plugin:event|emit\"}"), false,
         "invalid page message"},
        // The permission check comes first: a key the table refuses is refused.
        {"izinsiz", ileti(k, govde("plugin:window|close", YEREL, "{\"label\":" + ic_ice(75000) + "}")), false,
         "Command plugin:window|close not allowed by ACL"},
    });
    // A refused page learns nothing about its arguments either.
    auto uzak = gonder(o, "ana", std::string("https://evil.example/"),
                       ileti(k, govde(emit, "https://evil.example/", "{\"event\":\"x\",\"payload\":" + ic_ice(75000) + "}")));
    EXPECT_EQ(uzak, std::make_pair(false, std::string("Command plugin:event|emit not allowed by ACL")));
}

TEST(SayfaIletisi, YalnizVekilKarakterlerU_FFFDOlarakOkunur) {
    struct Durum {
        const char* girdi;
        const char* beklenen;  // the JSON text after mending
    } durumlar[] = {
        {R"(["Merhaba \ud83d"])", R"(["Merhaba \uFFFD"])"},
        {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},              // a pair stays
        {R"(["\uD83D\uDE00\uD83D"])", R"(["\uD83D\uDE00\uFFFD"])"},  // the half after a pair
        {R"(["\ude00\ud83d"])", R"(["\uFFFD\uFFFD"])"},              // in the wrong order
        {R"(["\\ud83d"])", R"(["\\ud83d"])"},                        // an escaped backslash, then text
        {R"(["\\\ud83d"])", R"(["\\\uFFFD"])"},
        {R"({"\udc00":"\"\ud800"})", R"({"\uFFFD":"\"\uFFFD"})"},   // keys too, after an escaped quote
        {R"(["\u0041\ud83d\u0042"])", R"(["\u0041\uFFFD\u0042"])"},
        {R"(["\ud83d)", R"(["\uFFFD)"},                              // cut off
        {R"(["\ud8"])", R"(["\ud8"])"},                              // no escape of four digits
    };
    for (const auto& d : durumlar) {
        std::string s = d.girdi;
        host::mend_lone_surrogates(s);
        EXPECT_EQ(s, d.beklenen) << d.girdi;
    }

    // Through the reader, in every argument: the command gets the text with
    // U+FFFD where the page cut a pair.
    const std::string k(32, 'k');
    auto m = host::read_page_message(
        k + R"({"cmd":"bildirim_goster","url":"https://acme.perlo.example/konsol/","args":{"girdi":{"baslik":"Merhaba \ud83d","metin":"\udc00a","etiket":"e\ud83d\ude00"},"b\ud800":["\udbff"]}})",
        k);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.value().args.value["girdi"]["baslik"], "Merhaba \xEF\xBF\xBD");
    EXPECT_EQ(m.value().args.value["girdi"]["metin"], "\xEF\xBF\xBD" "a");
    EXPECT_EQ(m.value().args.value["girdi"]["etiket"], "e\xF0\x9F\x98\x80");
    EXPECT_EQ(m.value().args.value["b\xEF\xBF\xBD"], json::array({"\xEF\xBF\xBD"}));
}

TEST(SayfaIletisi, CagriGonderenBelgeninAdresiyleDenetlenir) {
    Ortam o;
    o.ana();
    const std::string k = o.app->invoke_key();
    struct Durum {
        const char* ad;
        std::optional<std::string> belge;  // the window's committed document
        std::string gonderen;              // the address the sending document reads
        bool ok;
    } durumlar[] = {
        {"ayni", std::string(KONSOL), KONSOL, true},
        // History and fragment changes keep the document and its origin.
        {"pushState", std::string(KONSOL), "https://acme.perlo.example/konsol/sohbet/12?x=1#son", true},
        // The document that sent the call is being replaced: nothing runs.
        {"yukleniyor", std::nullopt, KONSOL, false},
        // A late call of a refused document, after the window committed a
        // tenant page: checked as what it is, refused.
        {"eski belge", std::string(KONSOL), "https://evil.example/", false},
        // A tenant's late call after the window committed another origin.
        {"yeni belge", std::string("https://evil.example/"), KONSOL, false},
        {"yerel gibi", std::string(YEREL), "http://perlo.localhost/index.html", false},
    };
    for (const auto& d : durumlar) {
        auto [ok, yanit] = gonder(o, "ana", d.belge, ileti(k, govde("calisma_alani_al", d.gonderen, "{}")));
        EXPECT_EQ(ok, d.ok) << d.ad;
        if (!d.ok) {
            EXPECT_EQ(yanit, "Command calisma_alani_al not allowed by ACL") << d.ad;
        }
    }
}

}  // namespace
}  // namespace perlo::test
