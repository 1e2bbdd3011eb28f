/*
 * Finds a built-in page and unpacks it. The lookup hashes the key with the table's seed to pick a
 * single slot, checks that the slot holds exactly that key, and then passes the slot's bytes to
 * brotli_ac. Each call makes its own decoder and result buffer, so calls share nothing beyond the
 * constant table.
 */
#include "arayuz/varliklar.hpp"

#include <brotli/decode.h>

#include <memory>

#include "tools/varlik_paketle/varlik_ozeti.hpp"

namespace perlo {

std::optional<std::vector<uint8_t>> brotli_ac(std::span<const uint8_t> akis) {
    // The deleter frees the decoder on every return path, including each nullopt inside the loop.
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> d(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!d) return std::nullopt;
    std::vector<uint8_t> cikti;
    size_t kalan_girdi = akis.size();
    const uint8_t* girdi = akis.data();
    for (;;) {
        // With no output space and null output pointers, the decoder writes into its own internal
        // buffer, and BrotliDecoderTakeOutput below drains it.
        size_t kalan_cikti = 0;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(d.get(), &kalan_girdi, &girdi, &kalan_cikti, nullptr, nullptr);
        // Take what the decoder has produced so far, straight from its buffer.
        size_t boy = 0;
        const uint8_t* parca = BrotliDecoderTakeOutput(d.get(), &boy);
        if (boy > 0) cikti.insert(cikti.end(), parca, parca + boy);
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The stream is complete; bytes after it mean the data is not one stream.
                if (kalan_girdi != 0 || BrotliDecoderHasMoreOutput(d.get())) return std::nullopt;
                return cikti;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // The pending output was already taken above, so the next call can go on decoding.
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is given at once
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<uint8_t>> tablodan_oku(const GomuluVarliklar& tablo, std::string_view anahtar) {
    // This guard means varlik_yuvasi is never given a slot count of zero.
    if (tablo.yuvalar.empty()) return std::nullopt;
    const GomuluGirdi& g = tablo.yuvalar[varlik_yuvasi(tablo.tohum, anahtar, tablo.yuvalar.size())];
    // Only known keys are placed in slots, so this comparison is what rejects an unknown key that
    // lands on an empty slot or on another key's slot.
    if (!g.dolu || g.anahtar != anahtar) return std::nullopt;
    return brotli_ac(g.veri);
}

std::optional<std::vector<uint8_t>> gomulu_varlik_oku(std::string_view anahtar) {
    return tablodan_oku(GOMULU_VARLIKLAR, anahtar);
}

}  // namespace perlo
