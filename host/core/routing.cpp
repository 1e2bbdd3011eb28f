/*
 * Splits a command key into its route and formats the refusal texts. The route's views point into
 * the caller's key, which must outlive the route. Example: "plugin:fs|read" gives component "fs"
 * and command "read"; "plugin:fs" gives component "fs" and an empty command.
 */
#include "host/core/routing.hpp"

#include "host/core/call_check.hpp"

namespace perlo::host {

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

std::string not_allowed_by_acl(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace perlo::host
