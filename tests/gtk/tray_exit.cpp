// A program with a tray icon whose one menu entry ends the process, the way the
// tray's exit and change-of-workspace entries do: "exit_now" ends it at once
// from inside the menu's bus handler, "exit" ends the event loop.
#include <cstring>

#include "host/core/platform.hpp"

int main(int argc, char** argv) {
    using namespace perlo::host;
    const bool at_once = argc > 1 && std::strcmp(argv[1], "exit_now") == 0;
    BackendOptions opts;
    opts.identifier = "example.tasmiro.deneme";
    Context ctx;
    ctx.identifier = opts.identifier;
    Builder b;
    b.setup([at_once](App& app) -> Result<void> {
        TrayConfig cfg;
        cfg.id = "tepsi";
        cfg.icon = Image{1, 1, {255, 0, 0, 255}};
        cfg.tooltip = "Perlo";
        cfg.menu = {{TrayMenuItem::Kind::Item, "cikis", "Çıkış", true, false}};
        App* a = &app;
        cfg.on_menu = [a, at_once](const std::string&) {
            if (at_once)
                a->exit_now(0);
            else
                a->exit(0);
        };
        auto tray = app.create_tray(cfg);
        if (!tray) return err(tray.error());
        return {};
    });
    auto app = b.build(make_backend(opts), std::move(ctx), std::vector<std::string>(argv, argv + argc));
    if (!app) return 2;
    return run_app(app.value());
}
