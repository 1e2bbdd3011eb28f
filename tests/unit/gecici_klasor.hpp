// A new, empty folder of the test's own under the system's temporary folder,
// on every platform the unit tests run on.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "host/core/fatal.hpp"

namespace perlo::test {

inline std::filesystem::path gecici_klasor(std::string_view onek) {
    std::random_device rd;
    std::error_code ec;
    const auto kok = std::filesystem::temp_directory_path(ec);
    if (ec) host::fatal("no temporary folder: " + ec.message());
    for (int deneme = 0; deneme < 100; ++deneme) {
        auto yol = kok / (std::string(onek) + "-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(yol, ec) && !ec) return yol;
    }
    host::fatal("no temporary folder could be made");
}

}  // namespace perlo::test
