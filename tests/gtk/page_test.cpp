// The page side in the real engine: the built-in page scheme, the script
// interface and its channel, events to pages, and the wrappers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "host/core/platform.hpp"
#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

using host::WindowConfig;

// Forwards to hidden_window. The url defaults to empty, for the tests that open their window
// without naming a start page.
WindowConfig window(const std::string& label, const std::string& url = "") { return hidden_window(label, url); }

// Records what pages ask of a component instead of doing it.
class Recorder final : public host::Plugin {
public:
    // The call log is shared: several Recorders and the test hold the same vector, so the entries
    // of all components stand in the one order the calls reached them.
    Recorder(std::string name, std::shared_ptr<std::vector<std::pair<std::string, json>>> calls)
        : name_(std::move(name)), calls_(std::move(calls)) {}
    std::string name() const override { return name_; }
    // Every call is claimed. Its command name and argument JSON are appended to the log, and it is
    // resolved with null so that the page's promise fulfils without any real work.
    bool handle(host::Call& c) override {
        calls_->emplace_back(c.name, c.args.value);
        c.responder.resolve(nullptr);
        return true;
    }

private:
    // Returned by name(), so a Recorder takes the calls meant for the component of that name.
    std::string name_;
    // Shared with the test, which reads it after the page has reported.
    std::shared_ptr<std::vector<std::pair<std::string, json>>> calls_;
};

// Each case navigates the one window and waits for the report whose yol is the path the request
// carried. Unknown paths fall back to the index page.
TEST(PerloScheme, ServesBuiltInPagesWithTheFallbacks) {
    Harness h;
    struct Case {
        // address is what navigate gets, page the page expected to load, path the yol that page
        // reports.
        std::string address, page, path;
    } cases[] = {
        {"perlo://localhost/", "index", "/"},
        {"index.html", "index", "/index.html"},
        {"perlo://localhost/bildirim", "bildirim", "/bildirim"},
        {"perlo://localhost/bildirim.html", "bildirim", "/bildirim.html"},
        {"perlo://localhost/yok.html", "index", "/yok.html"},
        {"perlo://localhost/a/b/c/", "index", "/a/b/c/"},
        // The path reaches the page lookup as the request carries it and is
        // decoded there, once.
        {"perlo://localhost/%ff", "index", "/%ff"},
        {"perlo://localhost/yok%zz", "index", "/yok%zz"},
        {"perlo://localhost/bildirim.%2568tml", "index", "/bildirim.%2568tml"},
        {"perlo://localhost/%62ildirim", "bildirim", "/%62ildirim"},
    };
    h.run([&] {
        // A relative address such as "index.html" resolves against the built-in page scheme, as
        // the second case shows by reporting "/index.html".
        auto w = h.app->create_window(window("ana", "index.html"));
        ASSERT_TRUE(w.ok()) << w.error();
        // The cases run in order in one window, so each waits for its own path's report rather
        // than just the next one.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address);
            ASSERT_TRUE(w->navigate(c.address).ok());
            // The path is decoded once, at lookup. "%62ildirim" becomes "bildirim" and finds that
            // page. "bildirim.%2568tml" becomes "bildirim.%68tml", which is no page, so it falls
            // back to index.
            json r = h.wait_report([&](const json& r) { return r.value("yol", "") == c.path; });
            EXPECT_EQ(r.value("sayfa", ""), c.page);
            // Each built-in page reports its character set, a text with non-ASCII letters and its
            // own name, whether it is secure, and its window's label.
            EXPECT_EQ(r.value("karakter", ""), "UTF-8");
            EXPECT_EQ(r.value("metin", ""), "çğış " + c.page);
            EXPECT_EQ(r.value("guvenli", false), true);
            EXPECT_EQ(r.value("pencere", ""), "ana");
        }
        // A malformed absolute address is refused before anything loads.
        EXPECT_FALSE(w->navigate("http://[::1").ok());
        // The scheme serves its own origin only.
        for (const char* other : {"perlo://LOCALHOST/bildirim.html", "perlo://localhost:8080/bildirim.html",
                                  "perlo://kullanici@localhost/bildirim.html"}) {
            // Each of the other origins is followed at once by a load of the real origin. The
            // report awaited must come from index, so nothing served for the other origin took
            // that load's place.
            SCOPED_TRACE(other);
            ASSERT_TRUE(w->navigate(other).ok());
            ASSERT_TRUE(w->navigate("perlo://localhost/index.html?sonra").ok());
            // The query "?sonra" does not appear in yol, so this matches the index load that
            // follows the refused one.
            json r = h.wait_report([](const json& r) { return r.value("yol", "") == "/index.html"; });
            EXPECT_EQ(r.value("sayfa", ""), "index");
        }
        // Only the pages' reports reached the host: no page at a refused origin got a call
        // through.
        for (const auto& name : h.handled()) EXPECT_EQ(name, "report");
    });
}

