// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.hpp"

namespace perlo::host::updater {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // dot-separated build metadata identifiers

    // Canonical text: "1.2.3-rc.1+b.5".
    std::string text() const;

    // Every part equal, build metadata included.
    bool operator==(const SemVer&) const = default;
};

// Parses a complete semantic version; leading or trailing characters are errors.
Result<SemVer> parse_semver(std::string_view s);

// Precedence: major, minor, patch as numbers; a version with a pre-release ranks
// below the same version without one; pre-release identifiers compare one by one
// (numeric ones as numbers, below alphanumeric ones, which compare as ASCII);
// a longer list of equal leading identifiers ranks higher. Build metadata is ignored.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

// Removes every leading "v" of a version text.
std::string_view strip_v(std::string_view s);

}  // namespace perlo::host::updater
