// The update check, download and install steps against a real HTTPS server on
// 127.0.0.1 whose certificate comes from a throwaway authority.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ayarlar.hpp"
#include "host/plugins/updater/updater.hpp"
#include "support.hpp"

using namespace perlo::host::updater;
using perlo::host::json;

namespace {

// Generic error that check() is expected to return when every endpoint answered with a non-success
// status. A remembered connection, stall or parse error takes its place, as the later tests show.
constexpr const char* kCouldNotFetch = "Could not fetch a valid release JSON from the remote";

class Check : public ::testing::Test {
protected:
    // Built in dependency order: both authorities and the server write into dir_, and the server's
    // certificate comes from pki_. other_pki_ is a second authority that env() never trusts.
    static void SetUpTestSuite() {
        dir_ = new perlo::test::TempDir();
        pki_ = new perlo::test::TestPki(*dir_);
        other_pki_ = new perlo::test::TestPki(*dir_, "other");
        server_ = new perlo::test::HttpsServer(*dir_, *pki_);
        key_ = new perlo::test::MinisignKey(*dir_, "k");
    }
    // Deleted in reverse order of creation, so the server and key go before the authority and the
    // directory they were made in.
    static void TearDownTestSuite() {
        delete key_;
        delete server_;
        delete other_pki_;
        delete pki_;
        delete dir_;
    }
    // Only the request log is reset per test. Routes stay as the previous test left them, so each
    // test installs every route it relies on.
    void SetUp() override { server_->clear_requests(); }

    // Release description with a single "windows-x86_64-nsis" entry. An empty url falls back to
    // the server's /p.exe. check() hands back the default signature "S" unchanged, as
    // RefusedThenUpdateOffered asserts.
    static json manifest(const std::string& version, const std::string& url = "", const std::string& sig = "S") {
        return {{"version", version},
                {"platforms", {{"windows-x86_64-nsis", {{"url", url.empty() ? server_->url("/p.exe") : url},
                                                        {"signature", sig}}}}}};
    }
    // Route specs for the test server: ok() answers 200 with the description serialized, and
    // status() answers the given code with an empty body, so status(204) is the no-update answer.
    static json ok(const json& body) { return {{"status", 200}, {"body", body.dump()}}; }
    static json status(int code) { return {{"status", code}, {"body", ""}}; }

    // Environment for a client running `version`. It trusts only pki_'s authority, which issued
    // the server's certificate, so requests to server_ pass verification.
    UpdaterEnvironment env(const std::string& version = "0.3.0") const {
        UpdaterEnvironment e;
        e.current_version = parse_semver(version).value();
        e.http.ca_file = pki_->ca_cert;
        return e;
    }
    // Builds a client for the given endpoints whose public key is key_'s, so only packages signed
    // by key_ verify. A failed build is recorded by EXPECT_TRUE before value() is read.
    Updater updater(std::vector<std::string> endpoints, UpdaterEnvironment e) const {
        UpdaterConfig c;
        c.endpoints = std::move(endpoints);
        c.pubkey = key_->pubkey_base64();
        auto u = Updater::build(std::move(c), std::move(e));
        EXPECT_TRUE(u.ok());
        return std::move(u.value());
    }
    // Same, for a client running 0.3.0, so manifests offering 0.4.0 count as updates.
    Updater updater(std::vector<std::string> endpoints) const { return updater(std::move(endpoints), env()); }
    // Paths the server received since the last clear_requests(), in arrival order. Tests compare
    // it to prove which endpoints were asked and where a check stopped.
    std::vector<std::string> asked_paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r["path"]);
        return out;
    }

    static perlo::test::TempDir* dir_;
    static perlo::test::TestPki* pki_;
    static perlo::test::TestPki* other_pki_;
    static perlo::test::HttpsServer* server_;
    static perlo::test::MinisignKey* key_;
};
perlo::test::TempDir* Check::dir_;
perlo::test::TestPki* Check::pki_;
perlo::test::TestPki* Check::other_pki_;
perlo::test::HttpsServer* Check::server_;
perlo::test::MinisignKey* Check::key_;

