// The start-at-login component's page commands and its lookup; the
// registration itself belongs to each backend.
#include "host/core/platform.hpp"

namespace perlo::host {

bool Autostart::handle(Call& c) {
    if (c.name == "enable") {
        auto r = enable();
        r ? c.responder.resolve(nullptr) : c.responder.reject(r.error());
        return true;
    }
    if (c.name == "disable") {
        auto r = disable();
        r ? c.responder.resolve(nullptr) : c.responder.reject(r.error());
        return true;
    }
    if (c.name == "is_enabled") {
        auto r = is_enabled();
        r ? c.responder.resolve(r.value()) : c.responder.reject(r.error());
        return true;
    }
    return false;
}

Autostart* autostart(App& app) { return dynamic_cast<Autostart*>(app.plugin("autostart")); }

}  // namespace perlo::host
