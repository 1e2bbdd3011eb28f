// Update packages: what kind of installer a package holds, and the command that
// starts that installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.hpp"

namespace perlo::host::updater {

enum class PackageKind { SetupProgram, Msi };

struct Installer {
    PackageKind kind;
    std::string bytes;  // the installer itself (unpacked when the package was a ZIP archive)
};

// Decides the installer from the package's first bytes: "MZ" is a setup program,
// the compound-file signature an MSI package, a ZIP archive ("PK") is unpacked and
// its first ".exe" or ".msi" file is used. Anything else: "invalid updater binary format".
Result<Installer> identify_package(std::string bytes);

// The installer's mode of interaction.
enum class InstallMode { Passive, BasicUi, Quiet };

// Reads "passive", "basicUi" or "quiet".
Result<InstallMode> parse_install_mode(std::string_view word);

struct InstallCommand {
    std::string program;              // the file the shell opens
    std::vector<std::string> params;  // each one already quoted as needed
    std::string parameters() const;   // params joined by single blanks
};

// One argument in the form the setup program reads back: in double quotes when
// it holds a blank, a tab or "/", with double quotes (and the backslashes before
// them) escaped by backslashes.
std::string quote_setup_argument(std::string_view arg);

// One argument inside the LAUNCHAPPARGS property: one that holds a blank or a
// double quote is enclosed in two double quotes on each side (only the value of a
// name=value argument), its double quotes doubled; the empty argument is four
// double quotes.
std::string quote_msi_argument(std::string_view arg);

// What follows the setup program's "/ARGS": the command line of this run's
// arguments, each UTF-16 unit outside A-Z a-z 0-9 - _ . written as "%" and
// four upper-case hex digits, so that it holds no blank, quote, slash or "=".
std::string escape_setup_word(std::string_view command_line);

// The longest command line, in UTF-16 units without its NUL, that the setup
// program reads whole (its strings hold 1,024 units with the NUL).
inline constexpr size_t kSetupCommandLineMax = 1023;

// The number of UTF-16 units of a UTF-8 text (a four-byte sequence is two).
size_t utf16_units(std::string_view utf8);

// `args` are this run's arguments without the program path.
InstallCommand setup_command(const std::string& installer_path, InstallMode mode,
                             const std::vector<std::string>& args, const std::vector<std::string>& installer_args);

// `system_root` is the value of SYSTEMROOT, none when it is unset.
InstallCommand msi_command(const std::string& package_path, InstallMode mode, const std::vector<std::string>& args,
                           const std::vector<std::string>& installer_args,
                           const std::optional<std::string>& system_root);

}  // namespace perlo::host::updater
