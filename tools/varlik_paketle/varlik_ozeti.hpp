// The seeded hash that places an asset key in its slot. The packer chooses the
// seed at build time so that every key lands in a slot of its own; the lookup
// at run time computes the same hash, so both must include this one definition.
#pragma once

#include <cstdint>
#include <string_view>

namespace perlo {

// FNV-1a over the key's bytes, started from the seed, then a 64-bit finaliser
// so that the low bits (the slot index) depend on every byte.
constexpr uint64_t varlik_ozeti(uint64_t tohum, std::string_view anahtar) {
    uint64_t h = 0xcbf29ce484222325ull ^ (tohum * 0x9e3779b97f4a7c15ull);
    for (char c : anahtar) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

// Slot of a key in a table of `yuva_sayisi` slots (a power of two).
constexpr uint64_t varlik_yuvasi(uint64_t tohum, std::string_view anahtar, uint64_t yuva_sayisi) {
    return varlik_ozeti(tohum, anahtar) & (yuva_sayisi - 1);
}

}  // namespace perlo
