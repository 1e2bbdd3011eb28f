/*
 * Checks the table of embedded assets and its Brotli decoder against the source tree. Pages read
 * back through gomulu_varlik_oku must equal the files read by kaynak_dosyasi byte for byte, keys
 * must match exactly, each read must return a buffer of its own, and each filled slot must sit
 * where the run-time hash looks for it. Some tests build small GomuluVarliklar tables by hand so
 * that tablodan_oku meets truncated or absent streams. brotli_ac is also driven with streams from
 * sikistir, and must accept exactly one complete stream.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <thread>

#include "arayuz/varliklar.hpp"
#include "tests/unit/varlik/test_dosya.hpp"
#include "tests/unit/varlik/test_tablosu.hpp"
#include "tools/varlik_paketle/varlik_ozeti.hpp"

namespace {

using perlo::brotli_ac;
using perlo::GomuluGirdi;
using perlo::GOMULU_VARLIKLAR;
using perlo::gomulu_varlik_oku;
using perlo::GomuluVarliklar;
using perlo::tablodan_oku;

// Compresses at quality 5 in text mode into a buffer sized to the encoder's own bound plus 16
// bytes, then shrinks it to the written size. A failed encode only marks the test failed; the
// buffer is still returned.
std::vector<uint8_t> sikistir(const std::string& metin) {
    std::vector<uint8_t> akis(BrotliEncoderMaxCompressedSize(metin.size()) + 16);
    // boy goes in as the capacity and comes back as the number of bytes the encoder wrote.
    size_t boy = akis.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, metin.size(),
                                      reinterpret_cast<const uint8_t*>(metin.data()), &boy, akis.data()));
    akis.resize(boy);
    return akis;
}

// Scans every slot in order instead of hashing, so the raw stored stream is found without relying
// on varlik_yuvasi. An empty span means no filled slot has this key.
std::span<const uint8_t> tablodaki_akis(std::string_view anahtar) {
    for (const GomuluGirdi& g : GOMULU_VARLIKLAR.yuvalar)
        if (g.dolu && g.anahtar == anahtar) return g.veri;
    return {};
}

TEST(GomuluVarliklar, PagesAreTheSourceFilesByteForByte) {
    for (const auto& [anahtar, dosya] : {std::pair{"/index.html", "arayuz/index.html"},
                                         std::pair{"/bildirim.html", "arayuz/bildirim.html"}}) {
        std::vector<uint8_t> beklenen = kaynak_dosyasi(dosya);
        // Without this check, a wrong source directory would make both sides empty and the
        // comparison below would pass.
        ASSERT_FALSE(beklenen.empty()) << dosya;
        auto sayfa = gomulu_varlik_oku(anahtar);
        ASSERT_TRUE(sayfa.has_value()) << anahtar;
        EXPECT_EQ(*sayfa, beklenen) << anahtar;
        // Stored compressed, not as the plain bytes.
        EXPECT_LT(tablodaki_akis(anahtar).size(), beklenen.size()) << anahtar;
    }
}

TEST(GomuluVarliklar, KeysMatchExactlyOrNotAtAll) {
    // Each near miss differs from a real key by case, a missing or doubled slash, a missing or
    // extra character, or trailing space. All of them must find nothing.
    for (const char* anahtar : {"index.html", "/INDEX.HTML", "/bildirim", "/yok.html", "", "/", "/index.html/",
                                "/index.htm", "/index.html ", "//index.html"}) {
        EXPECT_FALSE(gomulu_varlik_oku(anahtar).has_value()) << '"' << anahtar << '"';
    }
    // A key with an embedded NUL after a real key is a different key.
    EXPECT_FALSE(gomulu_varlik_oku(std::string_view("/index.html\0", 12)).has_value());
}

TEST(GomuluVarliklar, EveryCallGivesAFreshBuffer) {
    auto a = gomulu_varlik_oku("/index.html");
    ASSERT_TRUE(a.has_value());
    (*a)[0] ^= 0xFF;  // the caller owns its buffer; a change does not reach the next reader
    auto b = gomulu_varlik_oku("/index.html");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, kaynak_dosyasi("arayuz/index.html"));
}

TEST(GomuluVarliklar, TableIsAPerfectHashOverTheBuiltInPages) {
    const auto& yuvalar = GOMULU_VARLIKLAR.yuvalar;
    // The packer is required to produce a slot count that is a power of two; the same size is then
    // passed to varlik_yuvasi below.
    ASSERT_TRUE(std::has_single_bit(yuvalar.size()));
    size_t dolu = 0;
    for (size_t i = 0; i < yuvalar.size(); ++i) {
        if (!yuvalar[i].dolu) continue;
        ++dolu;
        // The run-time hash finds every key in the slot the packer put it in.
        EXPECT_EQ(perlo::varlik_yuvasi(GOMULU_VARLIKLAR.tohum, yuvalar[i].anahtar, yuvalar.size()), i);
    }
    EXPECT_EQ(dolu, 3u);  // the picker, the notification page and the error page of a failed load
}

TEST(GomuluVarliklar, PackerPlacesManyKeysEachInItsOwnSlot) {
    const GomuluVarliklar& t = perlo::test::COK_GIRDILI_TABLO;
    ASSERT_TRUE(std::has_single_bit(t.yuvalar.size()));
    std::vector<std::pair<std::string, std::string>> girdiler = {
        {"/sayfalar/ğüşiöç.html", "arayuz/index.html"}, {"/sayfalar/bildirim", "arayuz/bildirim.html"}};
    for (const char* ad : {"32x32.png", "128x128.png", "128x128@2x.png", "tepsi.png", "tepsi-okunmamis.png", "rozet-1.png",
                           "rozet-5.png", "rozet-9.png", "rozet-9arti.png", "icon.ico", "icon.icns"})
        girdiler.emplace_back(std::string("/simgeler/") + ad, std::string("simgeler/") + ad);
    for (const auto& [anahtar, dosya] : girdiler) {
        auto veri = tablodan_oku(t, anahtar);
        ASSERT_TRUE(veri.has_value()) << anahtar;
        EXPECT_EQ(*veri, kaynak_dosyasi(dosya)) << anahtar;
    }
    // The many-entry table is expected to hold an empty file under this key. It must read as
    // present with no bytes, not as missing.
    auto bos = tablodan_oku(t, "/bos.txt");
    ASSERT_TRUE(bos.has_value());
    EXPECT_TRUE(bos->empty());
    size_t dolu = 0;
    for (const GomuluGirdi& g : t.yuvalar) dolu += g.dolu;
    // At least the listed entries plus the empty file. Greater-or-equal leaves room for further
    // files the build packs.
    EXPECT_GE(dolu, girdiler.size() + 1);
    for (const char* yok : {"/simgeler/rozet-10.png", "/sayfalar/bildirim.html", "/sayfalar/", "/simgeler/ICON.ICO"})
        EXPECT_FALSE(tablodan_oku(t, yok).has_value()) << yok;
}

TEST(GomuluVarliklar, ConcurrentReadersAllGetThePage) {
    const std::vector<uint8_t> beklenen = kaynak_dosyasi("arayuz/bildirim.html");
    std::vector<std::thread> is_parcaciklari;
    // Each thread writes only its own element, so the counts need no lock. Each element must reach
    // 20 when all reads match.
    std::vector<int> dogru(8, 0);
    for (int t = 0; t < 8; ++t) {
        is_parcaciklari.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) dogru[t] += gomulu_varlik_oku("/bildirim.html") == beklenen;
        });
    }
    for (auto& t : is_parcaciklari) t.join();
    for (int n : dogru) EXPECT_EQ(n, 20);
}

TEST(GomuluVarliklar, BrokenStreamInTheTableGivesNothing) {
    std::span<const uint8_t> gercek = tablodaki_akis("/index.html");
    ASSERT_GT(gercek.size(), 8u);
    std::vector<uint8_t> bozuk(gercek.begin(), gercek.end());
    // Halving the stream cuts it off mid-data, so decoding must fail rather than return a shorter
    // page.
    bozuk.resize(bozuk.size() / 2);
    const GomuluGirdi yuva[] = {{true, "/index.html", bozuk}};
    // A one-slot table with seed 0 puts the key in slot 0 whatever the hash gives, so only the
    // stream decides the result.
    const GomuluVarliklar tablo{0, yuva};
    EXPECT_FALSE(tablodan_oku(tablo, "/index.html").has_value());

    const GomuluGirdi saglam[] = {{true, "/index.html", gercek}};
    EXPECT_EQ(tablodan_oku(GomuluVarliklar{0, saglam}, "/index.html"), kaynak_dosyasi("arayuz/index.html"));
    // A default table has no slots, so any lookup must come back empty.
    EXPECT_FALSE(tablodan_oku(GomuluVarliklar{}, "/index.html").has_value());
}

TEST(BrotliAc, DecodesOneCompleteStreamOnly) {
    const std::string metin(5000, 'a');
    const std::vector<uint8_t> akis = sikistir(metin + "son");
    auto acik = brotli_ac(akis);
    ASSERT_TRUE(acik.has_value());
    EXPECT_EQ(std::string(acik->begin(), acik->end()), metin + "son");

    // One byte short of the end, the stream never reaches its last block.
    std::vector<uint8_t> kesik(akis.begin(), akis.end() - 1);
    std::vector<uint8_t> fazlalikli = akis;
    fazlalikli.push_back(0);
    std::vector<uint8_t> ciftli = akis;
    // Two valid streams back to back; anything after the end of the first stream must make the
    // whole input refused.
    ciftli.insert(ciftli.end(), akis.begin(), akis.end());
    std::vector<uint8_t> bozuk = akis;
    bozuk[bozuk.size() / 2] ^= 0x5A;
    // Plain ASCII text that is not a Brotli stream.
    const std::vector<uint8_t> cop = {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'a', 'g', 'e'};
    for (const auto& [ad, veri] : {std::pair{"empty", std::vector<uint8_t>{}}, std::pair{"truncated", kesik},
                                   std::pair{"trailing byte", fazlalikli}, std::pair{"two streams", ciftli},
                                   std::pair{"plain text", cop}}) {
        EXPECT_FALSE(brotli_ac(veri).has_value()) << ad;
    }
    // A flipped byte must not yield the original text (it is either refused or different).
    auto b = brotli_ac(bozuk);
    if (b) {
        EXPECT_NE(std::string(b->begin(), b->end()), metin + "son");
    }
}

TEST(BrotliAc, EmptyPageDecodesToNoBytes) {
    // Compressing zero bytes still produces a valid stream, which must decode to an empty buffer
    // rather than to nothing.
    auto acik = brotli_ac(sikistir(""));
    ASSERT_TRUE(acik.has_value());
    EXPECT_TRUE(acik->empty());
}

}  // namespace
