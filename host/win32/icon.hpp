// Icons from RGBA pixels, and icon resources read back into RGBA (icon.cpp).
#pragma once

#include <windows.h>

#include <optional>

#include "host/core/image.hpp"

namespace perlo::host::win32 {

// A new icon of the image (straight RGBA, rows top to bottom), or null when the
// image is empty or short.
HICON icon_from_image(const Image& im);

// Reads icon resource `id` of `module` at width × height into RGBA the way the
// built-in configuration asks for its default window icon: the colour bitmap,
// its alpha from the mask when every alpha byte is 0. None on any failure.
std::optional<Image> read_icon_resource(HMODULE module, int id, int width, int height);

}  // namespace perlo::host::win32
