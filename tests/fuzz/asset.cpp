// The asset decompressor: any bytes decode to one complete stream or nothing,
// and the bytes compressed here decode back to themselves.
#include <brotli/encode.h>

#include <span>
#include <vector>

#include "arayuz/varliklar.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)perlo::brotli_ac(std::span<const uint8_t>(data, size));
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(size) + 16);
    size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, data, &packed_size, packed.data()))
        perlo::fuzz::broken("the encoder compresses");
    auto back = perlo::brotli_ac(std::span<const uint8_t>(packed.data(), packed_size));
    perlo::fuzz::check(back.has_value() && *back == std::vector<uint8_t>(data, data + size),
                       "a compressed stream decodes to its bytes");
    // A complete stream followed by more bytes is not one stream.
    packed.resize(packed_size);
    packed.push_back(0);
    perlo::fuzz::check(!perlo::brotli_ac(packed).has_value(), "trailing bytes are refused");
    return 0;
}
