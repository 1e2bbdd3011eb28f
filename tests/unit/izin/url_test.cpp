#include <gtest/gtest.h>

#include "host/core/url.hpp"

namespace {

using namespace perlo::host;

struct Parsed {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no host
    int port;          // -1: none
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
};

TEST(UrlParser, Components) {
    const Parsed rows[] = {
        {"HTTPS://ACME.Perlo.Example:443/Konsol/", "https", "acme.perlo.example", -1, "/Konsol/", nullptr, nullptr},
        {"https://x.example:8443", "https", "x.example", 8443, "/", nullptr, nullptr},
        {"https://x.example:0443/", "https", "x.example", -1, "/", nullptr, nullptr},
        {"http://x.example:80/a/./b/../c", "http", "x.example", -1, "/a/c", nullptr, nullptr},
        {"http://x.example:443/", "http", "x.example", 443, "/", nullptr, nullptr},
        {"https://x.example:/", "https", "x.example", -1, "/", nullptr, nullptr},
        {"https://x.example/a/..", "https", "x.example", -1, "/", nullptr, nullptr},
        {"https://x.example/a/.", "https", "x.example", -1, "/a/", nullptr, nullptr},
        {"https://x.example/%2e%2E/a/%2e", "https", "x.example", -1, "/a/", nullptr, nullptr},
        {"https://x.example/a b/\xC3\xA9", "https", "x.example", -1, "/a%20b/%C3%A9", nullptr, nullptr},
        {"https://x.example/a%2Fb", "https", "x.example", -1, "/a%2Fb", nullptr, nullptr},
        {"https://x.example\\a\\b", "https", "x.example", -1, "/a/b", nullptr, nullptr},
        {"https:x.example/p", "https", "x.example", -1, "/p", nullptr, nullptr},
        {"https://x.example?q#f", "https", "x.example", -1, "/", "q", "f"},
        {"https://x.example/?a'b c#d e`", "https", "x.example", -1, "/", "a%27b%20c", "d%20e%60"},
        {"https://x.example/#", "https", "x.example", -1, "/", nullptr, ""},
        {"https://%41cme.x.example/", "https", "acme.x.example", -1, "/", nullptr, nullptr},
        {"  https://x.example/a\tb\n  ", "https", "x.example", -1, "/ab", nullptr, nullptr},
        {"http://0x7f.1/", "http", "127.0.0.1", -1, "/", nullptr, nullptr},
        {"http://192.168.257/", "http", "192.168.1.1", -1, "/", nullptr, nullptr},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http", "[::1]", 8080, "/", nullptr, nullptr},
        {"http://[2001:DB8::1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", -1, "/", nullptr, nullptr},
        {"http://[::ffff:1.2.3.4]/", "http", "[::ffff:102:304]", -1, "/", nullptr, nullptr},
        {"perlo://localhost/bildirim.html", "perlo", "localhost", -1, "/bildirim.html", nullptr, nullptr},
        {"perlo://LocalHost", "perlo", "LocalHost", -1, "", nullptr, nullptr},
        {"perlo://localhost:8080/a\\b", "perlo", "localhost", 8080, "/a\\b", nullptr, nullptr},
        {"mailto:a@b.example?subject=x", "mailto", nullptr, -1, "a@b.example", "subject=x", nullptr},
        {"file:///etc/passwd", "file", "", -1, "/etc/passwd", nullptr, nullptr},
        {"about:blank", "about", nullptr, -1, "blank", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        auto r = parse_url(row.input);
        ASSERT_TRUE(r.ok()) << r.error();
        const Url& u = r.value();
        EXPECT_EQ(u.scheme, row.scheme);
        EXPECT_EQ(u.host.has_value(), row.host != nullptr);
        if (row.host && u.host) {
            EXPECT_EQ(*u.host, row.host);
        }
        EXPECT_EQ(u.port ? int(*u.port) : -1, row.port);
        EXPECT_EQ(u.path, row.path);
        EXPECT_EQ(u.query.has_value(), row.query != nullptr);
        if (row.query && u.query) {
            EXPECT_EQ(*u.query, row.query);
        }
        EXPECT_EQ(u.fragment.has_value(), row.fragment != nullptr);
        if (row.fragment && u.fragment) {
            EXPECT_EQ(*u.fragment, row.fragment);
        }
    }
}

TEST(UrlParser, SerializationReadsBackAsTheSameUrl) {
    struct Row {
        const char* input;
        const char* serialized;
    } rows[] = {
        {"HTTPS://ACME.Perlo.Example:443/Konsol/", "https://acme.perlo.example/Konsol/"},
        {"https://us er:p@ss@x.example:8443/a?b#c", "https://us%20er:p%40ss@x.example:8443/a?b#c"},
        {"https://u:@x.example", "https://u@x.example/"},
        {"https://:p@x.example", "https://:p@x.example/"},
        {"https://x.example?q#", "https://x.example/?q#"},
        {"perlo://LocalHost", "perlo://LocalHost"},
        {"mailto:a@b.example?subject=x", "mailto:a@b.example?subject=x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"web+x:/.//not-a-host/", "web+x:/.//not-a-host/"},
        {"web+x:/a/..//b", "web+x:/.//b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        auto u = parse_url(row.input);
        ASSERT_TRUE(u.ok()) << u.error();
        const std::string text = serialize_url(u.value());
        EXPECT_EQ(text, row.serialized);
        auto again = parse_url(text);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(serialize_url(again.value()), text);
        EXPECT_EQ(again.value().path, u.value().path);
        EXPECT_EQ(again.value().host, u.value().host);
    }
}

TEST(UrlParser, Credentials) {
    auto r = parse_url("https://us er:p@ss@x.example/");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().username, "us%20er");
    EXPECT_EQ(r.value().password, "p%40ss");
    EXPECT_EQ(*r.value().host, "x.example");
}

TEST(UrlParser, Failures) {
    for (const char* input :
         {"", "no-scheme", "1http://x/", "https://", "https:///", "https://u@/", "https://x.example:99999/",
          "https://x.example:8a/", "https://a b/", "https://a<b/", "https://a%25b/", "http://[::1/", "http://[::1::2]/",
          "https://ex\xC3\xA4mple.com/", "http://1.2.3.4.5/", "http://256.256.256.256/", "http://192.168.0.257/", "perlo://:80/",
          "perlo://a b/"}) {
        EXPECT_FALSE(parse_url(input).ok()) << input;
    }
}

// The serialization is what the web view is handed: the parse of it gives the
// same URL, and nothing the parser kept (a "%" that is no escape) is changed.
TEST(UrlParser, Serialization) {
    struct Row {
        const char* input;
        const char* href;
    };
    const Row rows[] = {
        {"https://acme.perlo.example/panel/ara?indirim=50%", "https://acme.perlo.example/panel/ara?indirim=50%"},
        {"https://acme.perlo.example/panel/a b%zz<>", "https://acme.perlo.example/panel/a%20b%zz%3C%3E"},
        {"HTTPS://Acme.Perlo.Example:443/panel/raporlar?ay=3#son", "https://acme.perlo.example/panel/raporlar?ay=3#son"},
        {"https://acme.perlo.example", "https://acme.perlo.example/"},
        {"https://u:p@x.example:8443/a", "https://u:p@x.example:8443/a"},
        {"https://:p@x.example/", "https://:p@x.example/"},
        {"https://u@x.example/", "https://u@x.example/"},
        {"perlo://localhost/yok%zz", "perlo://localhost/yok%zz"},
        {"perlo://localhost", "perlo://localhost"},
        {"mailto:kisi@x.example", "mailto:kisi@x.example"},
        {"web+x:/.//p", "web+x:/.//p"},
        {"file:///tmp/a b", "file:///tmp/a%20b"},
        {"https://x.example/?", "https://x.example/?"},
        {"https://x.example/#", "https://x.example/#"},
    };
    for (const Row& row : rows) {
        auto u = parse_url(row.input);
        ASSERT_TRUE(u.ok()) << row.input << ": " << u.error();
        std::string href = serialize_url(u.value());
        EXPECT_EQ(href, row.href) << row.input;
        auto again = parse_url(href);
        ASSERT_TRUE(again.ok()) << href;
        EXPECT_EQ(serialize_url(again.value()), href);
    }
}

}  // namespace
