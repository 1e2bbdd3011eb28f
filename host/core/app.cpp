/*
 * Constructs and tears down the application handle, generates the per-run invoke key, and derives
 * the application folders from the backend's base folders and the identifier. Backend errors are
 * returned unchanged.
 */
#include "host/core/app.hpp"

#include <random>

#include "host/core/fatal.hpp"
#include "host/core/system.hpp"

namespace perlo::host {

namespace {

// Gives 16 random bytes as 32 lowercase hex digits. When the system source fails,
// `std::random_device` fills the buffer instead.
std::string random_key() {
    unsigned char buf[16];
    bool ok = sys::random_bytes(buf, sizeof buf);
    if (!ok) {
        std::random_device rd;
        for (auto& b : buf) b = static_cast<unsigned char>(rd());
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : buf) {
        // High nibble first: byte 0xA7 yields "a" then "7".
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 0xF]);
    }
    return s;
}

}  // namespace

App::App(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args)
    : backend_(std::move(backend)), ctx_(std::move(ctx)), args_(std::move(args)), invoke_key_(random_key()) {}

App::~App() {
    // A window's record and its native window refer to each other through the
    // window's host link; releasing the native windows lets both go.
    for (auto& [label, rec] : windows_) rec->native.reset();
}

void App::missing_state(const char* name) { fatal(std::string("managed state not registered: ") + name); }

Result<void> App::notify(const std::string& title, const std::string& body) { return backend_->notify(title, body); }

// Yields "<config home>/<identifier>"; a failed base lookup is returned as it came.
Result<std::string> App::config_dir() {
    auto base = backend_->config_home();
    if (!base) return base;
    return base.value() + "/" + ctx_.identifier;
}

Result<std::string> App::local_data_dir() {
    auto base = backend_->data_home();
    if (!base) return base;
    return base.value() + "/" + ctx_.identifier;
}

// Built on `local_data_dir`, giving "<data home>/<identifier>/logs".
Result<std::string> App::log_dir() {
    auto d = local_data_dir();
    if (!d) return d;
    return d.value() + "/logs";
}

}  // namespace perlo::host