// read_config() checks the shape of the settings, while an empty endpoint list is only rejected
// later by Updater::build.
TEST_F(Check, Settings) {
    const std::string pub = "cHVi";
    auto good = read_config({{"endpoints", {"https://perlo.example/uygulama/guncelleme.json",
                                            "https://destek.tasmiro.example/uygulama/guncelleme.json"}},
                             {"pubkey", pub},
                             {"windows", {{"installMode", "passive"}}}});
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->endpoints.size(), 2u);
    EXPECT_EQ(good->install_mode, InstallMode::Passive);
    // One non-https endpoint is enough to reject the list, even after a valid https one. "ftp" is
    // refused with the same message.
    EXPECT_EQ(read_config({{"endpoints", {"https://a.example/x", "http://a.example/x"}}, {"pubkey", pub}}).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_EQ(read_config({{"endpoints", {"ftp://a.example/x"}}, {"pubkey", pub}}).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    // Endpoints are given but pubkey is not, so the missing field is what gets reported.
    EXPECT_EQ(read_config({{"endpoints", json::array()}}).error(), "missing field `pubkey`");
    // Unknown install modes are refused by name, and the message lists the three accepted
    // variants.
    EXPECT_EQ(read_config({{"pubkey", pub}, {"windows", {{"installMode", "loud"}}}}).error(),
              "unknown variant `loud`, expected one of `passive`, `basicUi`, `quiet`");
    // Settings without endpoints pass read_config, and it is the building step that reports the
    // absent endpoints.
    auto none = read_config({{"pubkey", pub}});
    ASSERT_TRUE(none.ok());
    auto built = Updater::build(none.value(), env());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "Updater does not have any endpoints set.");
}

TEST_F(Check, Placeholders) {
    // Placeholders are replaced by platform, architecture, version and installer kind. The version
    // is percent-encoded, so "0.3.0+b.1" becomes "0.3.0%2Bb.1".
    EXPECT_EQ(fill_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", "0.3.0+b.1",
                                InstallerKind::Nsis),
              "https://h/windows/x86_64/0.3.0%2Bb.1?k=nsis");
    // Percent-encoded braces are recognised as well, and both forms in one URL are filled: here
    // each bundle_type becomes "msi".
    EXPECT_EQ(fill_placeholders("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
                                "%7B%7Bbundle_type%7D%7D/{{bundle_type}}",
                                "0.3.0", InstallerKind::Msi),
              "https://h/windows-x86_64/0.3.0/msi/msi");
    // A URL with no placeholders comes back unchanged, whatever the installer kind.
    EXPECT_EQ(fill_placeholders("https://h/uygulama/guncelleme.json", "0.3.0", InstallerKind::Unknown),
              "https://h/uygulama/guncelleme.json");
}

TEST_F(Check, RequestHeadersAndPlaceholders) {
    // The route matches the expanded template. A 204 there gives success with no update offered.
    server_->set_routes({{"/m/windows/x86_64/0.3.0/nsis", status(204)}});
    auto r = updater({server_->url("/m/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}")}).check();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value());
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"], "/m/windows/x86_64/0.3.0/nsis");
    EXPECT_EQ(reqs[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(reqs[0]["headers"]["User-Agent"], user_agent());
    // The User-Agent is "perlo-updater/" followed by the build's PERLO_VERSION.
    EXPECT_EQ(user_agent(), std::string("perlo-updater/") + PERLO_VERSION);

    // Second client with extra headers: a lower-case "accept" and a custom header must reach the
    // server with the values configured.
    UpdaterConfig c;
    c.endpoints = {server_->url("/m")};
    c.pubkey = key_->pubkey_base64();
    c.headers = {{"accept", "text/plain"}, {"X-Perlo", "1"}};
    server_->set_routes({{"/m", status(204)}});
    // Routes are swapped before the clear, so the log holds only this second request.
    server_->clear_requests();
    ASSERT_TRUE(Updater::build(c, env()).value().check().ok());
    reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["headers"]["accept"], "text/plain");  // sent as configured
    EXPECT_EQ(reqs[0]["headers"]["X-Perlo"], "1");
}

TEST_F(Check, RefusedThenUpdateOffered) {
    server_->set_routes({{"/b", ok(manifest("0.4.0"))}});
    auto r = updater({perlo::test::refused_url("/a"), server_->url("/b")}).check();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value());
    EXPECT_EQ(r.value()->version, "0.4.0");
    EXPECT_EQ(r.value()->url, server_->url("/p.exe"));
    EXPECT_EQ(r.value()->signature, "S");
}

