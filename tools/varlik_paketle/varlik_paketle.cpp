// Build-time asset packer. Reads files, compresses each into one complete Brotli
// stream, chooses a seed under which every key has a slot of its own (a perfect
// hash, so a lookup is one hash and one key comparison) and writes a C++ source
// that defines the table as constant data.
//
//   varlik_paketle --cikti OUT.cpp --baslik HEADER --ad QUALIFIED_NAME
//                  --girdi KEY FILE [--girdi KEY FILE ...]
//
// The source includes HEADER, which must declare `QUALIFIED_NAME` as
// `extern const perlo::GomuluVarliklar` (the table type with its slots).

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/varlik_paketle/varlik_ozeti.hpp"

namespace {

struct Girdi {
    std::string anahtar;
    std::string dosya;
    std::vector<uint8_t> akis;  // the file's bytes as one Brotli stream
};

struct Secenekler {
    std::string cikti, baslik, ad;
    std::vector<Girdi> girdiler;
};

[[noreturn]] void dur(const std::string& neden) {
    std::cerr << "varlik_paketle: " << neden << "\n";
    std::exit(1);
}

Secenekler secenekleri_oku(int argc, char** argv) {
    Secenekler s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto sonraki = [&]() -> std::string {
            if (i + 1 >= argc) dur("missing value after " + a);
            return argv[++i];
        };
        if (a == "--cikti") {
            s.cikti = sonraki();
        } else if (a == "--baslik") {
            s.baslik = sonraki();
        } else if (a == "--ad") {
            s.ad = sonraki();
        } else if (a == "--girdi") {
            Girdi g;
            g.anahtar = sonraki();
            g.dosya = sonraki();
            s.girdiler.push_back(std::move(g));
        } else {
            dur("unknown argument " + a);
        }
    }
    if (s.cikti.empty() || s.baslik.empty() || s.ad.empty()) dur("--cikti, --baslik and --ad are required");
    if (s.girdiler.empty()) dur("no --girdi given");
    std::set<std::string> gorulen;
    for (const auto& g : s.girdiler) {
        if (g.anahtar.empty()) dur("empty key");
        if (!gorulen.insert(g.anahtar).second) dur("duplicate key " + g.anahtar);
    }
    return s;
}

std::vector<uint8_t> dosyayi_oku(const std::string& yol) {
    std::ifstream f(yol, std::ios::binary);
    if (!f) dur("cannot read " + yol);
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) dur("cannot read " + yol);
    return v;
}

std::vector<uint8_t> sikistir(const std::vector<uint8_t>& veri) {
    size_t kapasite = BrotliEncoderMaxCompressedSize(veri.size());
    if (kapasite == 0) kapasite = veri.size() + 1024;
    std::vector<uint8_t> akis(kapasite);
    size_t boy = akis.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, veri.size(),
                               veri.data(), &boy, akis.data()))
        dur("Brotli compression failed");
    akis.resize(boy);
    return akis;
}

// Decodes the stream again and compares it with the input, so that a broken
// encoder can never ship a page the program cannot read.
void dogrula(const std::vector<uint8_t>& akis, const std::vector<uint8_t>& veri, const std::string& dosya) {
    std::vector<uint8_t> acik(veri.size());
    size_t boy = acik.size();
    // An empty output buffer still needs a valid pointer for the decoder.
    uint8_t bos = 0;
    BrotliDecoderResult r = BrotliDecoderDecompress(akis.size(), akis.data(), &boy, acik.empty() ? &bos : acik.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || boy != veri.size() || acik != veri)
        dur("compressed stream of " + dosya + " does not decode to its bytes");
}

struct Yerlesim {
    uint64_t tohum = 0;
    uint64_t yuva_sayisi = 1;
    std::vector<int> yuvalar;  // slot -> entry index, -1 for an empty slot
};

