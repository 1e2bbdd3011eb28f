// The card record's JSON forms: what the reader accepts, every text it fails
// with, and the writer's exact output.
#include <gtest/gtest.h>

#include "host/core/json.hpp"
#include "src/bildirim.hpp"

namespace perlo {
namespace {

using host::json;

// Expected field values for a successful read. The flags default to false, like a card read
// without them.
struct Okunan {
    std::string baslik, metin, etiket;
    std::optional<std::string> sohbet_kimligi;
    bool kalici = false, windows_bildirimi = false;
};

struct OkumaDurumu {
    const char* ad;
    const char* girdi;  // JSON text
    // nullopt marks a row that must fail, with exactly the text in hata.
    std::optional<Okunan> beklenen;
    const char* hata = "";
};
void PrintTo(const OkumaDurumu& d, std::ostream* os) { *os << d.ad; }

class Okuma : public ::testing::TestWithParam<OkumaDurumu> {};

TEST_P(Okuma, BicimVeHatalar) {
    const auto& d = GetParam();
    // The input is parsed as JSON first, so each row tests only the reader and never the parser.
    auto r = bildirim_girdisi_oku(json::parse(d.girdi));
    // Missing fields are reported in field order baslik, metin, etiket: {"baslik":"B"} fails on
    // metin, not etiket. Wrong values follow key order instead.
    if (!d.beklenen) {
        ASSERT_FALSE(r.ok()) << d.girdi;
        EXPECT_EQ(r.error(), d.hata);
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& g = r.value();
    EXPECT_EQ(g.baslik, d.beklenen->baslik);
    EXPECT_EQ(g.metin, d.beklenen->metin);
    EXPECT_EQ(g.etiket, d.beklenen->etiket);
    EXPECT_EQ(g.sohbet_kimligi, d.beklenen->sohbet_kimligi);
    EXPECT_EQ(g.kalici, d.beklenen->kalici);
    EXPECT_EQ(g.windows_bildirimi, d.beklenen->windows_bildirimi);
}

// TAM sets all six fields; ASGARI only the three required strings, with the optional ones left
// empty or false.
const Okunan TAM{"B", "M", "E", "S", true, true};
const Okunan ASGARI{"B", "M", "E", std::nullopt, false, false};

// Unknown keys are ignored, including keys differing only in case or a trailing space. A null chat
// id reads as absent, but "" is kept as an empty id. Arrays of 4 to 6 elements work, and missing
// trailing flags read as false. Shorter arrays fail with the six-element message; longer ones say
// fewer elements were expected.
INSTANTIATE_TEST_SUITE_P(
    Kart, Okuma,
    ::testing::Values(
        // Object form.
        OkumaDurumu{"tam_nesne",
                    R"({"baslik":"B","metin":"M","etiket":"E","sohbet_kimligi":"S","kalici":true,"windows_bildirimi":true})",
                    TAM},
        OkumaDurumu{"asgari_nesne", R"({"baslik":"B","metin":"M","etiket":"E"})", ASGARI},
        OkumaDurumu{"fazla_anahtarlar",
                    R"({"Baslik":5,"baslik":"B","x":[1,{"y":null}],"metin":"M","etiket":"E","kalici ":7,"z":null})",
                    ASGARI},
        OkumaDurumu{"sohbet_null", R"({"baslik":"B","metin":"M","etiket":"E","sohbet_kimligi":null})", ASGARI},
        OkumaDurumu{"bos_metinler", R"({"baslik":"","metin":"","etiket":"","sohbet_kimligi":""})",
                    Okunan{"", "", "", "", false, false}},
        OkumaDurumu{"utf8", R"({"baslik":"Çağrı ğüşiöç","metin":"a\nb","etiket":"😀"})",
                    Okunan{"Çağrı ğüşiöç", "a\nb", "😀", std::nullopt, false, false}},
        OkumaDurumu{"metin_ve_etiket_yok", R"({"baslik":"B"})", std::nullopt, "missing field `metin`"},
        OkumaDurumu{"hepsi_yok", R"({})", std::nullopt, "missing field `baslik`"},
        OkumaDurumu{"etiket_yok", R"({"metin":"M","baslik":"B"})", std::nullopt, "missing field `etiket`"},
        // Keys are read in ascending byte order: etiket before metin.
        OkumaDurumu{"ilk_yanlis_anahtar_sirasi", R"({"metin":5,"baslik":"B","etiket":6})", std::nullopt,
                    "invalid type: integer `6`, expected a string"},
        // A wrong value is found before a missing field is noticed.
        OkumaDurumu{"yanlis_deger_eksikten_once", R"({"kalici":1})", std::nullopt,
                    "invalid type: integer `1`, expected a boolean"},
        OkumaDurumu{"kalici_null", R"({"baslik":"B","metin":"M","etiket":"E","kalici":null})", std::nullopt,
                    "invalid type: null, expected a boolean"},
        OkumaDurumu{"windows_metin", R"({"baslik":"B","metin":"M","etiket":"E","windows_bildirimi":"true"})",
                    std::nullopt, "invalid type: string \"true\", expected a boolean"},
        OkumaDurumu{"baslik_null", R"({"baslik":null,"metin":"M","etiket":"E"})", std::nullopt,
                    "invalid type: null, expected a string"},
        OkumaDurumu{"sohbet_sayi", R"({"baslik":"B","metin":"M","etiket":"E","sohbet_kimligi":17})", std::nullopt,
                    "invalid type: integer `17`, expected a string"},
        OkumaDurumu{"metin_dizi", R"({"baslik":"B","metin":["M"],"etiket":"E"})", std::nullopt,
                    "invalid type: sequence, expected a string"},
        // Array form.
        OkumaDurumu{"dizi_6", R"(["B","M","E","S",true,true])", TAM},
        OkumaDurumu{"dizi_4_null", R"(["B","M","E",null])", ASGARI},
        OkumaDurumu{"dizi_5", R"(["B","M","E","S",true])", Okunan{"B", "M", "E", "S", true, false}},
        OkumaDurumu{"dizi_0", R"([])", std::nullopt,
                    "invalid length 0, expected struct BildirimGirdisi with 6 elements"},
        OkumaDurumu{"dizi_3", R"(["B","M","E"])", std::nullopt,
                    "invalid length 3, expected struct BildirimGirdisi with 6 elements"},
        OkumaDurumu{"dizi_7", R"(["B","M","E",null,false,false,0])", std::nullopt,
                    "invalid length 7, expected fewer elements in array"},
        // Elements are read before the length is judged.
        OkumaDurumu{"dizi_2_yanlis_tur", R"(["B",1])", std::nullopt, "invalid type: integer `1`, expected a string"},
        OkumaDurumu{"dizi_7_yanlis_tur", R"(["B","M","E",null,0,false,0])", std::nullopt,
                    "invalid type: integer `0`, expected a boolean"},
        OkumaDurumu{"dizi_kalici_null", R"(["B","M","E",null,null])", std::nullopt,
                    "invalid type: null, expected a boolean"},
        // Any other value.
        OkumaDurumu{"null", "null", std::nullopt, "invalid type: null, expected struct BildirimGirdisi"},
        OkumaDurumu{"tamsayi", "5", std::nullopt, "invalid type: integer `5`, expected struct BildirimGirdisi"},
        OkumaDurumu{"eksi", "-5", std::nullopt, "invalid type: integer `-5`, expected struct BildirimGirdisi"},
        OkumaDurumu{"kesirli", "2.5", std::nullopt,
                    "invalid type: floating point `2.5`, expected struct BildirimGirdisi"},
        OkumaDurumu{"mantiksal", "true", std::nullopt,
                    "invalid type: boolean `true`, expected struct BildirimGirdisi"},
        OkumaDurumu{"metin", R"("x")", std::nullopt, "invalid type: string \"x\", expected struct BildirimGirdisi"}),
    [](const auto& i) { return std::string(i.param.ad); });

struct YazmaDurumu {
    const char* ad;
    // The card is given directly, with no reader involved, so the writer is checked on its own.
    BildirimGirdisi kart;
    const char* beklenen;
};
void PrintTo(const YazmaDurumu& d, std::ostream* os) { *os << d.ad; }

class Yazma : public ::testing::TestWithParam<YazmaDurumu> {};

TEST_P(Yazma, TamMetin) {
    const auto& d = GetParam();
    // Compared as exact text: the key order, spacing and escapes are all part of what the page
    // receives.
    const std::string yazilan = bildirim_girdisi_yaz(d.kart);
    EXPECT_EQ(yazilan, d.beklenen);
    // What is written reads back as the same card.
    auto geri = bildirim_girdisi_oku(json::parse(yazilan));
    ASSERT_TRUE(geri.ok()) << geri.error();
    EXPECT_EQ(geri.value().baslik, d.kart.baslik);
    EXPECT_EQ(geri.value().metin, d.kart.metin);
    EXPECT_EQ(geri.value().etiket, d.kart.etiket);
    EXPECT_EQ(geri.value().sohbet_kimligi, d.kart.sohbet_kimligi);
    EXPECT_EQ(geri.value().kalici, d.kart.kalici);
    EXPECT_EQ(geri.value().windows_bildirimi, d.kart.windows_bildirimi);
}

INSTANTIATE_TEST_SUITE_P(
    Kart, Yazma,
    ::testing::Values(
        YazmaDurumu{"sade", {"a", "b", "c", std::nullopt, false, false},
                    R"({"baslik":"a","metin":"b","etiket":"c","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false})"},
        YazmaDurumu{"bayraklar_ve_sohbet", {"a", "b", "c", "42", true, true},
                    R"({"baslik":"a","metin":"b","etiket":"c","sohbet_kimligi":"42","kalici":true,"windows_bildirimi":true})"},
        YazmaDurumu{"bos_sohbet", {"", "", "", "", false, true},
                    R"({"baslik":"","metin":"","etiket":"","sohbet_kimligi":"","kalici":false,"windows_bildirimi":true})"},
        YazmaDurumu{"satir_sonu", {"a", "bir\nik\ni", "c", std::nullopt, false, false},
                    R"({"baslik":"a","metin":"bir\nik\ni","etiket":"c","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false})"},
        YazmaDurumu{"tirnak_ters_egik", {"\"x\"", "a\\b", "c", std::nullopt, false, false},
                    R"({"baslik":"\"x\"","metin":"a\\b","etiket":"c","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false})"},
        YazmaDurumu{"kisa_kacislar", {"\b\t\n\f\r", "b", "c", std::nullopt, false, false},
                    R"({"baslik":"\b\t\n\f\r","metin":"b","etiket":"c","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false})"},
        YazmaDurumu{"kontrol", {std::string("\x01\x1f\x0b", 3) + std::string(1, '\0'), "b", "c", std::nullopt, false, false},
                    R"({"baslik":"\u0001\u001f\u000b\u0000","metin":"b","etiket":"c","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false})"},
        YazmaDurumu{"kacmayanlar", {"a/b\x7f", "Çağrı 😀 ü", "</script>", std::nullopt, false, false},
                    "{\"baslik\":\"a/b\x7f\",\"metin\":\"Çağrı 😀 ü\",\"etiket\":\"</script>\",\"sohbet_kimligi\":null,"
                    "\"kalici\":false,\"windows_bildirimi\":false}"}),
    [](const auto& i) { return std::string(i.param.ad); });

}  // namespace
}  // namespace perlo
