// The minisign signature readers: the base64 text of a manifest's "signature"
// and the signature file's text, and the signed-version rule on its comment.
#include "host/plugins/updater/minisign.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;
using perlo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = perlo::fuzz::as_text(data, size);
    auto decoded = decode_signature_text(text);
    if (decoded.ok()) check(decode_base64(text).ok(), "a signature setting that reads is base64");
    auto sig = parse_signature(text);
    if (!sig.ok()) return 0;
    const std::string& comment = sig.value().trusted_comment;
    check(comment.find('\n') == std::string::npos, "the trusted comment is one line");
    auto version = signed_version(comment);
    auto same = check_signed_version(comment, version ? *version : "0.4.0");
    check(same.ok(), "a comment's own signed version is accepted", comment);
    (void)check_signed_version(comment, "0.4.0");
    return 0;
}
