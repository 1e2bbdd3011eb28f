// The release description reader: any body gives a description or an error,
// and a description gives its package entry or the fallback error.
#include "host/plugins/updater/release.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;
using perlo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = perlo::fuzz::as_text(data, size);
    (void)check_rfc3339(body);
    auto parsed = parse_body(body);
    if (!parsed.ok()) return 0;
    auto release = read_release(parsed.value());
    if (!release.ok()) return 0;
    const Release& r = release.value();
    auto version = parse_semver(r.version.text());
    check(version.ok() && version.value() == r.version, "the release's version text parses to its version");
    check(r.platforms.has_value() != r.direct.has_value(), "a description has platforms or a direct entry");
    if (r.pub_date) check(check_rfc3339(*r.pub_date).ok(), "a kept publication date is RFC 3339");
    for (auto kind : {InstallerKind::Nsis, InstallerKind::Msi, InstallerKind::Unknown}) {
        auto entry = choose_entry(r, kind);
        if (!r.platforms) check(entry.ok(), "without platforms the direct entry serves");
    }
    return 0;
}