// A 204 on the first endpoint ends the check with no update, and /b, which offers 0.4.0, is never
// asked.
TEST_F(Check, NoContentStops) {
    server_->set_routes({{"/a", status(204)}, {"/b", ok(manifest("0.4.0"))}});
    auto r = updater({server_->url("/a"), server_->url("/b")}).check();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value());
    EXPECT_EQ(asked_paths(), std::vector<std::string>{"/a"});
}

// Table of endpoint outcomes. A non-success status or a description without a valid release moves
// on to the next endpoint. A body that is not JSON, a duplicate key or a cut-short body ends the
// check at once, and a valid release ends it with success.
TEST_F(Check, EndpointRules) {
    const std::string refused = perlo::test::refused_url("/down");
    struct Case {
        const char* name;
        json routes;
        std::vector<std::string> endpoints;
        const char* error;  // nullptr: success
        std::vector<std::string> asked;
    } cases[] = {
        {"500 then 404", {{"/a", status(500)}, {"/b", status(404)}}, {"/a", "/b"}, kCouldNotFetch, {"/a", "/b"}},
        {"missing version then valid",
         {{"/a", ok({{"url", "https://x.example/p"}, {"signature", "S"}})}, {"/b", ok(manifest("0.4.0"))}},
         {"/a", "/b"},
         nullptr,
         {"/a", "/b"}},
        {"not JSON stops at once",
         {{"/a", {{"status", 200}, {"body", "<html>oops</html>"}}}, {"/b", ok(manifest("0.4.0"))}},
         {"/a", "/b"},
         "",
         {"/a"}},
        {"valid stops", {{"/a", ok(manifest("0.4.0"))}, {"/b", ok(manifest("0.5.0"))}}, {"/a", "/b"}, nullptr, {"/a"}},
        {"invalid then non-success keeps the error",
         {{"/a", ok({{"version", "x"}, {"url", "https://x.example/p"}, {"signature", "S"}})}, {"/b", status(503)}},
         {"/a", "/b"},
         "unexpected character 'x' while parsing major version number",
         {"/a", "/b"}},
        {"duplicate key",
         {{"/a", {{"status", 200}, {"body", R"({"version":"0.4.0","version":"0.4.0","url":"https://x/p","signature":"S"})"}}}},
         {"/a"},
         "duplicate field `version`",
         {"/a"}},
        {"truncated body", {{"/a", {{"status", 200}, {"body", "{\"ver"}, {"content_length", 500}}}}, {"/a", "/b"}, "", {"/a"}},
    };
    // Routes and the request log are reset for each case, and SCOPED_TRACE tags failures with the
    // case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes(c.routes);
        server_->clear_requests();
        std::vector<std::string> endpoints;
        // Relative paths become full URLs on the test server. "truncated body" lists /b as an
        // endpoint yet expects only /a to be asked.
        for (const auto& p : c.endpoints) endpoints.push_back(server_->url(p));
        auto r = updater(endpoints).check();
        // A nullptr error in the table means success is expected.
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            // An empty string accepts any error text, while a non-empty one must match exactly.
            if (*c.error) {
                EXPECT_EQ(r.error(), c.error);
            }
        }
        // Compared for every case, successful or not, so an endpoint asked too many or too few
        // times fails the case.
        EXPECT_EQ(asked_paths(), c.asked);
    }
}

// A connection error on an earlier endpoint outranks a later 404. The error returned is the
// connection failure, prefixed with the unreachable URL, not kCouldNotFetch.
TEST_F(Check, ConnectionFailureThen404KeepsTheConnectionError) {
    server_->set_routes({{"/b", status(404)}});
    const std::string down = perlo::test::refused_url("/a");
    auto r = updater({down, server_->url("/b")}).check();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error(), kCouldNotFetch);
    EXPECT_EQ(r.error().rfind("request to " + down + " failed: ", 0), 0u) << r.error();
    // "onnect" matches both "connect" and "Connect", whichever the library's text uses.
    EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
}

// A silent server after the TLS handshake, or one that stops after its
// headers, fails the request within the (shortened) low-speed limit; the
// endpoint rules then apply: a request that got no answer is remembered and
// the next endpoint is asked, a body that cannot be read ends the check.
TEST_F(Check, StalledServersFailWithinTheTimeLimits) {
    // The low-speed window is cut to 300 ms so the stalls below fail quickly. The expected text
    // gives the 1024-byte threshold over that window.
    UpdaterEnvironment e = env();
    e.http.low_speed_time = std::chrono::milliseconds(300);
    struct Case {
        const char* name;
        json routes;
        const char* prefix;  // of the error, before the endpoint's address
        std::vector<std::string> asked;
    } cases[] = {
        {"no answer, then 404", {{"/a", {{"stall", "before_headers"}}}, {"/b", status(404)}}, "request to ", {"/a", "/b"}},
        {"headers, then no body",
         {{"/a", {{"status", 200}, {"body", "{}"}, {"stall", "after_headers"}}}, {"/b", ok(manifest("0.4.0"))}},
         "reading the response of ",
         {"/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes(c.routes);
        server_->clear_requests();
        // In the first case /b answers 404, yet the remembered stall on /a is what check()
        // returns, as with a refused connection. The two prefixes tell a missing answer apart from
        // an unreadable body.
        auto r = updater({server_->url("/a"), server_->url("/b")}, e).check();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string(c.prefix) + server_->url("/a") +
                                 " failed: the transfer stalled: fewer than 1024 bytes in 300 ms");
        EXPECT_EQ(asked_paths(), c.asked);
    }

    // The package download too.
    server_->set_routes({{"/p.exe", {{"status", 200}, {"body", "MZ"}, {"stall", "after_headers"}}}});
    // Fields in order: version, package URL, signature and two empty optionals. The stall here is
    // in the package body, so the download fails in the reading phase.
    Update update{"0.4.0", server_->url("/p.exe"), "S", std::nullopt, std::nullopt};
    auto got = updater({server_->url("/m")}, e).download(update);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "reading the response of " + update.url +
                               " failed: the transfer stalled: fewer than 1024 bytes in 300 ms");
}

// A server that accepts the connection but never speaks TLS: the connect limit.
TEST_F(Check, ConnectionThatNeverCompletesFailsWithinTheConnectLimit) {
    // A listening socket on a port the kernel picks: addr is zeroed, so sin_port is 0, and
    // getsockname() reads back the port actually bound.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s, 4), 0);  // the kernel completes the TCP handshake; nobody answers the TLS one
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m";
    UpdaterEnvironment e = env();
    // The connect limit is lowered to 300 ms. Since the TCP handshake succeeds, the limit that
    // fires covers the unanswered TLS handshake, and the message names it.
    e.http.connect_timeout = std::chrono::milliseconds(300);
    auto r = updater({url}, e).check();
    // Closed only after check() returns, so the socket stays open for the whole attempt.
    close(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("request to " + url + " failed: no connection within 300 ms", 0), 0u) << r.error();
}

// A release description or a package larger than its limit fails before more
// of it is read: by its announced length, or as soon as an endless body grows
// past the limit.
TEST_F(Check, BodiesLargerThanTheirLimitsAreRefused) {
    // Separate limits: 4096 bytes for descriptions and 8192 for packages.
    UpdaterEnvironment e = env();
    e.max_release_bytes = 4096;
    e.max_package_bytes = 8192;
    const std::string manifest_too_large =
        "reading the response of " + server_->url("/a") + " failed: the response is larger than the limit of 4096 bytes";
    // Three ways past 4096: a body that never ends, a Content-Length of 1 << 30 with a two-byte
    // body, and a plain body of 4097 bytes, one more than the limit. Each is refused while reading
    // /a, and /b is never asked.
    struct Case {
        const char* name;
        json route;
    } cases[] = {
        {"endless", {{"endless", true}}},
        {"announced", {{"status", 200}, {"body", "{}"}, {"content_length", 1 << 30}}},
        {"plain", {{"status", 200}, {"body", std::string(4097, ' ')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes({{"/a", c.route}, {"/b", ok(manifest("0.4.0"))}});
        server_->clear_requests();
        auto r = updater({server_->url("/a"), server_->url("/b")}, e).check();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), manifest_too_large);
        EXPECT_EQ(asked_paths(), std::vector<std::string>{"/a"});
    }
    // Within the limit, a description is read as before.
    server_->set_routes({{"/a", ok(manifest("0.4.0"))}});
    // Reuses e, so the limit itself does not refuse a small description.
    auto fits = updater({server_->url("/a")}, e).check();
    ASSERT_TRUE(fits.ok()) << fits.error();

    // The endless package body is stopped at the package limit of 8192, not at the description
    // limit.
    server_->set_routes({{"/p.exe", {{"endless", true}, {"content_type", "application/octet-stream"}}}});
    Update update{"0.4.0", server_->url("/p.exe"), "S", std::nullopt, std::nullopt};
    auto got = updater({server_->url("/m")}, e).download(update);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(),
              "reading the response of " + update.url + " failed: the response is larger than the limit of 8192 bytes");
}

// A redirect that cannot be followed (to http, or round in a loop) is a failed
// request with the library's reason: a manifest's failure is remembered under
// the endpoint rules, a package's is reported as it was, never as the status
// of the redirect itself.
TEST_F(Check, RedirectsThatCannotBeFollowedAreFailedRequests) {
    // A plain-http target for redirects. Following it would leave https.
    const std::string plain = "http://127.0.0.1:1/m";
    server_->set_routes({{"/to-http", {{"status", 302}, {"headers", {{"Location", plain}}}}},
                         {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
                         {"/p-to-http", {{"status", 302}, {"headers", {{"Location", plain}}}}},
                         {"/b", status(404)}});
    // Each manifest redirect fails as a request to the first endpoint. /b's later 404 does not
    // replace that error, and the text never mentions the 302.
    for (const char* first : {"/to-http", "/loop"}) {
        SCOPED_TRACE(first);
        auto r = updater({server_->url(first), server_->url("/b")}).check();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("request to " + server_->url(first) + " failed: ", 0), 0u) << r.error();
        EXPECT_EQ(r.error().find("302"), std::string::npos) << r.error();
    }
    // A package redirected to http fails as a request too. The reason mentions http and the word
    // "status" does not appear, unlike the 404 message in DownloadStatusAndVerification.
    Update update{"0.4.0", server_->url("/p-to-http"), "S", std::nullopt, std::nullopt};
    auto got = updater({server_->url("/m")}).download(update);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("request to " + update.url + " failed: ", 0), 0u) << got.error();
    EXPECT_NE(got.error().find("http"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("status"), std::string::npos) << got.error();
}

// Offered versions against running ones: leading "v" characters are dropped (even "vv1.0.0" is
// accepted and newer), a pre-release of the running version is older, build metadata does not make
// a version newer, and a release is newer than its own rc.
TEST_F(Check, VersionComparison) {
    struct Case {
        const char* offered;
        const char* running;
        bool update;
    } cases[] = {
        {"v0.3.0", "0.3.0", false},       {"0.3.1-beta.1", "0.3.0", true}, {"0.3.0-rc.1", "0.3.0", false},
        {"0.3.0+build.9", "0.3.0", false}, {"0.2.9", "0.3.0", false},       {"vv1.0.0", "0.3.0", true},
        {"0.3.0", "0.3.0-rc.2", true},
    };
    for (const auto& c : cases) {
        server_->set_routes({{"/m", ok(manifest(c.offered))}});
        auto r = updater({server_->url("/m")}, env(c.running)).check();
        ASSERT_TRUE(r.ok()) << c.offered << ": " << r.error();
        EXPECT_EQ(r.value().has_value(), c.update) << c.offered << " vs " << c.running;
    }
    // The returned version keeps its build metadata but not the leading "v".
    server_->set_routes({{"/m", ok(manifest("v0.3.1+b.2"))}});
    EXPECT_EQ(updater({server_->url("/m")}).check().value()->version, "0.3.1+b.2");
}

// The platform entry is required even when the version is not newer. With only an msi entry the
// check fails, naming the two fallback keys it tried in order.
TEST_F(Check, PlatformEntryIsChosenAlsoWithoutAnUpdate) {
    json m = {{"version", "0.3.0"}, {"platforms", {{"windows-x86_64-msi", {{"url", "https://x/p.msi"}, {"signature", "S"}}}}}};
    server_->set_routes({{"/m", ok(m)}});
    auto r = updater({server_->url("/m")}).check();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
              "response `platforms` object");
    // With both keys present, the installer-specific nsis entry is chosen over the generic
    // windows-x86_64 one.
    m["platforms"]["windows-x86_64"] = {{"url", "https://x/generic.exe"}, {"signature", "G"}};
    m["platforms"]["windows-x86_64-nsis"] = {{"url", "https://x/nsis.exe"}, {"signature", "N"}};
    m["version"] = "0.4.0";
    server_->set_routes({{"/m", ok(m)}});
    EXPECT_EQ(updater({server_->url("/m")}).check().value()->url, "https://x/nsis.exe");
}

