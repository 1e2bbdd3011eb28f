// Task runtime: worker threads for detached tasks and a separate pool for
// blocking work, both created on first use.
#pragma once

#include <functional>

namespace perlo::host {

namespace tasks {
void spawn(std::function<void()> task);
// Work that waits (sleeps, network transfers): a pool of its own that takes on
// another thread whenever all of its threads are busy, so waiters never queue
// behind each other or hold a worker of the command tasks.
void spawn_blocking(std::function<void()> work);
}  // namespace tasks

}  // namespace perlo::host