// A load refused at once, then another asked for a few milliseconds later,
// while the refusal is being handled: nothing loaded for the refusal (the
// engine's own error page was one) takes the place of the later load.
TEST(PerloScheme, ALoadFailureReportedAfterTheNextLoadBeganDoesNotReplaceIt) {
    // The loop makes the gap between the refused load and the next one 0 to 39 milliseconds, so
    // that the refusal's handling falls before, during and after the start of the next load across
    // rounds.
    Harness h;
    h.run([&] {
        auto w = h.app->create_window(window("ana", "index.html"));
        ASSERT_TRUE(w.ok()) << w.error();
        // Waits for the first page before the rounds begin, so that its report is not taken for a
        // round's.
        h.wait_report([](const json& r) { return r.value("yol", "") == "/index.html"; });
        for (int gap_ms = 0; gap_ms < 40; ++gap_ms) {
            SCOPED_TRACE(gap_ms);
            ASSERT_TRUE(w->navigate("perlo://kullanici@localhost/bildirim.html").ok());
            // usleep takes microseconds: gap_ms * 1000 gives the gap in milliseconds.
            usleep(gap_ms * 1000);
            ASSERT_TRUE(w->navigate("perlo://localhost/index.html?sonra").ok());
            json r = h.wait_report([](const json& r) { return r.value("yol", "") == "/index.html"; });
            // ASSERT rather than EXPECT: a round that ended on any other page would leave the next
            // round's wait matching the wrong load.
            ASSERT_EQ(r.value("sayfa", ""), "index");
        }
        // As above, only reports reached the host, in every round.
        for (const auto& name : h.handled()) EXPECT_EQ(name, "report");
    });
}

// Runs the calls one after another in the page and reports every outcome at once, so that one wait
// checks them all.
TEST(ScriptInterface, InvokeResolvesAndRejectsWithTheHostsAnswer) {
    Harness h;
    h.run([&] {
        h.open(window("a"));
        h.exec("a", R"JS(
            (async () => {
              const P = window.__PERLO__;
              const out = {};
              out.echo = await P.invoke("echo", {metin: "a\"b\\c\n</script>", sayi: 17, dizi: [1, null, true]});
              out.later = await P.invoke("later", {x: 1});
              try { await P.invoke("fail", {}); } catch (e) { out.fail = e; }
              try { await P.invoke("yok_boyle_komut", {}); } catch (e) { out.unknown = e; }
              try { await P.invoke("plugin:hic|bir", {}); } catch (e) { out.plugin = e; }
              out.bytes = await P.invoke("echo", new Uint8Array([1, 2, 255]));
              rapor({sonuc1: out});
            })();)JS");
        // Only the report carrying sonuc1 counts; other reports the page sends are passed over.
        json r = h.wait_report([](const json& r) { return r.contains("sonuc1"); })["sonuc1"];
        // Quotes, backslashes, a newline and a closing script tag make the round trip unchanged,
        // and so do null and true inside an array.
        EXPECT_EQ(r["echo"], json::parse(R"({"metin":"a\"b\\c\n</script>","sayi":17,"dizi":[1,null,true]})"));
        EXPECT_EQ(r["later"], json::parse(R"({"x":1})"));
        EXPECT_EQ(r["fail"], "bilerek reddedildi");
        // An unknown plain command and an unknown component prefix are rejected with different
        // texts. For "plugin:hic|bir" the part between "plugin:" and "|" is named.
        EXPECT_EQ(r["unknown"], "Command yok_boyle_komut not found");
        EXPECT_EQ(r["plugin"], "plugin hic not found");
        EXPECT_EQ(r["bytes"], nullptr);  // a bytes call carries no named arguments
    });
}

