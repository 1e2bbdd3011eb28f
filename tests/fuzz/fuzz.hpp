// Small helpers shared by the fuzz harnesses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace perlo::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input up to its first newline, and everything after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> split_line(std::string_view in) {
    size_t nl = in.find('\n');
    if (nl == std::string_view::npos) return {in, std::string_view()};
    return {in.substr(0, nl), in.substr(nl + 1)};
}

// A property of the reader that failed: report it and end the run, so that the
// fuzzer keeps the input.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) broken(what, detail);
}

}  // namespace perlo::fuzz
