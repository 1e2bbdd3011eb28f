/*
 * Tests reading an update endpoint's JSON response into a Release. parse_body turns text into a
 * JSON value and refuses nesting deeper than 64 levels. read_release checks fields, types,
 * duplicates, dates and URLs. choose_entry then picks the download entry for an installer kind,
 * from either the platforms map or the top-level url and signature, and read_text chains the first
 * two steps as the tests use them.
 */
#include <gtest/gtest.h>

#include "host/plugins/updater/release.hpp"

using namespace perlo::host::updater;

namespace {

// Parse errors get a "not json: " prefix so they can be told apart from read_release's own
// messages.
perlo::host::Result<Release> read_text(const std::string& text) {
    auto body = parse_body(text);
    if (!body) return perlo::host::err("not json: " + body.error());
    return read_release(body.value());
}

TEST(Release, ReadsPlatformsAndOptionalFields) {
    // Unknown fields are ignored at both levels, a leading 'v' is dropped from the version, and
    // pub_date may carry fractional seconds and an offset.
    auto r = read_text(R"({"version":"v0.4.0","notes":"n","pub_date":"2024-05-01T10:20:30.123+03:00","extra":[1],
                      "platforms":{"windows-x86_64-nsis":{"url":"https://a.example/p.exe","signature":"S1"},
                                   "linux-x86_64":{"url":"https://a.example/p","signature":"S2","other":1}}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->version.text(), "0.4.0");
    EXPECT_EQ(r->notes, "n");
    ASSERT_TRUE(r->platforms);
    EXPECT_EQ(r->platforms->size(), 2u);
    EXPECT_FALSE(r->direct);
    // "name" is read in place of "version", and the top-level url and signature give a direct
    // entry instead of a platforms map.
    auto name = read_text(R"({"name":"0.4.0","url":"https://a.example/p.exe","signature":"S"})");
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(name->direct->url, "https://a.example/p.exe");
    EXPECT_EQ(name->direct->signature, "S");
}

TEST(Release, InvalidDescriptions) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"url":"https://a.example/p","signature":"S"})", "missing field `version`"},
        {R"({"version":"0.4","url":"https://a.example/p","signature":"S"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":"0.4.0","signature":"S"})", "the `url` field was not set on the updater response"},
        {R"({"version":"0.4.0","url":"https://a.example/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"0.4.0","pub_date":"yesterday","url":"https://a.example/p","signature":"S"})",
         "invalid value for `pub_date`: premature end of input"},
        {R"({"version":"0.4.0","pub_date":"2024-02-30T00:00:00Z","url":"https://a.example/p","signature":"S"})",
         "invalid value for `pub_date`: input is out of range"},
        {R"({"version":"0.4.0","version":"0.5.0","url":"https://a.example/p","signature":"S"})",
         "duplicate field `version`"},
        {R"({"version":"0.4.0","name":"0.5.0","url":"https://a.example/p","signature":"S"})",
         "duplicate field `version`"},
        {R"({"version":"0.4.0","platforms":{"k":{"url":"https://a.example/p","signature":"S","signature":"T"}}})",
         "duplicate field `signature`"},
        {R"({"version":"0.4.0","platforms":{"k":{"signature":"S"}}})", "missing field `url`"},
        {R"({"version":"0.4.0","platforms":{"k":{"url":"https://a.example/p"}}})", "missing field `signature`"},
        {R"(["0.4.0"])", "invalid type: sequence, expected a release description object"},
        {R"({"version":4,"url":"https://a.example/p","signature":"S"})",
         "invalid type: integer `4`, expected a string for `version`"},
    };
    // url and signature are required at the top level only when there is no platforms map. "name"
    // and "version" count as the same field for duplicates, and a version must have all three
    // numbers.
    for (const auto& c : cases) {
        auto r = read_text(c.json);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
    auto rel = read_text(R"({"version":"0.4.0","url":"p.exe","signature":"S"})");
    ASSERT_FALSE(rel.ok());
    // A relative URL is refused; only the prefix of the message is checked.
    EXPECT_EQ(rel.error().rfind("invalid value for `url`: ", 0), 0u) << rel.error();
}

TEST(Release, NestingIsLimitedWhereTheParseReachesIt) {
    auto nested = [](size_t levels, const std::string& inner) {
        return R"({"version":"0.4.0","url":"https://a.example/p","signature":"S","notes":)" + std::string(levels, '[') +
               inner + std::string(levels, ']') + "}";
    };
    // 63 levels below the top-level object are 64 in all: read; one more is refused.
    EXPECT_EQ(read_text(nested(63, "1")).error(), "invalid type: sequence, expected a string for `notes`");
    // 64 arrays plus the object make 65 levels; the 100000-level body gets the same message.
    for (size_t levels : {64u, 100000u}) {
        auto r = parse_body(nested(levels, "1"));
        ASSERT_FALSE(r.ok()) << levels;
        EXPECT_EQ(r.error(), "JSON nested deeper than 64 levels");
    }
    // Brackets inside texts are not nesting.
    auto text = read_text(R"({"version":"0.4.0","url":"https://a.example/p","signature":"S","notes":")" +
                          std::string(100000, '[') + R"(\"\\{"})");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->notes->size(), 100003u);
    // A deep body that is not even JSON is refused the same way, read no further.
    EXPECT_EQ(parse_body(std::string(200000, '[')).error(), "JSON nested deeper than 64 levels");
}

