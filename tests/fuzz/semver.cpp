// Semantic versions: the first line and the rest are two versions. A parsed
// version's text parses to the same version, and precedence is an order.
#include <compare>

#include "host/plugins/updater/semver.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;
using perlo::fuzz::check;

namespace {

std::strong_ordering reverse(std::strong_ordering o) {
    if (o < 0) return std::strong_ordering::greater;
    if (o > 0) return std::strong_ordering::less;
    return std::strong_ordering::equal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [first, second] = perlo::fuzz::split_line(perlo::fuzz::as_text(data, size));
    auto a = parse_semver(strip_v(first));
    auto b = parse_semver(second);
    if (a.ok()) {
        const std::string text = a.value().text();
        auto again = parse_semver(text);
        check(again.ok() && again.value() == a.value(), "a version's text parses to the same version", text);
        check(precedence(a.value(), a.value()) == std::strong_ordering::equal, "a version ranks equal to itself");
    }
    if (a.ok() && b.ok()) {
        auto ab = precedence(a.value(), b.value());
        check(reverse(ab) == precedence(b.value(), a.value()), "precedence is antisymmetric");
        if (a.value() == b.value()) check(ab == std::strong_ordering::equal, "equal versions rank equal");
    }
    return 0;
}
