// The self-updater as a host component named "updater". Pages do not drive it:
// the application runs its own update routine, so every page command of the
// component is answered "Command {} not found".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/core/app.hpp"
#include "host/plugins/updater/updater.hpp"

namespace perlo::host::updater {

// The platform's installer start: on Windows the shell opens the command with
// the verb "open", no working folder and SW_SHOW, and a start (a result above
// 32) ends the process at once with exit code 0; a result of 32 or less fails
// with the system's text for the last error. Empty where installers cannot run.
InstallerLauncher platform_installer_launcher();

struct UpdaterPluginOptions {
    // How this build was packaged (the setup-program build says Nsis).
    InstallerKind installer_kind = InstallerKind::Nsis;
    // The platform's way of starting an installer; empty where there is none.
    InstallerLauncher launcher = platform_installer_launcher();
    // For tests only: extra trust anchors and the folder for installers. The
    // program leaves both unset (system certificate store, system temporary folder).
    std::optional<std::string> test_ca_file;
    std::filesystem::path test_temp_root;
};

class UpdaterPlugin : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterPluginOptions opts) : opts_(std::move(opts)) {}
    std::string name() const override { return "updater"; }
    bool handle(Call&) override { return false; }
    const UpdaterPluginOptions& options() const { return opts_; }

private:
    UpdaterPluginOptions opts_;
};

std::unique_ptr<UpdaterPlugin> make_updater_plugin(UpdaterPluginOptions opts = {});

// Builds a fresh updater from the application's settings: the `updater` member
// of the component settings, the running version, this run's arguments and the
// host's exit clean-up.
Result<Updater> updater_for(App& app);

}  // namespace perlo::host::updater