TEST(Release, BodyThatIsNoJson) {
    // Markup, a cut-off object and empty text are all refused.
    EXPECT_FALSE(parse_body("<html>").ok());
    EXPECT_FALSE(parse_body("{\"version\":").ok());
    EXPECT_FALSE(parse_body("").ok());
}

TEST(Release, Rfc3339) {
    // Accepted: lower-case 't' and 'z', a blank instead of 'T', a leap second 60 with fractions
    // and a -12:30 offset, and 29 February in 2000, a year divisible by 400.
    for (const char* good : {"2024-05-01T10:20:30Z", "2024-05-01t10:20:30z", "2024-05-01 10:20:30+00:00",
                             "2024-02-29T23:59:60.999999-12:30", "2000-02-29T00:00:00Z"})
        EXPECT_TRUE(check_rfc3339(good).ok()) << good;
    // Refused: no time, no offset, month 13, 29 February in 2023 and in 1900, hour 24, a dot
    // without digits, trailing text, an offset without a colon, and slashes in the date.
    for (const char* bad : {"2024-05-01", "2024-05-01T10:20:30", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                            "1900-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:20:30.Z",
                            "2024-05-01T10:20:30Zjunk", "2024-05-01T10:20:30+0300", "2024/05/01T10:20:30Z"})
        EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
}

TEST(Release, PlatformChoice) {
    const std::string nsis = R"("windows-x86_64-nsis":{"url":"https://a.example/nsis","signature":"N"})";
    const std::string generic = R"("windows-x86_64":{"url":"https://a.example/generic","signature":"G"})";
    const std::string msi = R"("windows-x86_64-msi":{"url":"https://a.example/msi","signature":"M"})";
    struct Case {
        std::string platforms;
        InstallerKind kind;
        const char* url;  // nullptr: the fallback error
        const char* error;
    } cases[] = {
        {nsis + "," + generic, InstallerKind::Nsis, "https://a.example/nsis", nullptr},
        {generic + "," + nsis, InstallerKind::Nsis, "https://a.example/nsis", nullptr},
        {generic, InstallerKind::Nsis, "https://a.example/generic", nullptr},
        {msi + "," + generic, InstallerKind::Msi, "https://a.example/msi", nullptr},
        {nsis + "," + generic, InstallerKind::Unknown, "https://a.example/generic", nullptr},
        {msi, InstallerKind::Nsis, nullptr,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {nsis, InstallerKind::Msi, nullptr,
         "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {nsis, InstallerKind::Unknown, nullptr,
         "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
    };
    // Nsis tries windows-x86_64-nsis, then windows-x86_64; Msi tries the -msi key, then
    // windows-x86_64; Unknown tries only windows-x86_64. The order of keys in the JSON does not
    // matter, and the error lists the keys tried in order.
    for (const auto& c : cases) {
        auto r = read_text(R"({"version":"0.4.0","platforms":{)" + c.platforms + "}}");
        ASSERT_TRUE(r.ok()) << r.error();
        auto e = choose_entry(r.value(), c.kind);
        if (c.url) {
            ASSERT_TRUE(e.ok()) << e.error();
            EXPECT_EQ(e->url, c.url);
        } else {
            ASSERT_FALSE(e.ok());
            EXPECT_EQ(e.error(), c.error);
        }
    }
    auto direct = read_text(R"({"version":"0.4.0","url":"https://a.example/top","signature":"T"})");
    ASSERT_TRUE(direct.ok());
    // A direct entry is returned whatever the installer kind.
    auto e = choose_entry(direct.value(), InstallerKind::Msi);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->url, "https://a.example/top");
    EXPECT_EQ(e->signature, "T");
}

}  // namespace
