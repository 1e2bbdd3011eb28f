// What each platform backend provides besides the Backend itself: the backend
// factory, the single-instance component and the start-at-login component.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/app.hpp"

namespace perlo::host {

struct BackendOptions {
    std::string identifier;  // names the data folders and the notification sender
    std::string product_name;
    // Built-in page lookup by key ("/index.html"), served under perlo://localhost/.
    std::function<std::optional<std::vector<uint8_t>>(std::string_view)> assets;
    std::optional<Image> default_icon;
};

std::unique_ptr<Backend> make_backend(const BackendOptions& opts);

// Called on the main thread with a second start's arguments and working directory.
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The single-instance component. In a second start its init hands the arguments
// over to the running instance and ends the process with exit code 0.
std::unique_ptr<Plugin> make_single_instance(SecondInstanceCallback cb);

// The start-at-login component: registration named after the package name,
// starting this executable with `launch_args`.
class Autostart : public Plugin {
public:
    std::string name() const override { return "autostart"; }
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    // Page commands enable, disable and is_enabled run the same operations.
    bool handle(Call& c) override;
};

std::unique_ptr<Autostart> make_autostart(std::vector<std::string> launch_args, std::string app_name);

// The start-at-login component of the application, when registered.
Autostart* autostart(App& app);

}  // namespace perlo::host
