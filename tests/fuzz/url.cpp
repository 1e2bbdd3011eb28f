// The URL parser: any bytes either fail or give a URL whose serialization
// parses again to the same URL.
#include "host/core/url.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host;
using perlo::fuzz::check;

namespace {

bool same(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.opaque_path == b.opaque_path && a.query == b.query &&
           a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto url = parse_url(perlo::fuzz::as_text(data, size));
    if (!url.ok()) return 0;
    const std::string text = serialize_url(url.value());
    auto again = parse_url(text);
    check(again.ok(), "the serialization of a parsed URL parses", text);
    check(same(url.value(), again.value()), "parsing the serialization gives the same URL", text);
    check(serialize_url(again.value()) == text, "serialization is stable", text);
    return 0;
}
