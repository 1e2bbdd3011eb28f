// The minisign public-key readers: the base64 setting and the key file's text.
#include "host/plugins/updater/minisign.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;
using perlo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = perlo::fuzz::as_text(data, size);
    auto raw = decode_base64(text);
    // Four characters carry three bytes; the extra 3 covers a partial last group, e.g. 6
    // characters allow 6.
    if (raw.ok()) check(raw.value().size() <= text.size() / 4 * 3 + 3, "base64 decodes to at most 3 bytes per 4");
    auto setting = decode_public_key_setting(text);
    // A setting that decodes must also be plain base64.
    if (setting.ok()) check(raw.ok(), "a key setting that reads is base64");
    (void)parse_public_key(text);
    return 0;
}
