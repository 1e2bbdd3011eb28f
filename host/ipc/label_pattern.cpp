/*
 * Compiles a label pattern into elements (a literal character, any one character, a run of
 * characters, or a character class) and matches text against them one character at a time,
 * decoding UTF-8 so that "?" and classes take whole characters. compile keeps the element list
 * only when the pattern has a wildcard, class or escape; otherwise matches compares the text byte
 * for byte. Matching is greedy and backtracks only to the last "*" seen.
 */
#include "host/ipc/label_pattern.hpp"

#include <utility>
#include <vector>

namespace perlo::host::ipc {

namespace {

// Decodes one UTF-8 character at s[i], advancing i; invalid bytes stand for
// themselves so that every byte string can be matched.
char32_t next_char(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four, and any other byte is read as one character. For "é" (0xC3 0xA9) len is 2, the lead
    // keeps 0xC3 & 0x1F = 0x03, and the loop gives (0x03 << 6) | 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        // A byte that is not 10xxxxxx breaks the sequence: only the lead byte is consumed and
        // returned, and the next call starts at the breaking byte.
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    i += len;
    return c;
}

}  // namespace

struct LabelPattern::Compiled {
    enum class Kind { literal, any_one, any_run, cls };
    struct Element {
        Kind kind;
        char32_t ch = 0;                                    // literal
        bool negated = false;                               // class
        std::vector<std::pair<char32_t, char32_t>> ranges;  // class
    };
    static Element element(Kind kind, char32_t ch = 0) { return Element{kind, ch, false, {}}; }
    std::vector<Element> elements;

    // True when c falls in any range, flipped for a negated class: "[!a-c]" rejects 'b' and
    // accepts 'd'.
    static bool in_class(const Element& e, char32_t c) {
        bool hit = false;
        for (auto [lo, hi] : e.ranges) hit = hit || (c >= lo && c <= hi);
        return hit != e.negated;
    }

    bool one(const Element& e, char32_t c) const {
        switch (e.kind) {
            case Kind::literal: return e.ch == c;
            case Kind::any_one: return true;
            case Kind::cls: return in_class(e, c);
            case Kind::any_run: return false;
        }
        return false;
    }

    // Greedy matching with one backtrack point: the last "*" seen.
    bool matches(std::string_view s) const {
        size_t e = 0, i = 0;
        size_t star_e = SIZE_MAX, star_i = 0;
        while (i < s.size() || e < elements.size()) {
            if (e < elements.size()) {
                const Element& el = elements[e];
                if (el.kind == Kind::any_run) {
                    star_e = e++;
                    star_i = i;
                    continue;
                }
                if (i < s.size()) {
                    size_t next = i;
                    char32_t c = next_char(s, next);
                    if (one(el, c)) {
                        ++e;
                        i = next;
                        continue;
                    }
                }
            }
            // With no "*" yet, or with the run already at the end of the text, nothing is left to
            // retry. Pattern "a*b" on "axb": 'a' matches, "*" records star_i = 1, 'b' fails on
            // 'x', so star_i moves to 2 and matching resumes at 'b', which matches the last
            // character.
            if (star_e == SIZE_MAX || star_i >= s.size()) return false;
            next_char(s, star_i);
            e = star_e + 1;
            i = star_i;
        }
        return true;
    }
};

Result<LabelPattern> LabelPattern::compile(std::string_view p) {
    using C = Compiled;
    auto compiled = std::make_shared<C>();
    bool wildcard = false;
    size_t i = 0;
    while (i < p.size()) {
        char ch = p[i];
        if (ch == '*') {
            wildcard = true;
            ++i;
            if (compiled->elements.empty() || compiled->elements.back().kind != C::Kind::any_run)
                compiled->elements.push_back(C::element(C::Kind::any_run));
            continue;
        }
        if (ch == '?') {
            wildcard = true;
            ++i;
            compiled->elements.push_back(C::element(C::Kind::any_one));
            continue;
        }
        // An escape marks the pattern as wildcard so that it is compiled: compared as plain text,
        // "a\*" would equal only itself instead of "a*".
        if (ch == '\\') {
            if (i + 1 >= p.size()) return err("invalid label pattern: trailing backslash in \"" + std::string(p) + "\"");
            wildcard = true;
            ++i;
            compiled->elements.push_back(C::element(C::Kind::literal, next_char(p, i)));
            continue;
        }
        if (ch == '[') {
            wildcard = true;
            C::Element cls = C::element(C::Kind::cls);
            size_t j = i + 1;
            // A ']' right after "[" or its negation mark is a member, not the end, so "[]a]" holds
            // ']' and 'a'.
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                cls.negated = true;
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < p.size()) {
                if (p[j] == ']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                if (p[j] == '\\' && j + 1 < p.size()) ++j;
                char32_t lo = next_char(p, j);
                char32_t hi = lo;
                // A '-' just before ']' is a member: "[a-]" holds 'a' and '-'. A reversed range
                // such as "[z-a]" is refused.
                if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                    ++j;
                    if (p[j] == '\\' && j + 1 < p.size()) ++j;
                    hi = next_char(p, j);
                    if (hi < lo) return err("invalid label pattern: reversed range in \"" + std::string(p) + "\"");
                }
                cls.ranges.emplace_back(lo, hi);
            }
            if (!closed) return err("invalid label pattern: unclosed bracket in \"" + std::string(p) + "\"");
            compiled->elements.push_back(std::move(cls));
            i = j;
            continue;
        }
        compiled->elements.push_back(C::element(C::Kind::literal, next_char(p, i)));
    }
    if (!wildcard) return LabelPattern(std::string(p), nullptr);
    return LabelPattern(std::string(p), std::move(compiled));
}

bool LabelPattern::matches(std::string_view text) const {
    if (!compiled_) return text == text_;
    return compiled_->matches(text);
}

}  // namespace perlo::host::ipc
