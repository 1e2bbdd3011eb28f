// Verification of minisign signatures (Ed25519 over the data, or over its
// BLAKE2b-512 hash) as the update packages carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace perlo::host::updater {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(data)
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<uint8_t, 64> global_signature{};
};

// Decodes standard base64 (with padding; surrounding white space is ignored).
Result<std::string> decode_base64(std::string_view text);

// Parses the text of a minisign public-key file (an untrusted comment line and
// the key line), or the key line alone.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// Parses the text of a minisign signature file.
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks a signature of `data`: key ids, the signature over the data (or its
// hash) and the global signature over signature and trusted comment.
Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

// The configured public key (base64 of the key file's text) and a manifest's
// signature (base64 of the signature file's text), decoded and parsed.
Result<MinisignPublicKey> decode_public_key_setting(std::string_view base64_text);
Result<MinisignSignature> decode_signature_text(std::string_view base64_text);

// The value of the tab-separated "version:" field of a trusted comment, with
// leading "v" characters removed; none when there is no such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The signed version (if any) must be the announced one: compared as semantic
// versions when both parse, as texts otherwise.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

}  // namespace perlo::host::updater