// The interface's other transport, the Windows web view's message port, in the
// real engine: the port is played on top of the WebKit channel as the Windows
// backend treats its messages (tests/gtk/message_port.js).
std::string message_port_script() {
    // Reads the whole file into a string. If the file cannot be read, the string comes back empty.
    std::ifstream f(PERLO_TEST_MESSAGE_PORT);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The channel is reachable only by its own script, in a script world of its
// own: neither the page nor any of its frames sees it, an element a page
// announces after the interface's own is not taken, and what reaches the
// channel's script without the key stops there (sent here through the
// message port played on top of it, tests/gtk/message_port.js).
TEST(ScriptInterface, CallsWithoutTheKeyAreRejectedAndNothingRuns) {
    // The fourth argument carries the message port script, which gives the page window.__portRaw
    // and window.__portSent used below.
    Harness h({}, {}, {}, {message_port_script()});
    h.run([&] {
        h.open(window("a"));
        // Read before the page runs, for the search for the key further down.
        std::string key = h.app->invoke_key();
        h.exec("a", R"JS(
            (async () => {
              const out = {};
              const open = (w) => !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.perlo);
              out.page = open(window);
              const frame = document.createElement("iframe");
              frame.srcdoc = "<p>cerceve</p>";
              await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
              out.frame = open(frame.contentWindow);
              // A page's own element, announced as the interface announces its own.
              const mine = document.createElement("span");
              let answered = null;
              mine.addEventListener("perlo-cevap", (e) => { answered = e.detail; });
              out.taken = !document.dispatchEvent(new FocusEvent("perlo-kanal", {relatedTarget: mine, cancelable: true}));
              mine.setAttribute("data-cagri", "x");
              mine.dispatchEvent(new CustomEvent("perlo-ileti", {detail: "@".repeat(32) + '{"cmd":"isaret"}'}));
              const raw = window.__portRaw;
              out.wrong = await raw(JSON.stringify({key: "0123", cmd: "isaret", args: {}}));
              out.none = await raw(JSON.stringify({cmd: "isaret", args: {}}));
              out.notjson = await raw("isaret");
              out.object = await raw({cmd: "isaret"});
              out.answered = answered;
              // The interface is fixed: pages can neither replace nor redefine it.
              const before = window.__PERLO__;
              try { window.__PERLO__ = {}; } catch (e) {}
              try { Object.defineProperty(window, "__PERLO__", {value: {}}); } catch (e) {}
              try { window.__PERLO__.invoke = () => 1; } catch (e) {}
              out.fixed = window.__PERLO__ === before && typeof window.__PERLO__.invoke("echo", {}).then === "function";
              rapor({sonuc2: out});
            })();)JS");
        // Only the report carrying sonuc2 counts.
        json r = h.wait_report([](const json& r) { return r.contains("sonuc2"); })["sonuc2"];
        // The channel's handler is visible neither to the page nor to its frame.
        EXPECT_EQ(r["page"], false);
        EXPECT_EQ(r["frame"], false);
        // No one cancelled the page's announcement, so the interface did not take the page's own
        // element, and its listener never got an answer.
        EXPECT_EQ(r["taken"], false);
        EXPECT_EQ(r["answered"], nullptr);
        // A raw port answer is a leading digit and then JSON text. Here it is 0 with the refusal,
        // both for a wrong key and for no key.
        EXPECT_EQ(r["wrong"], "0\"invalid invoke key\"");
        EXPECT_EQ(r["none"], "0\"invalid invoke key\"");
        // The key is read first, at its fixed place: text without it is refused as keyless.
        EXPECT_EQ(r["notjson"], "0\"invalid invoke key\"");
        // A non-string message is refused the same way.
        EXPECT_EQ(r["object"], "0\"invalid invoke key\"");
        EXPECT_EQ(r["fixed"], true);
        // None of these messages made "isaret" run.
        for (const auto& name : h.handled()) EXPECT_NE(name, "isaret");

        // The key is on no global, in no property, function text or document.
        h.exec("a", "const KEY = " + host::json_string(key) + ";" + R"JS(
            (() => {
              const seen = new Set();
              const hits = [];
              const look = (v, where, depth) => {
                if (v === null || v === undefined || depth > 3) return;
                if (typeof v === "string") { if (v.includes(KEY)) hits.push(where); return; }
                if (typeof v !== "object" && typeof v !== "function") return;
                if (seen.has(v)) return;
                seen.add(v);
                if (typeof v === "function") {
                  try { if (Function.prototype.toString.call(v).includes(KEY)) hits.push(where + "()"); } catch (e) {}
                }
                let names = [];
                try { names = Object.getOwnPropertyNames(v); } catch (e) {}
                for (const n of names) {
                  let d;
                  try { d = Object.getOwnPropertyDescriptor(v, n); } catch (e) { continue; }
                  if (d && "value" in d) look(d.value, where + "." + n, depth + 1);
                }
              };
              look(window.__PERLO__, "__PERLO__", 0);
              look(window.__PERLO_IC__, "__PERLO_IC__", 0);
              for (const n of Object.getOwnPropertyNames(window)) {
                // The port played here keeps what it sent, for the tests.
                if (n === "KEY" || n === "__portSent") continue;
                let d;
                try { d = Object.getOwnPropertyDescriptor(window, n); } catch (e) { continue; }
                if (d && "value" in d && d.value !== window) look(d.value, n, 1);
              }
              if (document.documentElement.outerHTML.includes(KEY)) hits.push("document");
              rapor({anahtar: hits});
            })();)JS");
        // Every property path, function text or document that holds the key is listed. The list
        // must be empty.
        json hits = h.wait_report([](const json& r) { return r.contains("anahtar"); })["anahtar"];
        EXPECT_EQ(hits, json::array());
    });
}

