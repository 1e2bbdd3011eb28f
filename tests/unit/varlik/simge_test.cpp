/*
 * Checks the icon images. Each embedded PNG is decoded and probed at chosen pixels for a colour or
 * for transparency. The icon files in the source tree are checked for their sizes and for their
 * ICO or ICNS layout. piksel reads one RGBA pixel, renkte and saydam turn a pixel check into a
 * gtest assertion whose message shows the actual values, and coz decodes with a non-fatal check.
 * The last test makes sure decode_png refuses truncated or damaged input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "host/core/png.hpp"
#include "simgeler/simgeler.hpp"
#include "tests/unit/varlik/test_dosya.hpp"

namespace {

using perlo::host::decode_png;
using perlo::host::Image;

// int rather than uint8_t, so the channel differences in renkte can go negative without wrapping.
struct Renk {
    int r, g, b, a;
};

// Pixels are stored row by row, four bytes each, with the index computed in size_t. For example,
// (53,11) in a 64-wide image starts at byte (11·64+53)·4 = 3028. x and y are not checked against
// the size, so callers assert the buffer size first.
Renk piksel(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// At least `en_az_alfa` opaque (fully by default) and within `tolerans` of the
// colour in every channel.
::testing::AssertionResult renkte(const Image& img, uint32_t x, uint32_t y, uint32_t renk, int tolerans = 4,
                                  int en_az_alfa = 255) {
    Renk p = piksel(img, x, y);
    // renk is read as 0xRRGGBB; alpha is compared separately against en_az_alfa.
    int r = renk >> 16 & 0xFF, g = renk >> 8 & 0xFF, b = renk & 0xFF;
    if (p.a >= en_az_alfa && std::abs(p.r - r) <= tolerans && std::abs(p.g - g) <= tolerans && std::abs(p.b - b) <= tolerans)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << p.r << "," << p.g << "," << p.b
                                         << " alpha " << p.a;
}

::testing::AssertionResult saydam(const Image& img, uint32_t x, uint32_t y) {
    Renk p = piksel(img, x, y);
    if (p.a == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") has alpha " << p.a;
}

// A decoding failure is recorded without stopping the test, and an empty Image is returned. The
// callers' size ASSERTs then stop before any pixel is read.
Image coz(std::span<const uint8_t> png) {
    auto r = decode_png(png);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Image{};
}

// Bounding box height of the white label pixels inside the badge's disc.
int etiket_yuksekligi(const Image& img) {
    // Only pixels whose centre lies less than 26 px from the image centre (32,32) count, which
    // leaves out the ring near the edge. A green channel above 128 picks out white label pixels,
    // since the disc's green channel is low. With no such pixel, alt stays -1 and ust 64, giving
    // -64.
    int ust = 64, alt = -1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
            if (dx * dx + dy * dy < 26 * 26 && piksel(img, x, y).g > 128) {
                ust = std::min(ust, y);
                alt = std::max(alt, y);
            }
        }
    return alt - ust + 1;
}

TEST(Simgeler, EveryImageIsA64PixelRgbaPng) {
    // The two tray icons come first, then every badge.
    std::vector<std::span<const uint8_t>> hepsi = {perlo::TEPSI_SIMGESI, perlo::TEPSI_SIMGESI_OKUNMAMIS};
    hepsi.insert(hepsi.end(), perlo::ROZETLER.begin(), perlo::ROZETLER.end());
    std::set<std::vector<uint8_t>> farkli;
    for (size_t i = 0; i < hepsi.size(); ++i) {
        const auto& png = hepsi[i];
        // 33 bytes is the signature plus a whole IHDR chunk (8 + 4 + 4 + 13 + 4), so the header
        // comparison below stays inside the data.
        ASSERT_GT(png.size(), 33u) << i;
        // Header: 64 x 64, 8 bits, colour type 6 (RGBA), not interlaced.
        const uint8_t ihdr[] = {0, 0, 0, 64, 0, 0, 0, 64, 8, 6, 0, 0, 0};
        // IHDR's data starts at offset 16, after the 8-byte signature and the chunk's length and
        // type fields.
        EXPECT_EQ(std::memcmp(png.data() + 16, ihdr, sizeof ihdr), 0) << i;
        Image img = coz(png);
        EXPECT_EQ(img.width, 64u) << i;
        EXPECT_EQ(img.height, 64u) << i;
        ASSERT_EQ(img.rgba.size(), 64u * 64u * 4u) << i;
        EXPECT_TRUE(saydam(img, 0, 0)) << i;
        EXPECT_TRUE(saydam(img, 63, 63)) << i;
        // The decoded pixels go into a set, so two identical pictures would collapse into one
        // entry and fail the size comparison below.
        farkli.insert(img.rgba);
    }
    EXPECT_EQ(farkli.size(), hepsi.size());  // twelve distinct pictures
}

TEST(Simgeler, TrayIconsHaveTheirDotInTheCutAwayCorner) {
    struct Durum {
        const char* ad;
        std::span<const uint8_t> png;
        uint32_t nokta;
        bool buyuk_nokta;
    };
    // Both tray icons are checked at the same points; only the dot's colour and size differ, and
    // buyuk_nokta picks the branch.
    for (const Durum& d : {Durum{"tepsi", perlo::TEPSI_SIMGESI, 0x12B76A, false},
                           Durum{"okunmamis", perlo::TEPSI_SIMGESI_OKUNMAMIS, 0xEF4444, true}}) {
        SCOPED_TRACE(d.ad);
        Image img = coz(d.png);
        ASSERT_EQ(img.rgba.size(), 64u * 64u * 4u);
        EXPECT_TRUE(renkte(img, 53, 11, d.nokta));
        EXPECT_TRUE(renkte(img, 53, 15, d.nokta));
        // 8.5 px from the centre: inside the 18 px dot, in the ring around the 15 px one.
        if (d.buyuk_nokta) {
            // An alpha of 200 is enough here, admitting a partly covered pixel near the large
            // dot's edge.
            EXPECT_TRUE(renkte(img, 53, 19, d.nokta, 4, 200));
        } else {
            EXPECT_TRUE(saydam(img, 53, 19));
        }
        // The ring about 10 px from the centre is transparent where the bubble would be.
        EXPECT_TRUE(saydam(img, 43, 11));
        EXPECT_TRUE(saydam(img, 53, 20));
        EXPECT_TRUE(saydam(img, 46, 18));
        // The bubble: gradient from top to bottom, white mark in the middle, tail at the bottom left.
        EXPECT_TRUE(renkte(img, 31, 6, 0x3F7DFF, 8));
        EXPECT_TRUE(renkte(img, 31, 48, 0x0B57F5, 12));
        EXPECT_TRUE(renkte(img, 23, 25, 0xFFFFFF));
        EXPECT_TRUE(renkte(img, 13, 53, 0x0B57F5, 16));
        // These two points lie outside the bubble and its tail.
        EXPECT_TRUE(saydam(img, 45, 55));
        EXPECT_TRUE(saydam(img, 2, 30));
    }
}

TEST(Simgeler, BadgesAreARedDiscInAWhiteRingWithALabel) {
    for (size_t k = 0; k < perlo::ROZETLER.size(); ++k) {
        SCOPED_TRACE("badge " + std::to_string(k + 1));
        Image img = coz(perlo::ROZETLER[k]);
        ASSERT_EQ(img.rgba.size(), 64u * 64u * 4u);
        // The white ring at the middle of each edge, the disc just inside it.
        for (auto [x, y] : {std::pair{1u, 32u}, std::pair{62u, 32u}, std::pair{32u, 1u}, std::pair{32u, 62u}})
            EXPECT_TRUE(renkte(img, x, y, 0xFFFFFF)) << x << "," << y;
        for (auto [x, y] : {std::pair{6u, 32u}, std::pair{57u, 32u}, std::pair{32u, 6u}, std::pair{32u, 57u}})
            EXPECT_TRUE(renkte(img, x, y, 0xE11D48)) << x << "," << y;
        // (4,4) is in the corner, outside the circle.
        EXPECT_TRUE(saydam(img, 4, 4));
        // Digits about 26 px high, "9+" about 20 px.
        int h = etiket_yuksekligi(img);
        // Indices 0 to 8 use the tall label, and index 9 onward the shorter one. Each range allows
        // a few pixels either way around the expected height.
        if (k < 9) {
            EXPECT_GE(h, 24);
            EXPECT_LE(h, 29);
        } else {
            EXPECT_GE(h, 18);
            EXPECT_LE(h, 22);
        }
    }
}

TEST(Simgeler, ProgramIconIs256Pixels) {
    Image img = coz(perlo::UYGULAMA_SIMGESI);
    EXPECT_EQ(img.width, 256u);
    EXPECT_EQ(img.height, 256u);
    ASSERT_EQ(img.rgba.size(), 256u * 256u * 4u);
    // The small icon's dot pixel (53,11), scaled by four and moved 2 px to the middle of its 4×4
    // block, gives (214,46).
    EXPECT_TRUE(renkte(img, 53 * 4 + 2, 11 * 4 + 2, 0x12B76A));
    EXPECT_TRUE(saydam(img, 0, 0));
}

TEST(Simgeler, IconFilesHoldTheirSizes) {
    for (auto [dosya, boy] : {std::pair{"simgeler/32x32.png", 32u}, std::pair{"simgeler/128x128.png", 128u},
                              std::pair{"simgeler/128x128@2x.png", 256u}}) {
        Image img = coz(kaynak_dosyasi(dosya));
        EXPECT_EQ(img.width, boy) << dosya;
        EXPECT_EQ(img.height, boy) << dosya;
    }
}

// Reads n bytes at i as a little-endian number, starting from the highest byte and shifting down.
// For example, bytes 06 00 give 6. n must be at most 4 to fit.
uint32_t le(const std::vector<uint8_t>& d, size_t i, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | d[i + k];
    return v;
}

TEST(Simgeler, IcoHoldsSixPngImagesOfTheSixSizes) {
    const std::vector<uint8_t> ico = kaynak_dosyasi("simgeler/icon.ico");
    // The 6-byte header and six 16-byte directory entries must be present before any entry is
    // read.
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    EXPECT_EQ(le(ico, 0, 2), 0u);  // reserved
    EXPECT_EQ(le(ico, 2, 2), 1u);  // icon
    ASSERT_EQ(le(ico, 4, 2), 6u);  // six images
    const uint32_t boylar[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        size_t e = 6 + 16 * i;
        // In each entry, bytes 0 and 1 hold width and height, byte 8 holds the image's length and
        // byte 12 its offset from the file start.
        EXPECT_EQ(ico[e], boylar[i] % 256);      // 0 stands for 256
        EXPECT_EQ(ico[e + 1], boylar[i] % 256);
        EXPECT_EQ(le(ico, e + 4, 2), 1u);        // planes
        EXPECT_EQ(le(ico, e + 6, 2), 32u);       // bits per pixel
        uint32_t boy = le(ico, e + 8, 4), konum = le(ico, e + 12, 4);
        // Widening to size_t keeps offset plus length from wrapping in 32 bits before the
        // comparison.
        ASSERT_LE(static_cast<size_t>(konum) + boy, ico.size());
        std::span<const uint8_t> png(ico.data() + konum, boy);
        Image img = coz(png);
        EXPECT_EQ(img.width, boylar[i]);
        EXPECT_EQ(img.height, boylar[i]);
        // Byte 25 is IHDR's colour type: 8 signature bytes, 8 chunk-header bytes, 4 for width, 4
        // for height, then 1 for bit depth.
        EXPECT_EQ(png[25], 6);  // stored as an RGBA PNG
    }
}

TEST(Simgeler, IcnsIsWellFormed) {
    const std::vector<uint8_t> icns = kaynak_dosyasi("simgeler/icon.icns");
    ASSERT_GE(icns.size(), 8u);
    // ICNS numbers are big-endian.
    auto be = [&](size_t i) { return uint32_t(icns[i]) << 24 | uint32_t(icns[i + 1]) << 16 | uint32_t(icns[i + 2]) << 8 | icns[i + 3]; };
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    // The length after the "icns" tag counts the whole file, including the header.
    EXPECT_EQ(be(4), icns.size());
    size_t i = 8, ogeler = 0;
    // Each element is a four-byte type and a four-byte length that includes those eight bytes. Its
    // payload is therefore boy - 8 bytes starting at i + 8, and every payload here must decode as
    // a PNG. A length under 8 would stall or reverse the walk, hence the ASSERT.
    while (i + 8 <= icns.size()) {
        uint32_t boy = be(i + 4);
        ASSERT_GE(boy, 8u);
        ASSERT_LE(i + boy, icns.size());
        EXPECT_TRUE(decode_png(std::span<const uint8_t>(icns.data() + i + 8, boy - 8)).ok());
        i += boy;
        ++ogeler;
    }
    // The walk must end exactly at the file's end, with no bytes left over.
    EXPECT_EQ(i, icns.size());
    EXPECT_GE(ogeler, 5u);
}

TEST(DecodePng, RefusesWhatIsNotACompletePng) {
    // Two truncations: the first half of a valid file, and only the 8-byte signature.
    std::vector<uint8_t> yarim(perlo::TEPSI_SIMGESI.begin(), perlo::TEPSI_SIMGESI.begin() + perlo::TEPSI_SIMGESI.size() / 2);
    std::vector<uint8_t> imza(perlo::TEPSI_SIMGESI.begin(), perlo::TEPSI_SIMGESI.begin() + 8);
    std::vector<uint8_t> bozuk_ihdr(perlo::TEPSI_SIMGESI.begin(), perlo::TEPSI_SIMGESI.end());
    // Byte 20 lies inside IHDR's data, so the chunk's CRC stops matching and decoding must fail.
    bozuk_ihdr[20] ^= 0xFF;  // width changed: the header's checksum no longer matches
    const std::string metin = "<!doctype html><html></html>";
    for (const auto& [ad, veri] : {std::pair{"empty", std::vector<uint8_t>{}},
                                   std::pair{"text", std::vector<uint8_t>(metin.begin(), metin.end())},
                                   std::pair{"signature only", imza}, std::pair{"half a file", yarim},
                                   std::pair{"damaged header", bozuk_ihdr}}) {
        auto r = decode_png(veri);
        EXPECT_FALSE(r.ok()) << ad;
        // Each refusal must also carry a non-empty message.
        if (!r.ok()) {
            EXPECT_FALSE(r.error().empty()) << ad;
        }
    }
}

}  // namespace
