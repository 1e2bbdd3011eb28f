// The page-message reader and everything a page call reaches: the message
// parser, the invoke key, the call check, the routing, the host's command groups
// and the application's commands with their argument readers, on the real
// configuration and permission table over the in-memory backend.
//
// Input: one byte choosing the calling window and page, then the message text;
// every "$KEY" in it stands for the invoke key of the injected script. Every
// call must be answered.
#include <chrono>
#include <future>

#include "host/core/json.hpp"
#include "tests/fuzz/fuzz.hpp"
#include "tests/unit/kabuk/ortam.hpp"

using namespace perlo;
using perlo::fuzz::check;

namespace {

test::Ortam* ortam = nullptr;

const char* const kLabels[] = {"ana", "bildirim", "yonetim"};
const char* const kPages[] = {"perlo://localhost/index.html", "perlo://localhost/bildirim.html",
                              "https://acme.perlo.example/konsol/", "https://perlo.example/",
                              "https://destek.tasmiro.example/", "https://evil.example/", "not a url"};

void remove_folder() {
    std::error_code ec;
    if (ortam) std::filesystem::remove_all(ortam->kok, ec);
}

// Listeners, journals, delivered events and the backend's logs would grow with
// every call; they are dropped now and then.
void forget_history() {
    ortam->app->run_on_main([] {
        auto& m = ortam->mock();
        std::lock_guard<std::mutex> g(m.mu);
        for (auto& [label, w] : m.windows) {
            w->journal.clear();
            w->events.clear();
            if (w->host) w->host->page_reset();
        }
        m.toast_log.clear();
        m.url_log.clear();
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    bekci_uykusu_ayarla([] {});  // the notification watchdog looks at once
    ortam = new test::Ortam();   // kept for the whole run
    std::atexit(remove_folder);
    ortam->ana();
    ortam->pencere("bildirim");
    ortam->pencere("yonetim");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    std::string message(perlo::fuzz::as_text(data + 1, size - 1));
    // The update check goes to the network; it has tests of its own.
    if (message.find("guncelleme") != std::string::npos) return 0;
    const std::string key = ortam->app->invoke_key();
    for (size_t at = message.find("$KEY"); at != std::string::npos; at = message.find("$KEY", at + key.size()))
        message.replace(at, 4, key);

    const std::string label = kLabels[choice % 3];
    const std::string page = kPages[(choice / 3) % 7];
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto done = answer->get_future();
    ortam->app->post([label, page, message, answer] {
        host::Responder r([answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
        host::mock::MockWindow* w = ortam->mw(label);
        if (!w) {
            r.reject("no window " + label);
            return;
        }
        w->host->page_message(page, message, r);
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) perlo::fuzz::broken("a page call is answered");
    auto [ok, text] = done.get();
    check(!host::json::parse(text, nullptr, false).is_discarded(), "an answer is JSON", text);

    static unsigned calls = 0;
    if (++calls % 512 == 0) forget_history();
    return 0;
}
