// The embedded asset table: the built-in pages, each stored as one complete
// Brotli stream under its key (the page's path below the local origin, with one
// leading "/"). The table is constant data produced when the program is built;
// keys are placed by a perfect hash, so a lookup is one hash and one byte-for-byte
// key comparison. Nothing else is stored with a page and nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace perlo {

// One slot of the table; `dolu` is false for a slot that holds no entry.
struct GomuluGirdi {
    bool dolu = false;
    std::string_view anahtar;
    std::span<const uint8_t> veri;  // one complete Brotli stream
};

// A view of constant data; copying it copies two words.
struct GomuluVarliklar {
    uint64_t tohum = 0;                   // seed of the slot hash
    std::span<const GomuluGirdi> yuvalar;  // a power-of-two number of slots
};

// The program's table: "/index.html", "/bildirim.html" and the error page of a
// failed load, "/baglanti-hatasi.html".
extern const GomuluVarliklar GOMULU_VARLIKLAR;

// The unpacked bytes of the page under `anahtar` in the program's table, in a
// new buffer; nothing for an unknown key or a stream that fails to decode.
// Keeps no state: any number of threads may call it at once.
std::optional<std::vector<uint8_t>> gomulu_varlik_oku(std::string_view anahtar);

// The same lookup in a given table.
std::optional<std::vector<uint8_t>> tablodan_oku(const GomuluVarliklar& tablo, std::string_view anahtar);

// Decodes one complete Brotli stream into a new buffer. Nothing when the data is
// not exactly one valid stream (corrupt, truncated, or followed by more bytes).
std::optional<std::vector<uint8_t>> brotli_ac(std::span<const uint8_t> akis);

}  // namespace perlo
