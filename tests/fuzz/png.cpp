// The PNG decoder: any bytes give an image with four bytes per pixel or an error.
#include <span>

#include "host/core/png.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = perlo::host::decode_png(std::span<const uint8_t>(data, size));
    if (!image.ok()) return 0;
    const auto& img = image.value();
    perlo::fuzz::check(img.width > 0 && img.height > 0 && img.width <= 16384 && img.height <= 16384,
                       "a decoded image has a supported size");
    perlo::fuzz::check(img.rgba.size() == static_cast<size_t>(img.width) * img.height * 4, "four bytes per pixel");
    return 0;
}