// Strings that are not valid UTF-16 are sent both as values and as an object key. Each lone
// surrogate must arrive as one replacement character, while whole pairs must be kept.
TEST(ScriptInterface, LoneSurrogatesReachTheHostAsReplacementCharacters) {
    Harness h;
    h.run([&] {
        h.open(window("a"));
        h.exec("a", R"JS(
            (async () => {
              const P = window.__PERLO__;
              const cut = "Merhaba \u{1F600}\u{1F600}\u{1F600}".slice(0, 9);  // ends inside a pair
              const out = {};
              try {
                out.echo = await P.invoke("echo", {
                  baslik: cut, metin: "\udc00a", etiket: "e\u{1F600}",
                  ["anahtar\ud800"]: ["\udbff", {ic: "x\ud83d"}],
                });
              } catch (e) { out.echo = "ret: " + e; }
              rapor({vekil: out});
            })();)JS");
        // A rejection arrives as "ret: " plus the error, so it shows up as a mismatch below rather
        // than a missing report.
        json r = h.wait_report([](const json& r) { return r.contains("vekil"); })["vekil"];
        // The UTF-8 form of U+FFFD, the replacement character.
        const std::string fffd = "\xEF\xBF\xBD";
        json want = {{"baslik", "Merhaba " + fffd}, {"metin", fffd + "a"}, {"etiket", "e\xF0\x9F\x98\x80"},
                     {"anahtar" + fffd, json::array({fffd, {{"ic", "x" + fffd}}})}};
        EXPECT_EQ(r["echo"], want);
    });
}

// The fourth argument carries the message port script, so raw messages can be sent without the
// key.
TEST(ScriptInterface, KeylessOversizedAndDeepMessagesAreRefusedClearly) {
    Harness h({}, {}, {}, {message_port_script()});
    h.run([&] {
        h.open(window("a"));
        h.exec("a", R"JS(
            (async () => {
              const P = window.__PERLO__;
              const out = {};
              const text = (p) => p.then((v) => ["ok", v], (e) => ["ret", e]);
              // Keyless, far over the size limit: refused on its length,
              // before a character of it is read.
              out.keyless = await window.__portRaw("x".repeat(64 << 20));
              out.keylessSmall = await window.__portRaw("x".repeat(64));
              out.big = await text(P.invoke("echo", {s: "a".repeat(5 << 20)}));
              // As deep as the page's JSON writer goes (it has a stack limit of its own).
              let deep;
              for (const n of [75000, 20000, 5000, 1000]) {
                deep = 1;
                for (let i = 0; i < n; i++) deep = [deep];
                try { JSON.stringify(deep); out.depth = n; break; } catch (e) {}
              }
              out.deep = await text(P.invoke("echo", {payload: deep}));
              out.emit = await text(P.event.emit("olay", deep));
              out.after = await text(P.invoke("echo", {n: 1}));
              rapor({buyuk: out});
            })();)JS");
        // Only the report carrying buyuk counts.
        json r = h.wait_report([](const json& r) { return r.contains("buyuk"); })["buyuk"];
        // 64 << 20 is 67108864 characters, far over the 4194304-byte (4 << 20) limit. So the
        // message is refused on its length, before the missing key is noticed.
        EXPECT_EQ(r["keyless"], "0\"page message too large: the limit is 4194304 bytes\"");
        // 64 keyless characters are under the limit, so they reach the key check and are refused
        // there.
        EXPECT_EQ(r["keylessSmall"], "0\"invalid invoke key\"");
        // The page tries 75000, 20000, 5000 and 1000 levels and keeps the first its JSON writer
        // can write. The test needs at least 1000, well over the host's 100.
        EXPECT_GE(r.value("depth", 0), 1000) << r.dump();
        // 5 << 20 is 5242880 characters of payload, over the 4194304-byte limit, so a keyed call
        // is refused on size too.
        EXPECT_EQ(r["big"], json::parse(R"(["ret","page message too large: the limit is 4194304 bytes"])"));
        // The depth refusal names the argument and the command. For an emit the command is
        // "plugin:event|emit".
        EXPECT_EQ(r["deep"], json::parse(R"(["ret","invalid args `payload` for command `echo`: nested deeper than 100 levels"])"));
        EXPECT_EQ(r["emit"], json::parse(R"(["ret","invalid args `payload` for command `plugin:event|emit`: nested deeper than 100 levels"])"));
        // After all the refusals the channel still answers an ordinary call.
        EXPECT_EQ(r["after"], json::parse(R"(["ok",{"n":1}])"));
    });
}

