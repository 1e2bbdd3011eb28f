// The package reader with its ZIP archives: any bytes give an installer or an
// error, and an unpacked installer is never larger than the archive's
// compressed data can expand to.
#include "host/plugins/updater/package.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(perlo::fuzz::as_text(data, size));
    auto installer = identify_package(bytes);
    if (!installer.ok()) return 0;
    perlo::fuzz::check(installer.value().bytes.size() <= size * 1032, "an unpacked entry fits what deflate can hold");
    return 0;
}