// The server's certificate comes from pki_, so a client trusting only other_pki_ fails the TLS
// handshake, and no HTTP request reaches the log.
TEST_F(Check, UntrustedCertificateIsRefused) {
    server_->set_routes({{"/m", ok(manifest("0.4.0"))}});
    UpdaterEnvironment e = env();
    e.http.ca_file = other_pki_->ca_cert;
    auto r = updater({server_->url("/m")}, e).check();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Check, DownloadStatusAndVerification) {
    // The length is passed explicitly so the bytes after the embedded '\0' stay in the string, 13
    // bytes in all.
    const std::string package = std::string("MZ\x90\0installer", 13);
    perlo::test::write_file(dir_->file("p.exe"), package);
    // The body is served byte for byte from the file just written.
    server_->set_routes({{"/p.exe", {{"status", 200}, {"body_file", dir_->file("p.exe")}, {"content_type", "application/octet-stream"}}}});
    auto u = updater({server_->url("/m")});
    // Signed with key_, the key the client was built with, so download() must return the exact
    // bytes.
    Update update{"0.4.0", server_->url("/p.exe"), key_->sign(package), std::nullopt, std::nullopt};
    auto got = u.download(update);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), package);
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Package downloads ask for application/octet-stream rather than JSON.
    EXPECT_EQ(reqs[0]["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(reqs[0]["headers"]["User-Agent"], user_agent());

    // Same client, missing file: the 404 is reported as a status error in backticks.
    update.url = server_->url("/missing.exe");
    got = u.download(update);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "`Download request failed with status: 404 Not Found`");

    // A key the client does not know, so the download is refused on key mismatch.
    perlo::test::MinisignKey other(*dir_, "other-download");
    update = {"0.4.0", server_->url("/p.exe"), other.sign(package), std::nullopt, std::nullopt};
    got = u.download(update);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "The signature was created with a different key than the one provided");
}

