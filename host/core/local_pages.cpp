/*
 * Percent-decodes request paths into valid UTF-8, maps them onto asset keys with fallbacks that
 * end at the index page, and picks a media type by extension. resolve_local_page decodes the path
 * first and then asks the lookup for each candidate key in order, serving the first hit.
 */
#include "host/core/local_pages.hpp"

#include <array>

namespace perlo::host {

namespace {

// Returns -1 for a non-hex character, which tells the caller to keep the "%" literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// U+FFFD encoded as its three UTF-8 bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there
// do not start one. On 0, `bad` is set to the length of the maximal subpart of an
// ill-formed sequence (at least 1), which is replaced by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    size_t n;
    // A narrower second-byte range rejects overlong forms (E0 80 80) and code points above
    // U+10FFFF (F4 90 …).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // C0, C1, F5 to FF and stray continuation bytes never start a sequence; bad stays 1, so
        // one byte becomes one U+FFFD.
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            // A sequence cut off at the end is replaced as a whole: "E2 82" at the end gives k 2,
            // so bad is 2 and one U+FFFD is written.
            bad = k;
            return 0;
        }
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            // Example: for "E2 82 41", 41 fails at k 2, so E2 82 become one U+FFFD and 41 is read
            // again as "A".
            bad = k;
            return 0;
        }
    }
    return n;
}

}  // namespace

std::string percent_decode_lossy(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the "%", so a trailing "%4" stays as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                bytes.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        bytes.push_back(s[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t bad = 0;
        size_t n = utf8_sequence(bytes, i, bad);
        if (n > 0) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

std::optional<LocalPage> resolve_local_page(std::string_view request_path, const AssetLookup& lookup) {
    // Only one trailing slash is removed: "docs/" becomes "docs" and yields the candidates
    // "/docs", "/docs.html" and "/docs/index.html".
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode_lossy(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // The last candidate is fixed, so an unknown path falls back to the index page whenever the
    // table has "/index.html".
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
    for (const std::string& c : candidates) {
        std::string key = "/" + c;
        if (auto bytes = lookup(key)) return LocalPage{std::move(key), std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view local_page_media_type(std::string_view key) {
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
    };
    for (const Entry& e : kTypes) {
        // Matching is a case-sensitive suffix test with the first entry winning: "/a.json" gives
        // application/json, while "/A.HTML" gets the octet-stream default.
        if (key.size() >= e.ext.size() && key.substr(key.size() - e.ext.size()) == e.ext) return e.type;
    }
    return "application/octet-stream";
}

}  // namespace perlo::host
