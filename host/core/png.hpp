// PNG decoding into 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <span>

#include "host/core/image.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

// Decodes a PNG file of any colour type and depth into 8-bit RGBA, rows from top
// to bottom, not premultiplied. Fails on anything that is not a complete, valid
// PNG and on images wider or taller than 16384 pixels.
Result<Image> decode_png(std::span<const uint8_t> data);

}  // namespace perlo::host