// A launcher that records the command instead of starting it.
struct Recorder {
    std::vector<InstallCommand> commands;
    int cleanups = 0;
};

TEST_F(Check, InstallWritesTheInstallerAndStartsIt) {
    perlo::test::TempDir temp;
    Recorder rec;
    UpdaterEnvironment e = env();
    e.temp_root = temp.path();
    e.args = {"--tepside", "a b"};
    e.before_exit = [&] { ++rec.cleanups; };
    e.launcher = [&](const InstallCommand& cmd) -> perlo::host::Result<void> {
        // At each launch the clean-up count is already one ahead of the commands recorded, so
        // before_exit must run before the installer is started.
        EXPECT_EQ(rec.cleanups, static_cast<int>(rec.commands.size()) + 1);  // clean-up first
        rec.commands.push_back(cmd);
        return {};
    };
    const std::string package = std::string("MZ\x90\0installer", 13);
    ASSERT_TRUE(updater({server_->url("/m")}, e).install(package).ok());
    ASSERT_EQ(rec.commands.size(), 1u);
    const auto& cmd = rec.commands[0];
    EXPECT_EQ(perlo::test::read_file(cmd.program), package);
    EXPECT_EQ(std::filesystem::path(cmd.program).extension(), ".exe");
    // The installer is written one folder below temp_root, in a directory created there for it.
    EXPECT_EQ(std::filesystem::path(cmd.program).parent_path().parent_path(), temp.path());
    // Arguments after /ARGS are escaped: a blank becomes %0020 and a quote %0022, and the argument
    // "a b" arrives quoted as "%0022a%0020b%0022".
    EXPECT_EQ(cmd.parameters(), "/P /UPDATE /R /ARGS --tepside%0020%0022a%0020b%0022");

    // A package with different leading bytes is installed as .msi through msiexec.exe in
    // system_root's System32 folder, with the written file as the second parameter.
    const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi", 11);
    e.system_root = "C:\\Windows";
    ASSERT_TRUE(updater({server_->url("/m")}, e).install(msi).ok());
    ASSERT_EQ(rec.commands.size(), 2u);
    EXPECT_EQ(rec.commands[1].program, "C:\\Windows\\System32\\msiexec.exe");
    const std::string msi_path = rec.commands[1].params[1];
    EXPECT_EQ(std::filesystem::path(msi_path).extension(), ".msi");
    EXPECT_EQ(perlo::test::read_file(msi_path), msi);

    // A temp_root under folders that do not exist stops the temporary directory from being
    // created, and install() reports that.
    e.temp_root = temp.file("no/such/folder");
    auto r = updater({server_->url("/m")}, e).install(package);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "failed to create temporary directory");
}

