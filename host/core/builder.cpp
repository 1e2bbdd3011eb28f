// The component registry and the builder.
#include "host/core/builder.hpp"

namespace perlo::host {

// Searches every component by name: the built-in ones first, then those added to the builder. The
// first match wins, so a later component with the same name is never found. Returns nullptr when
// no component matches.
Plugin* App::plugin(std::string_view name) {
    for (auto& p : plugins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins();  // builtin.cpp

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler h) {
    handler_ = std::move(h);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

// The states are registered before the handler and the components, so each component's init can
// already read them.
Result<std::shared_ptr<App>> Builder::build(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args) {
    auto app = std::make_shared<App>(std::move(backend), std::move(ctx), std::move(args));
    for (auto& s : states_) s(*app);
    app->invoke_handler_ = std::move(handler_);
    app->setup_ = std::move(setup_);
    for (auto& p : builtin_plugins()) app->plugins_.push_back(std::move(p));
    // Components are initialised in registration order; the first failure fails the build.
    for (auto& p : plugins_) {
        Plugin* raw = p.get();
        app->plugins_.push_back(std::move(p));
        // The raw pointer is taken before the move empties p. A component is already in the app's
        // list when its init runs. After a failure, the later components are never added.
        if (auto r = raw->init(*app); !r) return err(r.error());
    }
    // The backend's prepare runs only once every component's init has succeeded.
    if (auto r = app->backend().prepare(*app); !r) return err(r.error());
    return app;
}

}  // namespace perlo::host
