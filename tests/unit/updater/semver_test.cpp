/*
 * Checks the updater's version handling. parse_semver splits text into a numeric core, pre-release
 * identifiers and build identifiers, or it returns an error. text() rebuilds the original string,
 * precedence orders two versions, and strip_v drops leading lowercase "v"s. The helper v parses
 * with a non-fatal expectation, so a bad fixture fails the test but still yields a value to
 * compare.
 */
#include <gtest/gtest.h>

#include "host/core/utf8.hpp"
#include "host/plugins/updater/semver.hpp"

using namespace perlo::host::updater;

namespace {

// On a parse failure it records the input and the error, then returns a default SemVer. The
// calling test keeps running, and its later comparisons fail visibly instead of stopping at
// value().
SemVer v(const char* s) {
    auto r = parse_semver(s);
    EXPECT_TRUE(r.ok()) << s << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : SemVer{};
}

TEST(SemVer, ParsesAllParts) {
    SemVer x = v("1.22.333-rc.1.x-y+build.7");
    EXPECT_EQ(x.major, 1u);
    EXPECT_EQ(x.minor, 22u);
    EXPECT_EQ(x.patch, 333u);
    EXPECT_EQ(x.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(x.build, (std::vector<std::string>{"build", "7"}));
    EXPECT_EQ(x.text(), "1.22.333-rc.1.x-y+build.7");
    EXPECT_EQ(v("0.3.0+001").build, (std::vector<std::string>{"001"}));  // build ids may have leading zeros
}

TEST(SemVer, RejectsMalformed) {
    // Each entry breaks one rule: too few or too many core parts, or a leading zero in a core
    // number or a numeric pre-release identifier. Others have an empty identifier, a character
    // outside the allowed set, surrounding whitespace or a prefix, a sign, or a major number too
    // large to store.
    for (const char* bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "v1.2.3", " 1.2.3", "1.2.3 ", "1.-2.3",
                            "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    }
}

// An error that quotes a character quotes all of it, so the text stays valid
// UTF-8 (it goes to pages as JSON); a stray byte is quoted as U+FFFD.
TEST(SemVer, ErrorsQuoteWholeCharacters) {
    // Each message names the part being parsed. The last UTF-8 cases hold bytes that form no whole
    // character, so they are quoted as U+FFFD. "x.1.0" shows that a plain ASCII character is
    // quoted as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"0.4.0-\xC3\xA9", "unexpected character '\xC3\xA9' in pre-release identifier"},
        {"0.4.0+b\xE2\x82\xAC", "unexpected character '\xE2\x82\xAC' in build metadata"},
        {"\xF0\x9F\x98\x80.1.0", "unexpected character '\xF0\x9F\x98\x80' while parsing major version number"},
        {"1\xC4\xB1.0.0", "unexpected character '\xC4\xB1' after major version number"},
        {"1.0.0\xC3\xA7", "unexpected character '\xC3\xA7' after patch version number"},
        {"0.4.0-\xC3", "unexpected character '\xEF\xBF\xBD' in pre-release identifier"},
        {"0.4.0-a\xA9", "unexpected character '\xEF\xBF\xBD' in pre-release identifier"},
        {"x.1.0", "unexpected character 'x' while parsing major version number"},
    };
    // Both the exact wording and its UTF-8 validity are checked, so a message that splits a
    // multi-byte character fails even if the text compares equal byte for byte.
    for (const auto& [input, text] : cases) {
        auto r = parse_semver(input);
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error(), text) << input;
        EXPECT_TRUE(perlo::host::valid_utf8(r.error())) << input;
    }
}

TEST(SemVer, Precedence) {
    // Each list is in strictly ascending order.
    const char* ordered[] = {"0.2.9",         "0.3.0-alpha",   "0.3.0-alpha.1", "0.3.0-alpha.beta",
                             "0.3.0-beta",    "0.3.0-beta.2",  "0.3.0-beta.11", "0.3.0-rc.1",
                             "0.3.0",         "0.3.1-beta.1",  "0.3.1",         "0.10.0",
                             "1.0.0",         "2.0.0"};
    // Adjacent pairs are compared in both directions: 14 entries give 13 pairs and 26 checks. For
    // example, "0.3.0-beta.2" before "0.3.0-beta.11" shows that numeric identifiers compare as
    // numbers, not as text.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(precedence(v(ordered[i]), v(ordered[i + 1])) < 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(precedence(v(ordered[i + 1]), v(ordered[i])) > 0);
    }
    // Build metadata does not affect precedence but still takes part in operator==. Two versions
    // can therefore rank equal without being equal.
    EXPECT_TRUE(precedence(v("0.3.0+a"), v("0.3.0+b")) == 0);
    EXPECT_TRUE(precedence(v("0.3.0"), v("0.3.0+sha.1")) == 0);
    EXPECT_FALSE(v("0.3.0+a") == v("0.3.0+b"));
}

TEST(SemVer, StripV) {
    // Every leading lowercase "v" is removed, so "vv0.3.0" loses both, while an uppercase "V"
    // stays.
    EXPECT_EQ(strip_v("vv0.3.0"), "0.3.0");
    EXPECT_EQ(strip_v("0.3.0"), "0.3.0");
    EXPECT_EQ(strip_v("V0.3.0"), "V0.3.0");
}

}  // namespace