// An argument list that the setup program would cut is refused before this
// run's clean-up, nothing written; one that just fits goes.
TEST_F(Check, ArgumentsTheSetupProgramWouldCutAreRefusedBeforeTheCleanUp) {
    perlo::test::TempDir temp;
    int launches = 0, cleanups = 0;
    std::string line;
    UpdaterEnvironment e = env();
    e.temp_root = temp.path();
    e.before_exit = [&] { ++cleanups; };
    e.launcher = [&](const InstallCommand& cmd) -> perlo::host::Result<void> {
        ++launches;
        line = "\"" + cmd.program + "\" " + cmd.parameters();
        return {};
    };
    const std::string package = std::string("MZ\x90\0installer", 13);
    e.args = {"--tepside", std::string(1200, 'a')};
    auto r = updater({server_->url("/m")}, e).install(package);
    ASSERT_FALSE(r.ok());
    // The refusal is recognised by a fragment of its message.
    EXPECT_NE(r.error().find("kurulum programına bütün olarak aktarılamıyor"), std::string::npos) << r.error();
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

    // Counted in UTF-16 units: "ç" is one, "𝄞" two.
    EXPECT_EQ(utf16_units("aç𝄞"), 4u);
    e.args = {"--tepside"};
    // A launch with only --tepside records the line as the setup program would get it, quoted
    // program path first, which measures the fixed part.
    ASSERT_TRUE(updater({server_->url("/m")}, e).install(package).ok());
    ASSERT_EQ(launches, 1);
    // The blank between the arguments is "%0020" in the setup program's line.
    const size_t rest = kSetupCommandLineMax - utf16_units(line) - 5;
    e.args = {"--tepside", std::string(rest, 'b')};
    ASSERT_TRUE(updater({server_->url("/m")}, e).install(package).ok()) << "the longest line that fits";
    EXPECT_EQ(utf16_units(line), kSetupCommandLineMax);
    // One unit more is refused, and launches stays at 2.
    e.args = {"--tepside", std::string(rest + 1, 'b')};
    EXPECT_FALSE(updater({server_->url("/m")}, e).install(package).ok()) << "one unit more";
    EXPECT_EQ(launches, 2);
    // Counted as the setup program gets it, escaped: 200 "ç" are 1,000 units there.
    std::string cedillas;
    // Each "ç" is one UTF-16 unit as typed but five once escaped, so the bound applies to the
    // escaped text.
    for (int i = 0; i < 200; ++i) cedillas += "ç";
    e.args = {"--tepside", cedillas};
    EXPECT_FALSE(updater({server_->url("/m")}, e).install(package).ok()) << "escaped past the bound";
    EXPECT_EQ(launches, 2);
}