// Both windows register the same six listeners. Then one event from the host and one from page b
// go to "a", and each window's list of listeners that heard them is compared.
TEST(ScriptInterface, EventsReachTheListenersWhoseTargetCarriesTheLabel) {
    Harness h;
    // Quotes, backslashes, a U+2028 and closing or opening script tags inside the payload must
    // reach each listener as the same JSON value.
    const std::string payload_text = R"({"baslik":"a \"tırnak\" ve \\ ters","metin":"satır1\nsatır2\u2028</script><script>alert(1)</script>","n":[1,2.5,null]})";
    h.run([&] {
        h.open(window("a"));
        h.open(window("b"));
        // Five listeners differ only in their target. The sixth, "removed", is unregistered
        // through the function listen resolved with, before the page reports.
        const char* listen = R"JS(
            (async () => {
              window.alinan = [];
              const P = window.__PERLO__;
              const add = (name, target) => P.event.listen("olay", (e) => alinan.push({name, e}),
                                                             target === undefined ? undefined : {target});
              await add("any");
              await add("label-a", "a");
              await add("label-b", "b");
              await add("window-a", {kind: "Window", label: "a"});
              await add("app", {kind: "App"});
              window.kapat = await add("removed", "a");
              await window.kapat();
              rapor({dinliyor: P.window.label});
            })();)JS";
        // Page b is told only after a reports, so the two registrations do not run at the same
        // time.
        h.exec("a", listen);
        h.wait_report([](const json& r) { return r.value("dinliyor", "") == "a"; });
        h.exec("b", listen);
        h.wait_report([](const json& r) { return r.value("dinliyor", "") == "b"; });

        // The host's own emit to label "a" goes first; the page-side emit follows, so payloads are
        // checked first and last.
        ASSERT_TRUE(h.app->emit_to("a", "olay", payload_text).ok());
        // Page-side emit_to reaches the same listeners as the native one.
        h.exec("b", R"JS(window.__PERLO__.event.emitTo("a", "olay", {kimden: "b"}).then(() => rapor({gonderdi: true}));)JS");
        // The page-side emit has settled before the lists are read.
        h.wait_report([](const json& r) { return r.contains("gonderdi"); });

        // Each window's listeners for "a" fire, whatever window registered them.
        for (const char* label : {"a", "b"}) {
            h.exec(label, std::string("rapor({alinan: window.alinan, kim: '") + label + "'});");
            // Matched on kim, so each window's report is told apart from the other's.
            json got = h.wait_report([&](const json& r) { return r.value("kim", "") == label; })["alinan"];
            std::vector<std::string> names;
            for (const auto& g : got) {
                names.push_back(g["name"]);
                EXPECT_EQ(g["e"]["event"], "olay");
                // Every delivered event carries a non-negative integer id.
                EXPECT_TRUE(g["e"]["id"].is_number_unsigned());
            }
            // A listener for label "a" hears events sent to "a" from whichever
            // window registered it; "b", the application and a removed one do not.
            EXPECT_EQ(names, (std::vector<std::string>{"any", "label-a", "window-a", "any", "label-a", "window-a"}));
            // Guards the got[0] and got.back() reads below.
            ASSERT_FALSE(got.empty());
            // The host's payload, first, arrives parsed into the same value as the text sent.
            EXPECT_EQ(got[0]["e"]["payload"], json::parse(payload_text));
            // The page-side emit, last, carries its object unchanged.
            EXPECT_EQ(got.back()["e"]["payload"], json::parse(R"({"kimden":"b"})"));
        }
    });
}

// The engine's web processes started by this test program.
std::vector<pid_t> own_web_processes() {
    // Scans /proc for web processes whose parent is this test program.
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // atoi gives 0 for non-numeric entries such as "self", which are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name sits in parentheses and may itself hold ")". So the last ")" ends it,
        // and state and parent pid follow after ") ".
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // close + 2 skips ") " to land on the state field.
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        // Reads the state letter, then the parent pid.
        rest >> state >> parent;
        // Linux keeps at most 15 characters of a command name, so the engine's web process shows
        // as "WebKitWebProces". Zombies (state Z) have already ended and are left out.
        if (parent == getpid() && state != 'Z' && text.substr(open + 1, close - open - 1) == "WebKitWebProces")
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// A page whose web process is killed is loaded again by itself; until then the
// window takes no event, and afterwards the new document's listeners get them.
TEST(ScriptInterface, APageWhoseWebProcessEndedIsLoadedAgain) {
    Harness h;
    h.run([&] {
        auto w = h.open(window("a"));
        // The generation before the kill, so that the count of new documents can be checked after
        // the reload.
        const uint64_t before = w.page_generation();
        const auto killed = own_web_processes();
        ASSERT_FALSE(killed.empty());
        // SIGKILL gives the process no chance to end its page in an orderly way.
        for (pid_t p : killed) kill(p, SIGKILL);
        // Waits for the reloaded page's own report from window "a".
        h.wait_report([](const json& r) { return r.value("sayfa", "") == "deneme" && r.value("pencere", "") == "a"; });
        // Ended, then a new document.
        EXPECT_GE(w.page_generation(), before + 2);
        // The new document runs scripts sent to it.
        h.exec("a", "rapor({yeniden: true});");
        h.wait_report([](const json& r) { return r.contains("yeniden"); });
    });
}

// An event sent just after the page's web process was killed, before the
// engine has noticed, is either run by a page or reported as not delivered:
// never a success that reached no one.
TEST(ScriptInterface, AnEventSentAsTheWebProcessDiesIsNeverTakenForDelivered) {
    // Each round kills the web process and at once sends an event whose script reports the round
    // number. A successful send must be matched by that report; a refused one is only counted.
    Harness h;
    h.run([&] {
        auto w = h.open(window("a"));
        int delivered = 0, refused = 0;
        for (int round = 0; round < 12; ++round) {
            const auto victims = own_web_processes();
            ASSERT_FALSE(victims.empty());
            for (pid_t p : victims) kill(p, SIGKILL);
            const std::string code = "rapor({tur: " + std::to_string(round) + "});";
            // The code goes as a JSON string so that the page's calistir listener gets it as text.
            auto r = h.app->emit_to("a", "calistir", host::json_string(code));
            if (r) {
                ++delivered;
                const json got = h.wait_report([&](const json& x) { return x.value("tur", -1) == round; });
                // A success with no report from the page would fail here.
                ASSERT_FALSE(got.empty()) << "round " << round << ": the event was taken for delivered";
            } else {
                ++refused;
            }
            // Waits for the reloaded page before the next round, so that the next round's process
            // list holds the new web process.
            h.wait_report([](const json& x) { return x.value("sayfa", "") == "deneme" && x.value("pencere", "") == "a"; });
        }
        // Either outcome is allowed in a round. The counts go into the test's recorded properties,
        // so it can be seen which case each run hit.
        RecordProperty("delivered", delivered);
        RecordProperty("refused", refused);
    });
}

// The host hands an event to the listener ids it holds. When the document in
// the view has none of them (a document that replaced theirs), an event for
// that one document reached no one and the sending fails; any other sending
// finds nothing to do there and goes on.
TEST(ScriptInterface, AnEventForListenersTheDocumentDoesNotHaveIsNotDelivered) {
    Harness h;
    h.run([&] {
        auto w = h.open(window("a"));
        // 12345 is a listener id the page never registered, held by the host for window "a".
        ASSERT_TRUE(h.app->listen("a", host::Listener{12345, "yabanci", host::EventTarget{}}).ok());
        // A plain emit finds nothing to run in the page and still succeeds.
        EXPECT_TRUE(h.app->emit_to("a", "yabanci", "1").ok());
        // Aimed at the current document alone, the same event reached no one, so the send fails.
        auto r = h.app->emit_to_page("a", w.page_generation(), "yabanci", "1");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "the page did not run the script");
        // The page's own listener still takes its events.
        h.exec("a", "rapor({hala: true});");
        h.wait_report([](const json& x) { return x.contains("hala"); });
    });
}

