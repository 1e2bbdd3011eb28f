// The self-updater: reads its settings, asks the update endpoints for a newer
// release, downloads and verifies the package and hands it to the installer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/json.hpp"
#include "host/core/result.hpp"
#include "host/plugins/updater/http.hpp"
#include "host/plugins/updater/package.hpp"
#include "host/plugins/updater/release.hpp"
#include "host/plugins/updater/semver.hpp"

namespace perlo::host::updater {

// The self-updater's settings (the `updater` member of the component settings).
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file's text
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;  // "windows"."installerArgs"
    Headers headers;                          // extra request headers ("headers")
};

// Reads the settings; an endpoint that does not use https is refused with
// "The configured updater endpoint must use a secure protocol like `https`.".
Result<UpdaterConfig> read_config(const json& settings);

// Starts the installer command through the platform's shell. On success the
// process is expected to end (the function does not return); an error is the
// system's text.
using InstallerLauncher = std::function<Result<void>(const InstallCommand&)>;

// What the running program hands the updater.
struct UpdaterEnvironment {
    SemVer current_version;
    InstallerKind installer_kind = InstallerKind::Nsis;
    std::vector<std::string> args;      // this run's arguments without the program path
    std::function<void()> before_exit;  // the host's exit clean-up
    // Empty where this platform cannot start Windows installers.
    InstallerLauncher launcher;
    std::optional<std::string> system_root;  // SYSTEMROOT, for msiexec
    std::filesystem::path temp_root;         // empty: the system's temporary folder
    HttpSettings http;                       // the user agent is set by the updater
    // The largest release description and package taken, in bytes: a larger
    // answer fails before more of it is read.
    uint64_t max_release_bytes = uint64_t{1} << 20;
    uint64_t max_package_bytes = uint64_t{256} << 20;
};

// The product token the updater sends as its user agent.
std::string user_agent();

// An offered update.
struct Update {
    std::string version;  // canonical, without a leading "v"
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Replaces the address placeholders, plain and percent-encoded.
std::string fill_placeholders(std::string_view url, std::string_view current_version, InstallerKind kind);

class Updater {
public:
    // Fails with "Updater does not have any endpoints set." without endpoints.
    static Result<Updater> build(UpdaterConfig config, UpdaterEnvironment env);

    // No update (none), an update, or the error that ended the check.
    Result<std::optional<Update>> check() const;

    // Downloads the package and verifies its signature; the package stays in memory.
    Result<std::string> download(const Update& update) const;

    // Starts the installer of a verified package. Returns only with an error, or
    // when the platform's launcher returns after starting it.
    Result<void> install(std::string package) const;

    Result<void> download_and_install(const Update& update) const;

    const UpdaterConfig& config() const { return config_; }

private:
    Updater(UpdaterConfig c, UpdaterEnvironment e) : config_(std::move(c)), env_(std::move(e)) {}
    Headers headers_with_accept(const char* accept) const;

    UpdaterConfig config_;
    UpdaterEnvironment env_;
};

// Verifies a downloaded package: signature with the public key, then the signed
// version rule against the announced version.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::string_view data, std::string_view announced_version);

}  // namespace perlo::host::updater
