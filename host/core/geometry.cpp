/*
 * Computes a centred window's inner size and outer position, clamping the size between the minimum
 * and what fits beside the frame.
 */
#include "host/core/geometry.hpp"

#include <algorithm>

namespace perlo::host {

Area centred_in(const Area& work, double width, double height, double min_width, double min_height,
                double frame_width, double frame_height) {
    Area r;
    r.width = std::max(min_width, std::min(width, work.width - frame_width));
    r.height = std::max(min_height, std::min(height, work.height - frame_height));
    // Example: work x 0, width 1000, frame 20, minimum 1200 gives width 1200; (1000-1200-20)/2 is
    // -110, so x is clamped to 0.
    r.x = std::max(work.x, work.x + (work.width - r.width - frame_width) / 2);
    r.y = std::max(work.y, work.y + (work.height - r.height - frame_height) / 2);
    return r;
}

}  // namespace perlo::host
