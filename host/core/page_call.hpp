// Page calls: what a call from a page carries to the command that serves it,
// and the one answer that goes back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/json.hpp"

namespace perlo::host {

struct Payload {
    bool is_bytes = false;
    json value = json::object();
    std::vector<uint8_t> bytes;
};

// Carries exactly one answer back to the calling page, from any thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, std::string json_text)>;
    Responder() = default;
    explicit Responder(Sink sink);
    void resolve(const json& value) const;
    void resolve_raw(std::string json_text) const;  // already-serialised JSON
    void reject(const std::string& error_text) const;
    bool answered() const;

private:
    struct State {
        std::atomic<bool> done{false};
        Sink sink;
    };
    std::shared_ptr<State> s_;
};

class App;

struct Call {
    std::string name;  // bare key, or for a component the command part after "|"
    Payload args;
    std::shared_ptr<App> app_ptr;
    std::string window_label, webview_label;
    Responder responder;
    App& app() const { return *app_ptr; }
};

}  // namespace perlo::host
