// The run cycle: the event loop, the exit and its one clean-up, the work that
// the clean-up waits for, and the restart.
#include "host/core/run.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/system.hpp"

namespace perlo::host {

int App::run_loop(std::function<void()> ready) {
    int code = backend_->run(std::move(ready));
    loop_ended_.store(true);
    return code;
}

void App::exit(int code) {
    backend_->post([this, code] { backend_->quit(code); });
}

void App::cleanup() {
    std::lock_guard<std::mutex> g(cleanup_mu_);
    if (cleaned_up_) return;
    cleaned_up_ = true;
    for (auto& p : plugins_) p->on_exit(*this);
    backend_->flush_before_exit();
    // Last, so that what the steps above took time for has ended too; a hung
    // file system does not keep the program from ending.
    std::unique_lock<std::mutex> lk(unfinished_mu_);
    unfinished_cv_.wait_for(lk, std::chrono::seconds(3), [this] { return unfinished_ == 0; });
}

void App::complete_before_exit(const std::function<void()>& work) {
    {
        std::lock_guard<std::mutex> g(unfinished_mu_);
        ++unfinished_;
    }
    struct Done {
        App* app;
        ~Done() {
            std::lock_guard<std::mutex> g(app->unfinished_mu_);
            if (--app->unfinished_ == 0) app->unfinished_cv_.notify_all();
        }
    } done{this};
    work();
}

void App::exit_now(int code) {
    cleanup();
    std::fflush(nullptr);
    std::_Exit(code);
}

Result<void> App::restart() {
    std::vector<std::string> rest;
    for (size_t i = 1; i < args_.size(); ++i) rest.push_back(args_[i]);
    // The clean-up gives up what the new run must take over (the single-instance
    // role), so it comes before the start.
    cleanup();
    auto started = sys::start_self(args_.empty() ? std::string() : args_[0], rest);
    if (started) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Nothing was started: this run goes on, and takes back what the clean-up gave up.
    const std::string reason = "the program could not be started again: " + started.error();
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    {
        std::lock_guard<std::mutex> g(cleanup_mu_);
        cleaned_up_ = false;
    }
    for (auto& p : plugins_) p->on_resume(*this);
    return err(reason);
}

int run_app(const std::shared_ptr<App>& app) {
    int code = app->run_loop([app] {
        for (const auto& cfg : app->context().windows) {
            if (!cfg.create) continue;
            auto w = app->create_window(cfg);
            if (!w) {
                std::fprintf(stderr, "Failed to setup app: %s\n", w.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        // The setup hook runs on a later turn of the loop, once the engine has
        // taken up the windows' first loads: its work (the other windows, the
        // tray) then overlaps the first page's start instead of delaying it.
        if (app->setup_)
            app->backend_->post_idle([app] {
                auto r = app->setup_(*app);
                if (!r) {
                    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            });
    });
    app->cleanup();
    return code;
}

}  // namespace perlo::host
