// The platform-neutral components: desktop notifications, process exit and
// restart, and the URL opener.
#pragma once

#include <memory>

#include "host/core/app.hpp"

namespace perlo::host {

std::unique_ptr<Plugin> make_notification_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace perlo::host
