// The start-up scripts of every page, in the order the host injects them: the
// script interface module, then the wrappers "autostart", "notification",
// "opener", "process" and "updater". Built into the program from host/scripts/*.js.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> perlo_init_scripts();

// The channel script: the only script that reaches the host's message channel,
// in a script world of its own (channel.js).
std::vector<std::string> perlo_channel_scripts();
