// Label patterns: the first line is the pattern, the rest a label.
#include "host/ipc/label_pattern.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host::ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [pattern_text, label] = perlo::fuzz::split_line(perlo::fuzz::as_text(data, size));
    auto pattern = LabelPattern::compile(pattern_text);
    if (!pattern.ok()) return 0;
    const LabelPattern& p = pattern.value();
    bool m = p.matches(label);
    // A pattern without wildcard or escape characters is the label itself.
    if (pattern_text.find_first_of("*?[\\") == std::string_view::npos)
        perlo::fuzz::check(m == (pattern_text == label), "a plain pattern matches exactly its own text");
    perlo::fuzz::check(p.text() == pattern_text, "the pattern keeps its text");
    return 0;
}
