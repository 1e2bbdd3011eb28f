// The hand-over decoder: any bytes give a working directory and arguments that
// are valid UTF-8 and hold no separator, and the pieces written again read back
// as the same hand-over.
#include "host/core/handover.hpp"
#include "host/core/utf8.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host;
using perlo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = perlo::fuzz::as_text(data, size);
    std::optional<Handover> read = read_handover(bytes);
    const size_t nul = bytes.find('\0');
    check(read.has_value() == ((nul == std::string_view::npos ? bytes.size() : nul) < kHandoverMaxBytes),
          "exactly a text that fits with its NUL is read");
    if (!read) return 0;
    Handover& h = *read;
    std::string joined = h.cwd;
    for (const auto& a : h.args) {
        check(valid_utf8(a) && a.find('|') == std::string::npos && a.find('\0') == std::string::npos,
              "an argument is UTF-8 without a separator or NUL");
        joined += "|" + a;
    }
    check(valid_utf8(h.cwd) && h.cwd.find('|') == std::string::npos, "the directory is UTF-8 without a separator");
    check(joined == utf8_lossy(bytes.substr(0, bytes.find('\0'))), "the pieces are the text up to the NUL, split");
    if (!h.args.empty()) {
        std::optional<Handover> again = read_handover(handover_text(h.cwd, h.args));
        check(again && again->cwd == h.cwd && again->args == h.args, "a hand-over written again reads back the same");
    }
    check(utf8_lossy(utf8_lossy(bytes)) == utf8_lossy(bytes), "replacing invalid UTF-8 is stable");
    return 0;
}
