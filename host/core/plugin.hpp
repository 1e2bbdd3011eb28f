// Components: what pages may call besides the application's own commands, and
// what takes part in the build and the exit.
#pragma once

#include <functional>
#include <string>

#include "host/core/page_call.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

class App;

// A component that pages may call and that takes part in the build and the exit.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called in registration order while the application is built.
    virtual Result<void> init(App&) { return {}; }
    // Takes a call of "plugin:<name>|<command>"; false when the command is not served.
    virtual bool handle(Call&) { return false; }
    // The host's exit clean-up.
    virtual void on_exit(App&) {}
    // A restart ran the clean-up but could not start the new process: the
    // process goes on, and the component takes back what its clean-up gave up.
    virtual void on_resume(App&) {}
};

using InvokeHandler = std::function<bool(Call&&)>;
using SetupHook = std::function<Result<void>(App&)>;

}  // namespace perlo::host