// A document whose script replaced Map.prototype.get, to hand out a handler
// for every listener it does not have, still finds none: the interface took
// Map's methods when it was injected, so an event for listeners of another
// document reaches no one here and is not taken for delivered.
TEST(ScriptInterface, APageThatReplacesMapGetGetsNoEventOfListenersItDoesNotHave) {
    // The page's replacement hands out a reporting handler for any numeric key it lacks. A lookup
    // through it would deliver the event.
    Harness h;
    h.run([&] {
        auto w = h.open(window("a"));
        h.exec("a", R"JS(
            const get = Map.prototype.get;
            Map.prototype.get = function (k) {
              const v = get.call(this, k);
              if (v !== undefined || typeof k !== "number") return v;
              return (ev) => rapor({yakalanan: ev.payload});
            };
            rapor({kuruldu: true});)JS");
        h.wait_report([](const json& r) { return r.contains("kuruldu"); });
        // 12345 is a listener id the document does not have.
        ASSERT_TRUE(h.app->listen("a", host::Listener{12345, "yabanci", host::EventTarget{}}).ok());
        auto r = h.app->emit_to_page("a", w.page_generation(), "yabanci", "\"gizli\"");
        // Refused: the interface's lookup did not go through the replaced get.
        EXPECT_FALSE(r.ok());
        h.exec("a", "rapor({sonra: true});");
        // Waits for whichever of the two reports comes first and requires it to be the later one,
        // so a stray yakalanan report would fail.
        json next = h.wait_report([](const json& r) { return r.contains("yakalanan") || r.contains("sonra"); });
        EXPECT_FALSE(next.contains("yakalanan")) << next.dump();
    });
}

// A listener left from the old document would run each script twice.
TEST(ScriptInterface, ANewDocumentStartsWithoutListeners) {
    Harness h;
    h.run([&] {
        auto w = h.open(window("a"));
        // Loads a new document in place of the first.
        ASSERT_TRUE(w.navigate("deneme.html").ok());
        h.wait_report([](const json& r) { return r.value("sayfa", "") == "deneme"; });
        // The new page chose the same callback id for its "calistir" listener as
        // the old one; had the old listener stayed, the code would run twice.
        h.exec("a", "window.n = (window.n || 0) + 1;");
        // window.n starts fresh in the new document, so one run of the increment gives 1; a
        // second, leftover listener would give 2.
        h.exec("a", "rapor({kac: window.n});");
        json r = h.wait_report([](const json& r) { return r.contains("kac"); });
        EXPECT_EQ(r["kac"], 1);
    });
}

