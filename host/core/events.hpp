// Events to pages: the targets that page listeners name, and the listeners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/json.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

// Event targets of page listeners.
enum class TargetKind { Any, AnyLabel, Window, Webview, WebviewWindow, App };
struct EventTarget {
    TargetKind kind = TargetKind::Any;
    std::string label;
    // Whether an event addressed to `to_label` is handed to a listener with this target.
    bool carries(std::string_view to_label) const;
};
// Reads a target as pages send it: null/absent (any), a label string, or
// {kind: "Any"|"AnyLabel"|"Window"|"Webview"|"WebviewWindow"|"App", label}.
Result<EventTarget> read_event_target(const json& v);

struct Listener {
    uint64_t id;
    std::string event;
    EventTarget target;
};

}  // namespace perlo::host
