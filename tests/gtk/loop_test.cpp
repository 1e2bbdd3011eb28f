// The backend's main loop: posting from many threads keeps each thread's order,
// everything runs on the loop's thread, the loop ends with the code given.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

TEST(Loop, PostsRunInOrderOnTheMainThreadAndQuitGivesTheCode) {
    host::BackendOptions opts;
    opts.identifier = "example.tasmiro.deneme";
    auto backend = host::make_backend(opts);
    constexpr int kThreads = 4, kPosts = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> off_main{0}, done{0};
    std::vector<std::thread> posters;
    std::thread::id loop_thread;
    int code = backend->run([&] {
        loop_thread = std::this_thread::get_id();
        EXPECT_TRUE(backend->is_main_thread());
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                EXPECT_FALSE(backend->is_main_thread());
                for (int i = 0; i < kPosts; ++i) {
                    backend->post([&, t, i] {
                        if (!backend->is_main_thread()) ++off_main;
                        seen[t].push_back(i);
                        // Work posted from the loop itself runs after what was queued before it.
                        if (i == kPosts - 1 && ++done == kThreads) backend->post([&] { backend->quit(7); });
                    });
                }
            });
        }
    });
    for (auto& p : posters) p.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(off_main, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

}  // namespace
}  // namespace perlo::test