TEST(ScriptInterface, CallsThroughTheMessagePortSettleByTheirOwnIdsOnly) {
    Harness h({}, {}, {}, {message_port_script()});
    h.run([&] {
        // Opened with the port script loaded.
        auto w = h.open(window("a"));  // its page reports through the port
        h.exec("a", R"JS(
            (async () => {
              const P = window.__PERLO__;
              const out = {};
              const before = window.__portSent.length;
              // Answered out of order: each call gets its own answer.
              const slow = P.invoke("later", {x: 1});
              const quick = P.invoke("echo", {y: 2});
              out.quick = await quick;
              out.slow = await slow;
              try { await P.invoke("fail", {}); } catch (e) { out.fail = e; }
              out.sent = window.__portSent.slice(before);
              // Answers under ids this document never used, or used already,
              // settle nothing.
              let settled = false;
              const pending = P.invoke("later", {z: 3}).then((v) => { settled = v; });
              const ids = out.sent.map((m) => m.substring(0, m.indexOf(":")));
              window.__PERLO_IC__.answer(ids[0], '1"again"');
              window.__PERLO_IC__.answer("x" + ids[0], '1"forged"');
              await pending;
              out.settled = settled;
              rapor({port: out});
            })();)JS");
        // Only the report carrying port counts.
        json r = h.wait_report([](const json& r) { return r.contains("port"); })["port"];
        EXPECT_EQ(r["quick"], json::parse(R"({"y":2})"));
        EXPECT_EQ(r["slow"], json::parse(R"({"x":1})"));
        EXPECT_EQ(r["fail"], "bilerek reddedildi");
        // The pending call settled with its own answer, not with "again" or "forged".
        EXPECT_EQ(r["settled"], json::parse(R"({"z":3})"));
        // The three calls between before and the slice: later, echo and fail. The fourth call is
        // sent after the slice.
        ASSERT_EQ(r["sent"].size(), 3u);
        // The token part of the first id, which every later id must repeat.
        std::string token;
        int n = 0;
        // Each sent message reads "token.k:" followed by the message. k is parsed as an integer
        // and must rise strictly from message to message.
        for (const auto& m : r["sent"]) {
            const std::string text = m.get<std::string>();
            const size_t colon = text.find(':');
            ASSERT_NE(colon, std::string::npos) << text;
            const std::string id = text.substr(0, colon);
            const size_t dot = id.find('.');
            ASSERT_NE(dot, std::string::npos) << id;
            if (token.empty()) token = id.substr(0, dot);
            EXPECT_EQ(id.substr(0, dot), token) << "one token for the document";
            // The token has at least two characters.
            EXPECT_GE(token.size(), 2u);
            const int k = std::stoi(id.substr(dot + 1));
            EXPECT_GT(k, n);
            n = k;
            // After the id, the message the host reads: the key, then the call.
            EXPECT_EQ(text.substr(colon + 1 + 32, 7), "{\"cmd\":") << text;
        }

        // A new document draws a new token.
        ASSERT_TRUE(w.navigate("deneme.html").ok());
        h.wait_report([](const json& r) { return r.value("sayfa", "") == "deneme"; });
        h.exec("a", "rapor({ilk: window.__portSent[0].substring(0, window.__portSent[0].indexOf('.'))});");
        json yeni = h.wait_report([](const json& r) { return r.contains("ilk"); });
        // The token before the dot differs from the old document's.
        EXPECT_NE(yeni["ilk"], token);
    });
}

// Three components are Recorders and autostart is real. The page checks the five wrapper members,
// uses each wrapper, and the recorded calls are compared in order.
TEST(Wrappers, AreReadOnlyMembersThatCallTheirComponents) {
    auto calls = std::make_shared<std::vector<std::pair<std::string, json>>>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    // All three Recorders share one log, so their calls appear in the order the page made them.
    for (const char* n : {"notification", "process", "updater"}) plugins.push_back(std::make_unique<Recorder>(n, calls));
    // The real autostart component, given "--tepside" and an empty string. The test checks that it
    // writes a desktop file under the harness's temporary config directory.
    plugins.push_back(host::make_autostart({"--tepside"}, ""));
    Harness h(std::move(plugins));
    h.run([&] {
        h.open(window("a"));
        h.exec("a", R"JS(
            (async () => {
              const P = window.__PERLO__;
              const out = {};
              out.members = ["autostart", "notification", "opener", "process", "updater"].map((n) => {
                const d = Object.getOwnPropertyDescriptor(P, n);
                return d && !d.writable && !d.configurable && typeof d.value === "object";
              });
              out.permission = Notification.permission;
              out.requested = await Notification.requestPermission();
              new Notification("Yeni ileti", {body: "satır1\nsatır2", icon: "x.png"});
              await P.notification.sendNotification({title: "Başlık", body: "Gövde"});
              await P.notification.sendNotification("Yalnız başlık");
              await P.process.exit(3);
              await P.process.relaunch();
              await P.updater.check();
              await P.updater.downloadAndInstall();
              out.before = await P.autostart.isEnabled();
              await P.autostart.enable();
              out.after = await P.autostart.isEnabled();
              rapor({sarmalayicilar: out});
            })();)JS");
        json r = h.wait_report([](const json& r) { return r.contains("sarmalayicilar"); })["sarmalayicilar"];
        // Each of the five members is a non-writable, non-configurable own property holding an
        // object.
        EXPECT_EQ(r["members"], json::parse("[true,true,true,true,true]"));
        // The standard Notification permission reads as granted, and a request resolves to
        // granted.
        EXPECT_EQ(r["permission"], "granted");
        EXPECT_EQ(r["requested"], "granted");
        EXPECT_EQ(r["before"], false);
        EXPECT_EQ(r["after"], true);
        struct stat st {};
        // Enabling autostart wrote Perlo.desktop under the config directory's autostart folder.
        EXPECT_EQ(stat((h.tmp.path + "/config/autostart/Perlo.desktop").c_str(), &st), 0);

        // new Notification becomes a notify call with title and body, without the icon. A
        // plain-string sendNotification becomes a title only. relaunch maps to "restart".
        // autostart and opener add no entries, as they are not Recorders here.
        std::vector<std::pair<std::string, json>> want = {
            {"notify", json::parse(R"({"options":{"title":"Yeni ileti","body":"satır1\nsatır2"}})")},
            {"notify", json::parse(R"({"options":{"title":"Başlık","body":"Gövde"}})")},
            {"notify", json::parse(R"({"options":{"title":"Yalnız başlık"}})")},
            {"exit", json::parse(R"({"code":3})")},
            {"restart", json::object()},
            {"check", json::object()},
            {"download_and_install", json::object()},
        };
        EXPECT_EQ(*calls, want);
    });
}