std::optional<Yerlesim> dene(const std::vector<Girdi>& girdiler, uint64_t tohum, uint64_t yuva_sayisi) {
    Yerlesim y{tohum, yuva_sayisi, std::vector<int>(yuva_sayisi, -1)};
    for (size_t i = 0; i < girdiler.size(); ++i) {
        uint64_t k = perlo::varlik_yuvasi(tohum, girdiler[i].anahtar, yuva_sayisi);
        if (y.yuvalar[k] != -1) return std::nullopt;
        y.yuvalar[k] = static_cast<int>(i);
    }
    return y;
}

// Smallest power-of-two table first; a larger table when no seed in the
// budget separates the keys.
Yerlesim yerlestir(const std::vector<Girdi>& girdiler) {
    uint64_t yuva_sayisi = 1;
    while (yuva_sayisi < girdiler.size()) yuva_sayisi *= 2;
    for (; yuva_sayisi <= (uint64_t{1} << 24); yuva_sayisi *= 2) {
        for (uint64_t tohum = 0; tohum < (uint64_t{1} << 20); ++tohum) {
            if (auto y = dene(girdiler, tohum, yuva_sayisi)) return *y;
        }
    }
    dur("no perfect hash found");
}

// A key as a C++ string literal: every byte an octal escape, so no byte can end
// an escape early or be read as part of the next one.
std::string metin_sabiti(const std::string& s) {
    std::string o = "\"";
    char tampon[8];
    for (unsigned char c : s) {
        std::snprintf(tampon, sizeof tampon, "\\%03o", c);
        o += tampon;
    }
    return o + "\"";
}

std::string kaynak_yaz(const Secenekler& s, const Yerlesim& y) {
    std::ostringstream o;
    o << "// Generated by varlik_paketle. Do not edit: the build writes it again when its inputs change.\n";
    o << "#include \"" << s.baslik << "\"\n\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
    o << "namespace {\n\n";
    for (size_t i = 0; i < s.girdiler.size(); ++i) {
        const auto& g = s.girdiler[i];
        o << "// " << std::filesystem::path(g.dosya).filename().string() << "\n";
        o << "constexpr uint8_t veri_" << i << "[] = {";
        for (size_t j = 0; j < g.akis.size(); ++j) {
            if (j % 16 == 0) o << "\n   ";
            char tampon[8];
            std::snprintf(tampon, sizeof tampon, " 0x%02x,", g.akis[j]);
            o << tampon;
        }
        o << "\n};\n\n";
    }
    o << "constexpr perlo::GomuluGirdi yuvalar[] = {\n";
    for (int i : y.yuvalar) {
        if (i < 0) {
            o << "    {},\n";
        } else {
            const auto& g = s.girdiler[static_cast<size_t>(i)];
            o << "    {true, std::string_view(" << metin_sabiti(g.anahtar) << ", " << g.anahtar.size()
              << "), std::span<const uint8_t>(veri_" << i << ")},\n";
        }
    }
    o << "};\n\n}  // namespace\n\n";
    o << "const perlo::GomuluVarliklar " << s.ad << "{" << y.tohum << "ull, std::span<const perlo::GomuluGirdi>(yuvalar)};\n";
    return o.str();
}

void yaz(const std::string& yol, const std::string& metin) {
    const std::string gecici = yol + ".tmp";
    {
        std::ofstream f(gecici, std::ios::binary | std::ios::trunc);
        if (!f) dur("cannot write " + gecici);
        f << metin;
        f.close();
        if (!f) dur("cannot write " + gecici);
    }
    std::error_code ec;
    std::filesystem::rename(gecici, yol, ec);
    if (ec) dur("cannot write " + yol + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
    Secenekler s = secenekleri_oku(argc, argv);
    for (auto& g : s.girdiler) {
        std::vector<uint8_t> veri = dosyayi_oku(g.dosya);
        g.akis = sikistir(veri);
        dogrula(g.akis, veri, g.dosya);
    }
    yaz(s.cikti, kaynak_yaz(s, yerlestir(s.girdiler)));
    return 0;
}
