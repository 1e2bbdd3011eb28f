// A program that, once told (a line on its standard input), turns start at
// login on or starts itself again, the way the tray does: the tests replace or
// remove its file while it runs and read what it wrote or started.
//   self_path autostart          enable the autostart entry; exit 0 on success
//   self_path restart <file>     start the program again with "again <file>"
//   self_path again <file>       write "again " and the process's name to <file>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"
#include "host/core/system.hpp"

int main(int argc, char** argv) {
    using namespace perlo::host;
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "again" && argc > 2) {
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        std::ofstream(argv[2]) << "again " << name << "\n";
        return 0;
    }
    Context ctx;
    ctx.product_name = "Perlo";
    auto app = std::make_shared<App>(nullptr, ctx, std::vector<std::string>(argv, argv + argc));
    auto autostart = make_autostart({"--tepside"}, "");
    if (auto r = autostart->init(*app); !r) {
        std::fprintf(stderr, "init: %s\n", r.error().c_str());
        return 3;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    if (mode == "autostart") {
        auto r = autostart->enable();
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? 0 : 1;
    }
    if (mode == "restart" && argc > 2) {
        auto r = sys::start_self(argv[0], {"again", argv[2]});
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? 0 : 1;
    }
    return 2;
}
