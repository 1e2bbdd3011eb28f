// The Unicode text operations of host/core/system.hpp through ICU.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "host/core/system.hpp"

namespace perlo::host::sys {

std::string_view trim_white_space(std::string_view s) {
    // Moves i forward one code point at a time while it is White_Space; an ill-formed UTF-8
    // sequence (c negative) stops it, as does the first other character.
    auto bas = [&](size_t& i) {
        while (i < s.size()) {
            int32_t at = static_cast<int32_t>(i);
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
            if (c < 0 || !u_isUWhiteSpace(c)) return;
            i = static_cast<size_t>(at);
        }
    };
    size_t i = 0;
    bas(i);
    s.remove_prefix(i);
    // Steps back from the end one code point at a time with U8_PREV and cuts each trailing
    // White_Space character; an ill-formed tail ends the trimming.
    while (!s.empty()) {
        int32_t at = static_cast<int32_t>(s.size());
        UChar32 c;
        U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        s.remove_suffix(s.size() - static_cast<size_t>(at));
    }
    return s;
}

std::string lower_full(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale applies no language-specific case mappings.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace perlo::host::sys
