// The start-up scripts of every page, in the order the host injects them: the
// script interface module, then the wrappers "autostart", "notification",
// "opener", "process" and "updater". Built into the program from host/scripts/*.js.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> perlo_init_scripts();
