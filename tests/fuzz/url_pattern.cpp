// URL patterns: the first line is a constructor string, the rest an address.
// Compiling never throws and gives a pattern or an error; a compiled pattern
// matches any address (and its own text) without failing.
#include "host/ipc/url_pattern.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host;
using namespace perlo::host::ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [pattern_text, address] = perlo::fuzz::split_line(perlo::fuzz::as_text(data, size));
    auto pattern = UrlPattern::compile(pattern_text);
    if (!pattern.ok()) return 0;
    const UrlPattern& p = pattern.value();
    bool a = p.matches(address);
    (void)p.matches(pattern_text);
    auto url = parse_url(address);
    perlo::fuzz::check(url.ok() || !a, "an address that does not parse matches nothing");
    if (url.ok()) perlo::fuzz::check(p.matches(url.value()) == a, "matching the text and the parsed URL agree");
    for (size_t i = 0; i < url_component_count; ++i) (void)p.component(static_cast<UrlComponent>(i));
    return 0;
}
