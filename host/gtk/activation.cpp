// The activation context of window raises (see gtk_internal.hpp).
#include <cstdlib>
#include <optional>

#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

namespace {

// Main thread only, like every window request that reads it.
std::optional<Activation> g_current;
// Set by remember_launch_activation; an unset or unusable variable leaves its field empty.
Activation g_launch;

std::string env_token(const char* name) {
    const char* v = std::getenv(name);
    std::string t = v ? v : "";
    return usable_token(t) ? t : std::string();
}

}  // namespace

// Scopes nest: each keeps the activation it replaced and puts it back when destroyed, so an inner
// scope's end restores the outer one.
ActivationScope::ActivationScope(Activation a) : saved_(std::move(g_current)) { g_current = std::move(a); }

ActivationScope::~ActivationScope() { g_current = std::move(saved_); }

void remember_launch_activation() {
    g_launch.startup_id = env_token("DESKTOP_STARTUP_ID");
    g_launch.wayland_token = env_token("XDG_ACTIVATION_TOKEN");
}

const Activation& launch_activation() { return g_launch; }

const Activation* current_activation() { return g_current ? &*g_current : nullptr; }

// Prefers the token of the session kind in use and falls back to the other; with both empty the
// result is empty.
std::string activation_token(const Activation& a, bool x11) {
    const std::string& first = x11 ? a.startup_id : a.wayland_token;
    const std::string& second = x11 ? a.wayland_token : a.startup_id;
    return first.empty() ? second : first;
}

// Reads the digits after the last "_TIME": "x_TIME1234" gives 1234, while no marker, a non-digit
// start, trailing characters or a value above UINT32_MAX give 0.
uint32_t startup_id_time(const std::string& startup_id) {
    size_t at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return 0;
    const char* digits = startup_id.c_str() + at + 5;
    if (*digits < '0' || *digits > '9') return 0;
    char* end = nullptr;
    unsigned long long t = std::strtoull(digits, &end, 10);
    if (*end != '\0' || t > UINT32_MAX) return 0;
    return static_cast<uint32_t>(t);
}

// Accepts 1 to 255 printable ASCII characters other than space and '|'.
bool usable_token(const std::string& token) {
    if (token.empty() || token.size() > 255) return false;
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7e || c == '|') return false;
    return true;
}

}  // namespace perlo::host::gtk
