// A small program on the real Linux backend for the backend's tests: the GTK
// loop runs on the test's thread while the test body runs on a worker thread,
// and test pages report back through the real page channel (command "report").
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"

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
    explicit Harness(std::vector<std::unique_ptr<host::Plugin>> plugins = {}, std::optional<host::Image> icon = {});
    ~Harness();

    // Runs the loop on this thread and `body` on a worker; the loop ends when
    // the body returns.
    void run(const std::function<void()>& body);

    // Waits (at most 20 s) for a report for which `match` holds and returns it;
    // fails the test and gives null otherwise.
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
    BusService(const char* script, const std::string& record);
    ~BusService();
    bool ready() const { return ready_; }

private:
    int pid_ = -1;
    bool ready_ = false;
};

// Polls `cond` every 10 ms for at most 10 s.
bool eventually(const std::function<bool()>& cond);

}  // namespace perlo::test
