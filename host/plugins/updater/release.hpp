// The release description that an update endpoint answers, and the choice of the
// package entry for this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/json.hpp"
#include "host/core/result.hpp"
#include "host/plugins/updater/semver.hpp"

namespace perlo::host::updater {

// How the running program was packaged; decides the installer it expects.
enum class InstallerKind { Nsis, Msi, Unknown };

// The key word of a kind: "nsis", "msi", "unknown".
std::string_view kind_word(InstallerKind kind);

struct PackageEntry {
    std::string url;
    std::string signature;
};

struct Release {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Present when the description has "platforms": key and entry.
    std::optional<std::vector<std::pair<std::string, PackageEntry>>> platforms;
    // The top-level "url" and "signature"; set when "platforms" is absent.
    std::optional<PackageEntry> direct;
};

// Parses a response body as JSON. A body that is no JSON fails with the
// parser's message; a body nested more than 64 levels deep fails with
// "JSON nested deeper than 64 levels" where the parse reaches that depth. A key given twice in any object of the document is recorded
// in `duplicate_key` (the parser itself keeps only the last occurrence).
struct ParsedBody {
    json value;
    std::optional<std::string> duplicate_key;
};
Result<ParsedBody> parse_body(std::string_view body);

// Reads a parsed body as a release description.
Result<Release> read_release(const ParsedBody& body);

// Checks an RFC 3339 date-time ("2024-05-01T10:20:30.5+03:00"); the error is the
// parser's message.
Result<void> check_rfc3339(std::string_view s);

// The platform keys tried for the kind, in order.
std::vector<std::string> platform_keys(InstallerKind kind);

// Chooses the package entry: the first present platform key, or the top-level
// url and signature when the description has no "platforms".
Result<PackageEntry> choose_entry(const Release& release, InstallerKind kind);

}  // namespace perlo::host::updater
