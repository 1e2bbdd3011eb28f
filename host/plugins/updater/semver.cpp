/*
 * Parses, prints and orders semantic versions. parse_semver reads three dotted numbers with
 * read_number, then an optional pre-release after '-' and build metadata after '+' through
 * read_identifiers. Errors name the part being read and quote the offending character. precedence
 * compares the numbers, then the pre-release identifiers through compare_identifier, and never
 * looks at build metadata.
 */
#include "host/plugins/updater/semver.hpp"

#include <limits>

#include "host/core/utf8.hpp"

namespace perlo::host::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifier characters are ASCII letters, digits and the hyphen.
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// False for an empty text, so an empty identifier never counts as numeric.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// The character that begins at s[i], in single quotes: the whole UTF-8
// sequence, or U+FFFD for a byte that begins none.
std::string quoted_char(std::string_view s, size_t i) {
    auto lead = static_cast<unsigned char>(s[i]);
    // A byte that begins no sequence takes length 1, and substr clips at the end; valid_utf8 then
    // chooses between the sequence and the replacement character, so a lone C3 at the end prints
    // the replacement character.
    size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    std::string_view ch = s.substr(i, n);
    std::string out = "'";
    out += valid_utf8(ch) ? std::string(ch) : std::string("\xEF\xBF\xBD");
    out += "'";
    return out;
}

// Reads one numeric part starting at `pos`; advances `pos` past it.
Result<uint64_t> read_number(std::string_view s, size_t& pos, const char* what) {
    size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) {
        if (start >= s.size()) return err(std::string("unexpected end of input while parsing ") + what);
        return err("unexpected character " + quoted_char(s, start) + " while parsing " + what);
    }
    // A multi-digit part starting with 0 is refused, e.g. 01, while a lone 0 is fine.
    if (pos - start > 1 && s[start] == '0')
        return err(std::string("invalid leading zero in ") + what);
    uint64_t v = 0;
    for (size_t i = start; i < pos; ++i) {
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests that v * 10 + d fits before computing it, so 18446744073709551615 is accepted and
        // 18446744073709551616 fails.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10)
            return err(std::string("value of ") + what + " exceeds the largest number supported");
        v = v * 10 + d;
    }
    return v;
}

Result<std::vector<std::string>> read_identifiers(std::string_view part, bool pre_release) {
    const char* what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> ids;
    size_t start = 0;
    while (true) {
        // Splits on every dot, so an empty segment from a leading, trailing or doubled dot fails,
        // as does an empty part such as in "1.2.3-".
        size_t dot = part.find('.', start);
        std::string_view id = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        if (id.empty()) return err(std::string("empty identifier segment in ") + what);
        for (size_t k = 0; k < id.size(); ++k)
            if (!is_ident_char(id[k]))
                return err("unexpected character " + quoted_char(id, k) + " in " + what);
        // Only numeric pre-release identifiers refuse leading zeros; build metadata may hold 001.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return err(std::string("invalid leading zero in ") + what);
        ids.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return ids;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // No leading zeros, so the longer text is the larger number.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one; two alphanumerics compare bytewise in
    // ASCII order.
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

void append_joined(std::string& out, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        out += '-';
        append_joined(out, pre);
    }
    if (!build.empty()) {
        out += '+';
        append_joined(out, build);
    }
    return out;
}

Result<SemVer> parse_semver(std::string_view s) {
    if (s.empty()) return err("empty string, expected a semver version");
    SemVer v;
    size_t pos = 0;
    const char* names[3] = {"major version number", "minor version number", "patch version number"};
    uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = read_number(s, pos, names[i]);
        if (!n) return err(n.error());
        *parts[i] = n.value();
        if (i < 2) {
            if (pos >= s.size())
                return err(std::string("unexpected end of input while parsing ") + names[i + 1]);
            if (s[pos] != '.')
                return err("unexpected character " + quoted_char(s, pos) + " after " + names[i]);
            ++pos;
        }
    }
    std::string_view rest = s.substr(pos);
    // A plain X.Y.Z ends here with empty pre and build.
    if (rest.empty()) return v;
    if (rest[0] != '-' && rest[0] != '+')
        return err("unexpected character " + quoted_char(rest, 0) + " after patch version number");
    // The first '+' ends the pre-release, so 1.0.0-rc.1+b.5 gives pre rc, 1 and build b, 5; a
    // second '+' fails as an identifier character.
    size_t plus = rest.find('+');
    if (rest[0] == '-') {
        auto pre = read_identifiers(rest.substr(1, plus == rest.npos ? rest.npos : plus - 1), true);
        if (!pre) return err(pre.error());
        v.pre = std::move(pre.value());
    }
    if (plus != rest.npos) {
        auto build = read_identifiers(rest.substr(plus + 1), false);
        if (!build) return err(build.error());
        v.build = std::move(build.value());
    }
    return v;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release ranks above the same version with one, e.g. 1.0.0 above
    // 1.0.0-rc.1.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    size_t n = std::min(a.pre.size(), b.pre.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When the shared identifiers agree, the longer list is larger, so 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

// Removes every leading v, so "vv1.0.0" becomes "1.0.0"; any other prefix stays and fails parsing.
std::string_view strip_v(std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

}  // namespace perlo::host::updater
