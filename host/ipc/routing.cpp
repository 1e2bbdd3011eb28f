/*
 * Splits a command key into its route fields and builds the two not-found messages:
 * "plugin:fs|read" yields the set flag, "fs" and "read"; "plugin:fs" yields "fs" with an empty
 * command; a key without "plugin:" is returned whole as the command with the flag clear.
 */
#include "host/ipc/routing.hpp"

namespace perlo::host::ipc {

CommandRoute route_key(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (key.substr(0, prefix.size()) != prefix) return CommandRoute{false, {}, key};
    std::string_view rest = key.substr(prefix.size());
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return CommandRoute{true, rest, {}};
    return CommandRoute{true, rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string plugin_not_found(std::string_view component) {
    return "plugin " + std::string(component) + " not found";
}

}  // namespace perlo::host::ipc
