// The verifier: the input is a signature file's text, a NUL byte and the signed
// data, checked against a fixed key whose signatures seed the corpus. Whatever
// verifies no longer verifies once the data changes.
#include <sodium.h>

#include "host/plugins/updater/minisign.hpp"
#include "host/plugins/updater/updater.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;
using perlo::fuzz::check;

namespace {

// The public key of the corpus's signatures (its secret half was thrown away).
constexpr const char* kKey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUIxQTUwMEFDNzI1NkIxOQpSV1FaYXlYSENsQWFxNThodUpKWTNGN3VzR1p1N3JDeEc4N0lmbnpGS3Y1Ty9sQUxOemEvUnRBOQo=";

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = perlo::fuzz::as_text(data, size);
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) return 0;
    const std::string sig = base64(in.substr(0, nul));
    const std::string payload(in.substr(nul + 1));
    auto r = verify_package(kKey, sig, payload, "0.4.0");
    if (!r.ok()) return 0;
    auto parsed = decode_signature_text(sig);
    check(parsed.ok(), "a signature that verifies reads");
    check(parsed.value().key_id == decode_public_key_setting(kKey).value().key_id, "it names the key's id");
    check(!verify_package(kKey, sig, payload + "x", "0.4.0").ok(), "changed data does not verify");
    if (!payload.empty()) {
        std::string flipped = payload;
        flipped[flipped.size() / 2] ^= 1;
        check(!verify_package(kKey, sig, flipped, "0.4.0").ok(), "changed data does not verify");
    }
    return 0;
}
