// Main-thread posting: requests handed to the event loop's thread in order,
// and waits for its answer that end when the loop has ended.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/core/app.hpp"

namespace perlo::host {

void App::post(std::function<void()> fn) { backend_->post(std::move(fn)); }

bool App::on_main_thread() const { return backend_->is_main_thread(); }

void App::run_on_main(const std::function<void()>& fn) {
    if (loop_ended_.load()) return;
    if (on_main_thread()) {
        fn();
        return;
    }
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto w = std::make_shared<Wait>();
    backend_->post([w, &fn] {
        fn();
        std::lock_guard<std::mutex> g(w->m);
        w->done = true;
        w->cv.notify_one();
    });
    // The loop may end before it gets to this request: look again now and then.
    std::unique_lock<std::mutex> lk(w->m);
    while (!w->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return w->done; }))
        if (loop_ended_.load()) return;
}

}  // namespace perlo::host
