// A small program on the real Linux backend for the backend's tests: the GTK
// loop runs on the test's thread while the test body runs on a worker thread,
// and test pages report back through the real page channel (command "report").
#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"
#include "host/ipc/acl.hpp"

namespace perlo::test {

using host::json;

// A fresh temporary folder, removed with the object.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// Sets an environment variable for the life of the object.
struct EnvVar {
    EnvVar(const char* name, const char* value);
    ~EnvVar();
    std::string name;
    bool had = false;
    std::string old;
};

struct Harness {
    // The assets of the test pages ("/index.html", "/bildirim.html", "/deneme.html").
    static std::map<std::string, std::string> pages();

    // Builds the application with the real backend, the page scripts and the
    // given components; data and configuration folders go to a temporary folder.
    // With a permission table, every page call is checked against it.
    // `first_scripts` are start-up scripts of every page injected before the host's own.
    explicit Harness(std::vector<std::unique_ptr<host::Plugin>> plugins = {}, std::optional<host::Image> icon = {},
                     std::optional<host::ipc::IzinTablosu> permissions = {},
                     std::vector<std::string> first_scripts = {});
    ~Harness();

    // Runs the loop on this thread and `body` on a worker; the loop ends when
    // the body returns.
    void run(const std::function<void()>& body);

    // Waits for a report for which `match` holds and returns it (20 s, longer
    // while the test's processes keep working); fails the test and gives an
    // empty object otherwise, whose fields then fail the caller's checks.
    json wait_report(const std::function<bool(const json&)>& match);
    // Opens a window on the test page and waits until its page is ready.
    host::Window open(host::WindowConfig cfg);
    // Runs `code` in the page of the window `label` (through the page's own
    // "calistir" event listener).
    void exec(const std::string& label, const std::string& code);
    // Command names the application's handler was given, in order.
    std::vector<std::string> handled();

    TempDir tmp;
    EnvVar data_home, config_home;
    std::shared_ptr<host::App> app;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> reports_;
    std::vector<bool> used_;
    std::vector<std::string> handled_;
};

// A small D-Bus service of the tests (a Python script run with the system's
// interpreter), given the file it records into; ready once it owns its name.
class BusService {
public:
    // `extra`, when given, is passed as the script's second argument.
    BusService(const char* script, const std::string& record, const std::string& extra = {});
    ~BusService();
    bool ready() const { return ready_; }

private:
    int pid_ = -1;
    bool ready_ = false;
};

// A small hidden window at the right of the screen on the page `url` (the test
// page "deneme.html" when empty).
host::WindowConfig hidden_window(const std::string& label, const std::string& url = "");

// A permission table that grants `keys` to the built-in pages only, in every window.
host::ipc::IzinTablosu local_only_table(const std::vector<std::string>& keys);

// A plain HTTP server on a loopback port of its own, for pages of origins the
// permission table refuses. It answers each path with the page set for it (404
// otherwise) and records every request's path, query included.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    uint16_t port() const { return port_; }
    void page(const std::string& path, const std::string& html);
    std::vector<std::string> requests();
    // Waits (at most 20 s) for a request, the `from`-th or a later one, whose
    // path satisfies `match`.
    std::optional<std::string> wait_request(const std::function<bool(const std::string&)>& match, size_t from = 0);

private:
    void serve();
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::string> pages_;
    std::vector<std::string> requests_;
};

// Polls `cond` every 10 ms for at most 10 s.
bool eventually(const std::function<bool()>& cond);

}  // namespace perlo::test
