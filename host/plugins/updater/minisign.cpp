/*
 * Parses and checks minisign public keys and signatures with libsodium. Settings and manifests
 * carry the text of the key and signature files as base64: decode_base64 reads that, and the parse
 * functions split the text into lines and decode each binary line to its exact length. verify
 * checks the key ids, the Ed25519 signature over the data or its BLAKE2b hash, and then the global
 * signature over the signature and the trusted comment. signed_version and check_signed_version
 * tie the version named in the trusted comment to the one the update endpoint announced.
 */
#include "host/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "host/core/fatal.hpp"
#include "host/core/utf8.hpp"
#include "host/plugins/updater/semver.hpp"

namespace perlo::host::updater {

namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* kVerifyFailed = "The signature verification failed";
constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
    // sodium_init returns 1 when it has already run, so it is called before each use and only a
    // negative value counts as failure.
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
}

// Splits on '\n' and drops one trailing '\r' from each line. A final newline adds no empty line:
// "a\nb\n" gives ["a", "b"], "a\n\nb" gives ["a", "", "b"], and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == text.npos ? text.npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == text.npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A base64 line of minisign data of exactly `size` bytes.
Result<std::string> decode_exact(std::string_view line, size_t size) {
    auto raw = decode_base64(line);
    if (!raw || raw->size() != size) return err(kInvalidEncoding);
    return raw;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    ensure_sodium();
    std::string_view t = trim(text);
    // Only the alphabet and the padding: the decoder's own table reads some
    // bytes outside it (0x80 to 0xFF) as digits.
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/' || c == '=';
        if (!digit) return err("invalid base64 data at offset " + std::to_string(i));
    }
    // Every 4 characters decode to at most 3 bytes, plus a margin: 8 characters give room for 9
    // bytes, and the result is resized to the real length, here 6.
    std::string out(t.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // No characters are ignored, and the decoder must consume the whole text; otherwise the offset
    // where it stopped goes into the error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != t.data() + t.size()) {
        size_t offset = end ? static_cast<size_t>(end - t.data()) : 0;
        return err("invalid base64 data at offset " + std::to_string(offset));
    }
    out.resize(len);
    return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
    auto lines = split_lines(text);
    std::string_view key_line;
    // With a comment line, the key is on the second line; otherwise it is the first. Empty text
    // leaves key_line empty, and that fails the exact-length decode.
    if (!lines.empty() && lines[0].starts_with("untrusted comment:")) {
        if (lines.size() < 2) return err(kInvalidEncoding);
        key_line = lines[1];
    } else if (!lines.empty()) {
        key_line = lines[0];
    }
    // 42 bytes: the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key.
    auto raw = decode_exact(trim(key_line), 2 + 8 + 32);
    if (!raw) return err(raw.error());
    if (raw->compare(0, 2, "Ed") != 0) return err(kUnsupported);
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    // The four required lines are the untrusted comment, the signature, the trusted comment and
    // the global signature; any further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix))
        return err(kInvalidEncoding);
    // 74 bytes: a 2-byte algorithm ("ED" for hashed data, "Ed" for plain data), the 8-byte key id
    // and the 64-byte signature.
    auto raw = decode_exact(trim(lines[1]), 2 + 8 + 64);
    if (!raw) return err(raw.error());
    MinisignSignature sig;
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return err(kUnsupported);
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // The comment is kept as it stands after the prefix, untrimmed, because the global signature
    // covers exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_exact(trim(lines[3]), 64);
    if (!global) return err(global.error());
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<void> verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    ensure_sodium();
    // The ids are compared first, so a signature made with another key gets its own message
    // instead of a failed check.
    if (key.key_id != sig.key_id) return err(kOtherKey);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int rc;
    if (sig.prehashed) {
        // crypto_generichash with 64-byte output and no key is BLAKE2b-512.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
    }
    if (rc != 0) return err(kVerifyFailed);
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment cannot be swapped without breaking it.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return err(kVerifyFailed);
    return {};
}

Result<MinisignPublicKey> decode_public_key_setting(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text) return err(text.error());
    // The decoded key text must be UTF-8 before its lines are parsed.
    if (!valid_utf8(*text)) return err(kInvalidEncoding);
    return parse_public_key(*text);
}

Result<MinisignSignature> decode_signature_text(std::string_view base64_text) {
    auto text = decode_base64(base64_text);
    if (!text) return err(text.error());
    if (!valid_utf8(*text))
        return err("the signature " + std::string(base64_text) +
                   " could not be decoded as UTF-8 text; it must be the contents of the package's .sig file, "
                   "as a string");
    return parse_signature(*text);
}

// The fields are tab-separated and the first one starting "version:" wins. For example,
// "timestamp:1\tversion:v1.2.0" gives "1.2.0".
std::optional<std::string> signed_version(std::string_view trusted_comment) {
    size_t start = 0;
    while (true) {
        size_t tab = trusted_comment.find('\t', start);
        std::string_view field =
            trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with("version:")) return std::string(strip_v(field.substr(8)));
        if (tab == std::string_view::npos) return std::nullopt;
        start = tab + 1;
    }
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced) {
    auto signed_text = signed_version(trusted_comment);
    // With no version field there is nothing to compare, and the check passes.
    if (!signed_text) return {};
    auto a = parse_semver(*signed_text);
    auto b = parse_semver(announced);
    // When either side fails to parse, the texts must match exactly, and only the signed text had
    // its "v" removed: signed "v1.x" against announced "v1.x" compares "1.x" with "v1.x" and
    // fails.
    bool same = (a.ok() && b.ok()) ? a.value() == b.value() : *signed_text == announced;
    if (same) return {};
    return err("The update was signed for version " + *signed_text + " but the update endpoint announced version " +
               std::string(announced) +
               ". The endpoint response may have been tampered with to force installing a different release.");
}

}  // namespace perlo::host::updater