// Three refusals come before anything is written: a package signed by another key, content that is
// not a recognised installer format, and a client with no launcher. None of them starts the
// installer, runs the clean-up or leaves a file in temp_root.
TEST_F(Check, NothingIsWrittenWithoutAVerifiedPackageOrALauncher) {
    perlo::test::TempDir temp;
    const std::string package = std::string("MZ\x90\0installer", 13);
    perlo::test::write_file(dir_->file("p2.exe"), package);
    server_->set_routes({{"/p2.exe", {{"status", 200}, {"body_file", dir_->file("p2.exe")}}}});
    int launches = 0, cleanups = 0;
    UpdaterEnvironment e = env();
    e.temp_root = temp.path();
    e.before_exit = [&] { ++cleanups; };
    e.launcher = [&](const InstallCommand&) -> perlo::host::Result<void> {
        ++launches;
        return {};
    };
    perlo::test::MinisignKey other(*dir_, "other-install");
    Update update{"0.4.0", server_->url("/p2.exe"), other.sign(package), std::nullopt, std::nullopt};
    auto r = updater({server_->url("/m")}, e).download_and_install(update);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");

    // install() checks the content itself, and this text matches no installer format.
    EXPECT_EQ(updater({server_->url("/m")}, e).install("#!/bin/sh\n").error(), "invalid updater binary format");

    // Without a launcher, a correctly signed package is still refused, this time with the platform
    // error.
    e.launcher = nullptr;
    update.signature = key_->sign(package);
    r = updater({server_->url("/m")}, e).download_and_install(update);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Windows update packages cannot be installed on this platform");
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
