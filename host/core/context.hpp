// Configuration the host takes when the application is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/call_check.hpp"
#include "host/core/image.hpp"
#include "host/core/json.hpp"
#include "host/core/window.hpp"

namespace perlo::host {

class App;

struct Context {
    std::string product_name;
    std::string package_name;  // names the start-at-login registration
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::function<std::optional<std::vector<uint8_t>>(std::string_view)> assets;
    std::optional<Image> default_icon;
    std::vector<std::string> init_scripts;  // start-up scripts of every page, in order
    // The check of every page call; without one every call passes it.
    std::shared_ptr<const CallCheck> checker;
    json plugin_config = json::object();
    // The clock that a command's wait for a page to take an event is measured
    // on; empty: the steady clock. Tests move one by hand.
    std::function<std::chrono::steady_clock::time_point()> delivery_clock;
    // Writes an error line to the application's log (what the host does for a
    // page by itself: a failed load, a web process replaced). Any thread.
    std::function<void(App&, std::string_view)> log_error;
};

}  // namespace perlo::host
