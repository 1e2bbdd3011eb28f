// The Unicode text operations of host/core/system.hpp without ICU: Windows has
// no ICU of its own before Windows 10 1903 and the test system has none, so
// the tables come from the build machine's ICU and give the Linux build's results.
#include <algorithm>
#include <span>
#include <vector>

#include "host/core/system.hpp"
#include "host/core/utf8.hpp"
#include "host/win32/text_tables.hpp"

namespace perlo::host::sys {

namespace {

using namespace win32::text;

// Binary search that requires the table to be sorted by `first` with no overlapping ranges.
// upper_bound finds the first range starting after c, so only the range before it can hold c.
// Example: with {0x09,0x0D},{0x20,0x20}, c=0x0B lands before the second range and 0x0B <= 0x0D, so
// it is found; c=0x10 fails the same test.
bool in(std::span<const CodeRange> table, char32_t c) {
    auto it = std::upper_bound(table.begin(), table.end(), c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != table.begin() && c <= std::prev(it)->last;
}

bool is_white_space(char32_t c) { return in({white_space, white_space_count}, c); }
bool is_cased(char32_t c) { return in({cased, cased_count}, c); }
bool is_case_ignorable(char32_t c) { return in({case_ignorable, case_ignorable_count}, c); }

// Decodes one UTF-8 sequence at s[i]; -1 for an invalid one.
int32_t next(std::string_view s, size_t& i) {
    // Reads bytes as unsigned so the comparisons against 0x80 and higher hold whatever the
    // signedness of char.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // A stray continuation byte (0x80–0xBF) gives length 0 and is rejected. The lead bytes 0xC0
    // and 0xC1 pass here and fail the minimum check below.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A sequence cut off by the end of s is rejected. On any -1, i stays where it was.
    if (len == 0 || c > 0xF4 || i + len > s.size()) return -1;
    // Keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    int32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return -1;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Smallest value per length, so overlong forms are refused. Example: C0 80 decodes to 0, which
    // is below 0x80. Surrogates and values past 0x10FFFF are also refused; for example, F4 90 80
    // 80 is 0x110000.
    static const int32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    i += len;
    return v;
}

// Inverse of next for valid code points. Example: 0x03C2 gives 0xC0|0x0F = CF, then 0x80|0x02 =
// 82.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The capital sigma's final form: after a cased letter (case-ignorable
// characters between), and not before one.
bool final_sigma(const std::vector<char32_t>& cps, size_t at) {
    bool before = false;
    // The `k-- > 0` form walks backwards from at-1 and stops cleanly when at is 0.
    for (size_t k = at; k-- > 0;) {
        if (is_case_ignorable(cps[k])) continue;
        before = is_cased(cps[k]);
        break;
    }
    if (!before) return false;
    for (size_t k = at + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    // Text that ends after a cased letter also counts as final. So "ΟΔΟΣ" ends in ς, while "ΣΑ"
    // keeps σ because nothing cased comes before its Σ.
    return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        int32_t c = next(s, at);
        // Decoding works on a copy of i, so i only moves past white space. An invalid byte stops
        // the trim and is kept.
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        i = at;
    }
    s.remove_prefix(i);
    while (!s.empty()) {
        // The start of the last sequence: at most three continuation bytes back.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t at = start;
        int32_t c = next(s, at);
        // The tail counts only if it decodes to exactly one sequence ending at s.size(). Example:
        // for a trailing E3 80 80, start backs up two bytes to E3 and next consumes all three.
        if (c < 0 || at != s.size() || !is_white_space(static_cast<char32_t>(c))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string lower_full(std::string_view input) {
    const std::string text = utf8_lossy(input);
    std::vector<char32_t> cps;
    // Decoded into code points first, because final_sigma looks both ways.
    for (size_t i = 0; i < text.size();) cps.push_back(static_cast<char32_t>(next(text, i)));
    std::string out;
    // Only a size guess: a mapping can give more than one code point.
    out.reserve(text.size());
    const std::span<const LowerMapping> table(lower_mappings, lower_mappings_count);
    for (size_t k = 0; k < cps.size(); ++k) {
        char32_t c = cps[k];
        // Capital sigma depends on its neighbours, so it skips the table: 0x03C2 when final,
        // 0x03C3 otherwise.
        if (c == 0x03A3) {
            append(out, final_sigma(cps, k) ? 0x03C2 : 0x03C3);
            continue;
        }
        auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const LowerMapping& m, char32_t v) { return m.code_point < v; });
        // Code points without a mapping are copied unchanged.
        if (it == table.end() || it->code_point != c) {
            append(out, c);
            continue;
        }
        // A mapping may expand to several code points, taken from lower_pool starting at offset.
        for (unsigned j = 0; j < it->length; ++j) append(out, lower_pool[it->offset + j]);
    }
    return out;
}

}  // namespace perlo::host::sys