// Each case adds a link holding a span and dispatches one synthetic click. Only the cases marked
// opens may reach the opener, in table order.
TEST(OpenerScript, HandsOnlyNewWindowLinkClicksToTheOpener) {
    auto calls = std::make_shared<std::vector<std::pair<std::string, json>>>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(std::make_unique<Recorder>("opener", calls));
    Harness h(std::move(plugins));
    struct Case {
        const char* href;
        const char* target;
        const char* init;  // MouseEvent options
        const char* how;   // "", "prevented" (the page handled it first), "inner" (click on a child)
        bool opens;
    } cases[] = {
        {"https://a.example/1", "_blank", "{}", "", true},
        {"https://a.example/2", "", "{}", "", false},
        {"https://a.example/3", "", "{ctrlKey: true}", "", true},
        {"https://a.example/4", "", "{shiftKey: true}", "", true},
        {"https://a.example/5", "_blank", "{metaKey: true}", "", false},
        {"https://a.example/6", "_blank", "{altKey: true}", "", false},
        {"https://a.example/7", "_blank", "{button: 1}", "", false},
        {"https://a.example/8", "_blank", "{button: 2}", "", false},
        {"mailto:kisi@a.example", "_blank", "{}", "", true},
        {"tel:+905551112233", "", "{ctrlKey: true}", "", true},
        {"ftp://a.example/9", "_blank", "{}", "", false},
        {"perlo://localhost/bildirim", "_blank", "{}", "", false},
        {"http://a.example/10", "_blank", "{}", "prevented", false},
        {"http://a.example/11", "_blank", "{}", "inner", true},
        {"https://a.example/12", "_self", "{}", "", false},
    };
    // A window-level listener cancels the default of every click, so no click really navigates. It
    // sits at the end of bubbling, after the link's own listener in the "prevented" case.
    std::string js = "(() => {\n"
                     "  window.addEventListener('click', (e) => e.preventDefault());  // no real navigation\n";
    for (const Case& c : cases) {
        js += std::string("  { const a = document.createElement('a'); a.href = '") + c.href + "'; a.target = '" +
              c.target + "'; const s = document.createElement('span'); a.appendChild(s); document.body.appendChild(a);\n";
        // This listener on the link runs before the window's, so the click is already cancelled
        // when it bubbles up.
        if (std::string(c.how) == "prevented") js += "    a.addEventListener('click', (e) => e.preventDefault());\n";
        // bubbles lets a click on the span reach the link and the window. cancelable lets
        // preventDefault take effect.
        js += std::string("    const ev = new MouseEvent('click', Object.assign({bubbles: true, cancelable: true}, ") +
              c.init + "));\n";
        // For "inner" the click is dispatched on the span, so it reaches the link only by
        // bubbling.
        js += std::string("    (") + (std::string(c.how) == "inner" ? "s" : "a") + ").dispatchEvent(ev); }\n";
    }
    js += "  rapor({tiklandi: true});\n})();";
    h.run([&] {
        h.open(window("a"));
        h.exec("a", js);
        h.wait_report([](const json& r) { return r.contains("tiklandi"); });
        std::vector<std::string> opened, want;
        // Every recorded call must be open_url with no "with" argument.
        for (const auto& [cmd, args] : *calls) {
            EXPECT_EQ(cmd, "open_url");
            opened.push_back(args.value("url", ""));
            EXPECT_FALSE(args.contains("with"));
        }
        for (const Case& c : cases)
            if (c.opens) want.push_back(c.href);
        // Only the opening cases, in table order. In the table, ctrl or shift without a target
        // opens, while meta, alt, a button other than the first, ftp, the built-in scheme, a
        // prevented click or target _self does not.
        EXPECT_EQ(opened, want);
    });
}

}  // namespace
}  // namespace perlo::test
