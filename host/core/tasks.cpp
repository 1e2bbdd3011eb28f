#include "host/core/tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace perlo::host {

namespace tasks {
namespace {

// A pool of detached threads. It starts `min` threads on first use and, up to
// `max`, one more whenever work arrives while every thread is busy.
class Pool {
public:
    Pool(unsigned min, unsigned max) : max_(max) {
        std::lock_guard<std::mutex> g(m_);
        for (unsigned i = 0; i < min; ++i) start_thread();
    }
    void push(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(std::move(fn));
            if (idle_ < q_.size() && threads_ < max_) start_thread();
        }
        cv_.notify_one();
    }

private:
    void start_thread() {
        std::thread([this] { loop(); }).detach();
        ++threads_;
    }
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lk(m_);
                ++idle_;
                cv_.wait(lk, [&] { return !q_.empty(); });
                --idle_;
                fn = std::move(q_.front());
                q_.pop_front();
            }
            fn();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    const unsigned max_;
    unsigned threads_ = 0;
    size_t idle_ = 0;
};

Pool& workers() {
    // Leaked on purpose: detached tasks may still run while the process ends.
    static const unsigned n = std::max(4u, std::thread::hardware_concurrency());
    static Pool* p = new Pool(n, n);
    return *p;
}

// Work that spends its time waiting (sleeps, network transfers) never makes
// another waiter wait for a thread: the pool grows with the waiters.
Pool& blocking() {
    static Pool* p = new Pool(0, 512);
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }
void spawn_blocking(std::function<void()> work) { blocking().push(std::move(work)); }

}  // namespace tasks

}  // namespace perlo::host
