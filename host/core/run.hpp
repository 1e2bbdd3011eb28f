// The application's run: the event loop, the exit clean-up and the restart.
#pragma once

#include <memory>

namespace perlo::host {

class App;

// Runs the event loop: configured windows are created when it starts, then the
// setup hook runs once. A failure there writes "Failed to setup app: {}" to
// stderr and ends the process. Returns the exit code when the loop ends.
int run_app(const std::shared_ptr<App>& app);

}  // namespace perlo::host
