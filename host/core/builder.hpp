// The builder of the application: its states, its components and the
// application's own command handler, put together before the loop starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app.hpp"

namespace perlo::host {

// ---------------------------------------------------------------------------
// Builder

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> p);
    Builder& invoke_handler(InvokeHandler h);
    template <class T>
    Builder& manage(T initial) {
        states_.push_back([v = std::make_shared<T>(std::move(initial))](App& app) { app.manage<T>(std::move(*v)); });
        return *this;
    }
    Builder& setup(SetupHook hook);
    // Builds the application: registers the states, then initialises the
    // components in registration order. A component's failure fails the build.
    Result<std::shared_ptr<App>> build(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::function<void(App&)>> states_;
    InvokeHandler handler_;
    SetupHook setup_;
};

}  // namespace perlo::host
