/*
 * Checks UrlPattern, which compiles a URL pattern into eight components (protocol through hash)
 * and matches addresses against them. The tests cover the components left after compile-time
 * adjustments, patterns the compiler refuses, and component-wise matching. Matching includes host
 * case, default ports, percent encoding and dot segments. They also cover many wildcards, and that
 * copies share one compiled form. Every test obtains its patterns through compiled().
 */
#include <gtest/gtest.h>

#include "host/ipc/url_pattern.hpp"

namespace {

using namespace perlo::host::ipc;

// Ends the test program on a pattern that should have compiled, since the
// cases below cannot go on without it.
UrlPattern compiled(const char* text) {
    auto p = UrlPattern::compile(text);
    // ADD_FAILURE records the reason first; abort follows because a failed result has no value to
    // return.
    if (!p.ok()) {
        ADD_FAILURE() << text << ": " << p.error();
        std::abort();
    }
    return std::move(p.value());
}

TEST(UrlPatternCompile, ComponentsAfterAdjustments) {
    struct Row {
        const char* pattern;
        std::array<const char*, 8> components;  // protocol .. hash
    };
    // A missing path, or a bare "/", becomes "*", and an empty search after "?" becomes "*". The
    // default port 443 is dropped for https, while 8443 is kept. A backslash-escaped ":" separates
    // user from password, whereas an unescaped ":p" starts a named group, so "u:p" stays whole as
    // the user name.
    const Row rows[] = {
        {"https://*.perlo.example/*", {"https", "*", "*", "*.perlo.example", "", "/*", "*", "*"}},
        {"https://perlo.example", {"https", "*", "*", "perlo.example", "", "*", "*", "*"}},
        {"https://perlo.example/", {"https", "*", "*", "perlo.example", "", "*", "*", "*"}},
        {"https://perlo.example/a?", {"https", "*", "*", "perlo.example", "", "/a", "*", "*"}},
        {"https://perlo.example/a?q=1#top", {"https", "*", "*", "perlo.example", "", "/a", "q=1", "top"}},
        {"https://perlo.example?q", {"https", "*", "*", "perlo.example", "", "*", "q", "*"}},
        {"https://x.example:8443/*", {"https", "*", "*", "x.example", "8443", "/*", "*", "*"}},
        {"https://x.example:443/*", {"https", "*", "*", "x.example", "", "/*", "*", "*"}},
        {"https://*:*", {"https", "*", "*", "*", "*", "*", "*", "*"}},
        {"https://u\\:p@x.example/*", {"https", "u", "p", "x.example", "", "/*", "*", "*"}},
        // ":p" is a named group, so this is all user name
        {"https://u:p@x.example/*", {"https", "u:p", "*", "x.example", "", "/*", "*", "*"}},
        {"mailto:*", {"mailto", "*", "*", "", "", "*", "*", "*"}},
        {"perlo://localhost/*", {"perlo", "*", "*", "localhost", "", "/*", "*", "*"}},
    };
    // The index is cast to UrlComponent, so the enum must run in the same order as the rows,
    // protocol through hash.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto p = compiled(row.pattern);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(p.component(static_cast<UrlComponent>(i)), row.components[i]) << "component " << i;
    }
}

TEST(UrlPatternCompile, RefusesWhatItCannotMatch) {
    // Refused: regular-expression groups, "?" and "+" modifiers, an unclosed brace, a repeated
    // group name, a relative pattern, a port that is out of range or not numeric, a space in the
    // host, a bad scheme character, and a trailing backslash.
    for (const char* text : {"https://x.example/:id(\\d+)", "https://x.example/(.+)", "https://x.example/:id?",
                             "https://x.example/*?q",  // after a group "?" is a modifier, not a search
                             "https://x.example/*+", "https://x.example/{a", "https://x.example/:a/:a",
                             "/relative/*", "https://x.example:99999/", "https://x.example:8a/",
                             "https://x.exa mple/", "ht_tp://x.example/", "https://x.example/\\"}) {
        EXPECT_FALSE(UrlPattern::compile(text).ok()) << text;
    }
}

