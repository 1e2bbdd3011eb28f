// How a command key that passed the call check is routed, and the refusal
// texts of routing.
#pragma once

#include <string>
#include <string_view>

namespace perlo::host {

// A bare key goes to the application's command handler; a key that begins
// with "plugin:" goes to a component: the text after the prefix is split at
// the first "|" into the component name and the command name (empty when
// there is no "|").
struct CommandRoute {
    bool plugin = false;
    std::string_view component;  // plugin keys only
    std::string_view command;    // the whole key for a bare key
};

CommandRoute route_key(std::string_view key);

// "Command " + name + " not found": for a bare key the key, for a component's
// command the command name.
std::string command_not_found(std::string_view name);

// "plugin " + component + " not found".
std::string plugin_not_found(std::string_view component);

}  // namespace perlo::host
