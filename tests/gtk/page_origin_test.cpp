// Which page a call is checked as, in the real engine: the document that sent
// it, while it is the one its web view has committed, and the built-in pages
// only at the origin the backend serves them at.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

using host::WindowConfig;

WindowConfig window(const std::string& label) { return hidden_window(label); }

// The test page's own calls, and "isaret", are granted to the built-in pages only.
host::ipc::IzinTablosu table() {
    return local_only_table({"report", "isaret", "plugin:event|listen", "plugin:event|unlisten"});
}

size_t count(const std::vector<std::string>& v, const std::string& x) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

// A page of a refused origin that calls without pause: while its window loads
// an allowed page, none of its calls is checked as that page. The allowed page
// keeps its own calls, also after history and fragment changes.
TEST(PageOrigin, ARefusedPageCallingWhileItsWindowLoadsAnAllowedPageGetsNothingThrough) {
    LoopbackServer server;
    server.page("/kotu.html", R"(<!doctype html><meta charset="utf-8"><title>kotu</title><script>
const P = window.__PERLO__;
let n = 0;
const ates = () => {
  for (let i = 0; i < 40; i++) P.invoke("isaret", {n: n++}).catch(() => {});
  setTimeout(ates, 0);
};
ates();
setTimeout(() => fetch("/calisiyor?" + n), 30);
</script>)");
    Harness h({}, {}, table());
    const std::string refused = "http://127.0.0.1:" + std::to_string(server.port()) + "/kotu.html";
    h.run([&] {
        auto w = h.open(window("a"));
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            size_t seen = server.requests().size();
            ASSERT_TRUE(w.navigate(refused).ok());
            // The refused page runs and calls.
            ASSERT_TRUE(server.wait_request([](const std::string& p) { return p.rfind("/calisiyor", 0) == 0; }, seen));
            // The host loads an allowed page into the same window meanwhile.
            ASSERT_TRUE(w.navigate("deneme.html").ok());
            h.wait_report([](const json& r) { return r.value("sayfa", "") == "deneme"; });
        }
        EXPECT_EQ(count(h.handled(), "isaret"), 0u) << "a call of the refused page was checked as the built-in page";

        h.exec("a", R"JS(
            history.pushState({}, "", "/baska/yol?x=1");
            location.hash = "son";
            window.__PERLO__.invoke("isaret", {}).catch(() => {});
            rapor({gecmis: location.href});)JS");
        json r = h.wait_report([](const json& r) { return r.contains("gecmis"); });
        EXPECT_EQ(r["gecmis"], "perlo://localhost/baska/yol?x=1#son");
        EXPECT_TRUE(eventually([&] { return count(h.handled(), "isaret") == 1; }));
    });
}

// Loopback servers under every name the engine sends to loopback are remote
// pages, whatever the port: nothing but the page scheme's origin is local.
TEST(PageOrigin, LoopbackServersAreNotTheBuiltInPages) {
    LoopbackServer server;
    server.page("/sayfa.html", R"(<!doctype html><meta charset="utf-8"><title>yerel gibi</title><script>
window.__PERLO__.invoke("isaret", {}).then(() => "gecti", (e) => String(e))
  .then((s) => fetch("/sonuc?" + encodeURIComponent(location.host + " " + s)));
</script>)");
    Harness h({}, {}, table());
    const std::string port = std::to_string(server.port());
    h.run([&] {
        auto w = h.open(window("a"));
        for (const std::string host : {"perlo.localhost", "PERLO.localhost", "localhost", "127.0.0.1"}) {
            SCOPED_TRACE(host);
            std::string lower = host;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            ASSERT_TRUE(w.navigate("http://" + host + ":" + port + "/sayfa.html").ok());
            auto got = server.wait_request(
                [&](const std::string& p) { return p.rfind("/sonuc?" + lower + "%3A" + port + "%20", 0) == 0; });
            ASSERT_TRUE(got.has_value()) << "requests: " << testing::PrintToString(server.requests());
            EXPECT_EQ(*got, "/sonuc?" + lower + "%3A" + port + "%20Command%20isaret%20not%20allowed%20by%20ACL");
        }
        EXPECT_EQ(count(h.handled(), "isaret"), 0u);
    });
}

}  // namespace
}  // namespace perlo::test