TEST(UrlPatternMatch, Components) {
    struct Row {
        const char* pattern;
        const char* url;
        bool matches;
    };
    // Both sides are canonicalized before comparison. "*." in a host needs at least one label
    // before the suffix, so the bare suffix and a run-together name both fail. Dot segments in the
    // address are resolved first, so "/konsol/../panel/" no longer lies under "/konsol/".
    const Row rows[] = {
        // case-insensitive host through canonicalization, on both sides
        {"https://*.perlo.example/*", "https://ACME.PERLO.EXAMPLE/konsol/", true},
        {"https://Perlo.Example/*", "https://perlo.example/x", true},
        {"https://*.perlo.example/*", "https://perlo.example/", false},
        {"https://*.perlo.example/*", "https://acmeperlo.example/", false},
        {"https://*.perlo.example/*", "https://a.b.perlo.example/", true},
        // protocol is case-sensitive after lower-casing, and exact
        {"https://x.example/*", "HTTPS://x.example/", true},
        {"https://x.example/*", "http://x.example/", false},
        {"https://x.example/*", "wss://x.example/", false},
        // default ports
        {"https://x.example/*", "https://x.example:443/", true},
        {"https://x.example/*", "https://x.example:8443/", false},
        {"http://x.example:80/*", "http://x.example/", true},
        {"https://x.example:8443/*", "https://x.example:8443/a", true},
        {"https://x.example:8443/*", "https://x.example/a", false},
        {"https://x.example:*/*", "https://x.example:1/a", true},
        // paths, percent-encoded on both sides, dot segments resolved first
        {"https://x.example/a%20b/*", "https://x.example/a b/c", true},
        {"https://x.example/a b/*", "https://x.example/a%20b/c", true},
        {"https://x.example/caf\xC3\xA9/*", "https://x.example/caf%C3%A9/menu", true},
        {"https://x.example/konsol/*", "https://x.example/konsol/../panel/", false},
        {"https://x.example/konsol/*", "https://x.example/a/../konsol/x", true},
        {"https://x.example/konsol/*", "https://x.example/konsol", false},
        {"https://x.example/*", "https://x.example", true},
        // named groups stop at the component's delimiter
        {"https://:tenant.perlo.example/*", "https://acme.perlo.example/", true},
        {"https://:tenant.perlo.example/*", "https://a.b.perlo.example/", false},
        {"https://x.example/user/:id", "https://x.example/user/42", true},
        {"https://x.example/user/:id", "https://x.example/user/42/x", false},
        {"https://x.example/user/:id", "https://x.example/user/", false},
        {"https://x.example/{v:ver}/*", "https://x.example/v2/a", true},
        // search and hash
        {"https://x.example/a?q=1", "https://x.example/a?q=1", true},
        {"https://x.example/a?q=1", "https://x.example/a?q=2", false},
        {"https://x.example/a?q=1", "https://x.example/a", false},
        {"https://x.example/a?q=*", "https://x.example/a?q=b c", true},
        {"https://x.example/*#top", "https://x.example/a#top", true},
        {"https://x.example/*#top", "https://x.example/a#bottom", false},
        {"https://x.example/*", "https://x.example/a?b#c", true},
        // credentials are wildcards unless given
        {"https://x.example/*", "https://u:p@x.example/", true},
        {"https://u@x.example/*", "https://v@x.example/", false},
        // non-special schemes and unparsable addresses
        {"perlo://localhost/*", "perlo://localhost/bildirim.html", true},
        {"mailto:*", "mailto:a@b.example", true},
        {"https://*", "not a url", false},
    };
    for (const auto& row : rows) {
        auto p = compiled(row.pattern);
        EXPECT_EQ(p.matches(std::string_view(row.url)), row.matches) << row.pattern << " vs " << row.url;
    }
}

TEST(UrlPatternCompile, DotSegmentsThatLeaveTheirPieceAreAnErrorNotACrash) {
    // ".." after a wildcard climbs above the fixed text it belongs to.
    for (const char* text : {"https://x.example/*a/..", ":q:/*./..", "https://x.example/:id./.."}) {
        // The error is compared word for word, so changing its text breaks this test.
        auto p = UrlPattern::compile(text);
        ASSERT_FALSE(p.ok()) << text;
        EXPECT_EQ(p.error(), "invalid pattern: a dot segment leaves the pattern piece") << text;
    }
    // Dot segments that stay inside their piece are resolved as before.
    auto p = compiled("https://x.example/*/a/../b");
    EXPECT_TRUE(p.matches(std::string_view("https://x.example/x/b")));
}

TEST(UrlPatternMatch, ManyWildcards) {
    struct Row {
        std::string pattern;
        std::string url;
        bool matches;
    };
    const std::string as(100, 'a');
    std::string twenty = "https://x.example/";
    // Twenty "*a" pairs follow the 18-byte prefix. Against 200 'a's this matches, but with a
    // trailing "*b" it cannot.
    for (int i = 0; i < 20; ++i) twenty += "*a";
    std::string self = "https://x.example/";  // 148 bytes, matched against itself
    for (int i = 0; i < 65; ++i) self += "*a";
    // Named groups must be non-empty, so ":x-:y" rejects "-b" and "a-", but accepts "a-b-c" by
    // splitting at a hyphen. Likewise, ":a/:b" rejects an empty segment in "p//".
    const Row rows[] = {
        {"https://x.example/*a*b", "https://x.example/xaYb", true},
        {"https://x.example/*a*b", "https://x.example/ab", true},
        {"https://x.example/*a*b", "https://x.example/ba", false},
        {"https://x.example/*a*a*a", "https://x.example/aaa", true},
        {"https://x.example/*a*a*a", "https://x.example/aa", false},
        {"https://:x-:y.perlo.example/*", "https://a-b-c.perlo.example/", true},
        {"https://:x-:y.perlo.example/*", "https://-b.perlo.example/", false},
        {"https://:x-:y.perlo.example/*", "https://a-.perlo.example/", false},
        {"https://x.example/:a/:b/*", "https://x.example/p/q/", true},
        {"https://x.example/:a/:b/*", "https://x.example/p//", false},
        // Each of these took the former matcher from seconds to far longer
        // than any test can wait; every wildcard now costs one step per character.
        {"https://x.example/*a*a*a*a*a*a*b", "https://x.example/" + as, false},
        {twenty + "*b", "https://x.example/" + as + as, false},
        {twenty, "https://x.example/" + as + as, true},
        {self, self, true},
        {self, self + "b", false},
    };
    // These asserts confirm the lengths used above: 18 + 100 = 118, and 18 + 65 × 2 = 148.
    ASSERT_EQ(("https://x.example/" + as).size(), 118u);
    ASSERT_EQ(self.size(), 148u);
    for (const auto& row : rows) {
        auto p = compiled(row.pattern.c_str());
        EXPECT_EQ(p.matches(std::string_view(row.url)), row.matches) << row.pattern << " vs " << row.url;
    }
}

TEST(UrlPatternMatch, CopiesShareTheCompiledForm) {
    auto p = compiled("https://*.perlo.example/*");
    UrlPattern copy = p;
    EXPECT_TRUE(copy.matches(std::string_view("https://acme.perlo.example/")));
    // component returns references, so equal addresses mean both objects read the same stored
    // component rather than copies of it.
    EXPECT_EQ(&copy.component(UrlComponent::hostname), &p.component(UrlComponent::hostname));
}

}  // namespace
