// The Unicode tables generated from ICU at build time (tools/harf_tablosu).
#pragma once

#include <cstddef>

namespace perlo::host::win32::text {

struct LowerMapping {
    char32_t code_point;
    unsigned offset, length;  // into lower_pool
};
struct CodeRange {
    char32_t first, last;
};

extern const LowerMapping lower_mappings[];  // sorted by code point
extern const size_t lower_mappings_count;
extern const char32_t lower_pool[];
extern const CodeRange white_space[];
extern const size_t white_space_count;
extern const CodeRange cased[];
extern const size_t cased_count;
extern const CodeRange case_ignorable[];
extern const size_t case_ignorable_count;

}  // namespace perlo::host::win32::text
