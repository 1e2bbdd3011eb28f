/*
 * Registers the updater as a host component and builds an Updater from the application's settings,
 * version, arguments and handle.
 */
#include "host/plugins/updater/plugin.hpp"

#include <cstdlib>

namespace perlo::host::updater {

#ifndef _WIN32
// Off Windows the launcher is empty.
InstallerLauncher platform_installer_launcher() { return {}; }
#endif

std::unique_ptr<UpdaterPlugin> make_updater_plugin(UpdaterPluginOptions opts) {
    return std::make_unique<UpdaterPlugin>(std::move(opts));
}

// Checks in order the registered component, an object plugin_config with an `updater` member, that
// member's settings, and the version as semver; the first failure is returned.
Result<Updater> updater_for(App& app) {
    auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin("updater"));
    if (!plugin) return err("the updater component is not registered");
    const json& all = app.context().plugin_config;
    auto member = all.is_object() ? all.find("updater") : all.end();
    if (!all.is_object() || member == all.end()) return err("missing field `updater`");
    auto config = read_config(*member);
    if (!config) return err(config.error());
    auto version = parse_semver(app.context().version);
    if (!version) return err(version.error());

    const UpdaterPluginOptions& opts = plugin->options();
    UpdaterEnvironment env;
    env.current_version = std::move(version.value());
    env.installer_kind = opts.installer_kind;
    const auto& args = app.args();
    // Drops args[0], the program path.
    if (args.size() > 1) env.args.assign(args.begin() + 1, args.end());
    env.before_exit = [handle = app.handle()] { handle->cleanup(); };
    env.launcher = opts.launcher;
    // An unset SYSTEMROOT leaves system_root empty, and msi_command then uses the bare
    // msiexec.exe.
    if (const char* root = std::getenv("SYSTEMROOT")) env.system_root = root;
    env.temp_root = opts.test_temp_root;
    env.http.ca_file = opts.test_ca_file;
    return Updater::build(std::move(config.value()), std::move(env));
}

}  // namespace perlo::host::updater
