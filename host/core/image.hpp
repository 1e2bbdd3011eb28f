// A decoded image: 8-bit RGBA pixels, rows from top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace perlo::host {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

}  // namespace perlo::host
