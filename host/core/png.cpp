/*
 * Decodes through libpng's simplified API: the header is read first, the size is checked, and then
 * the pixels are read as packed RGBA into the image's buffer.
 */
#include "host/core/png.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace perlo::host {

namespace {
constexpr uint32_t kMaxSide = 16384;
}

Result<Image> decode_png(std::span<const uint8_t> data) {
    if (data.empty()) return err("invalid PNG: no data");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        std::string why = png.message;
        png_image_free(&png);
        return err("invalid PNG: " + why);
    }
    // A zero or oversized side is refused before any pixel buffer is allocated.
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return err("invalid PNG: unsupported size");
    }
    png.format = PNG_FORMAT_RGBA;
    Image img;
    img.width = png.width;
    img.height = png.height;
    // PNG_IMAGE_SIZE depends on the format, so it is computed only after RGBA is set: width ×
    // height × 4 bytes.
    img.rgba.resize(PNG_IMAGE_SIZE(png));
    // Row stride 0: rows are packed, top row first.
    if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        return err("invalid PNG: " + why);
    }
    png_image_free(&png);
    return img;
}

}  // namespace perlo::host
