// The two Unicode text operations of the workspace address: the same cases
// hold on Linux (ICU) and in the Windows build (tables generated from ICU).
#include <gtest/gtest.h>

#include "host/core/system.hpp"

namespace perlo {
namespace {

TEST(MetinTest, FullLowerCasingGivesTheSameResultsOnEveryPlatform) {
    struct Durum {
        const char* girdi;
        const char* beklenen;
    } durumlar[] = {
        {"HTTPS://ACME.PERLO.EXAMPLE", "https://acme.perlo.example"},
        {"https://\u212Aasa.perlo.example", "https://kasa.perlo.example"},  // Kelvin sign
        {"\u0130stanbul", "i\u0307stanbul"},                                 // capital I with dot: two code points
        {"I\u0131", "i\u0131"},                                              // no Turkish rules in the root locale
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},            // final sigma
        {"\u03A3", "\u03C3"},                                                // sigma alone is not final
        {"\u0391\u03A3 \u0392", "\u03B1\u03C2 \u03B2"},                      // final before a blank
        {"\u0391\u03A3.\u0392", "\u03B1\u03C3.\u03B2"},                      // the full stop is case-ignorable
        {"\u0391\u03A3\u0392", "\u03B1\u03C3\u03B2"},                        // not final inside a word
        {"\u1E9E", "\u00DF"},                                                // capital sharp s
        {"\u01C5", "\u01C6"},                                                // title-case digraph
        {"\u13A0", "\uAB70"},                                                // Cherokee
        {"\U00010400", "\U00010428"},                                        // outside the BMP
        {"a\xFF" "b", "a\uFFFD" "b"},                                        // invalid UTF-8
        {"", ""},
    };
    for (const auto& d : durumlar) EXPECT_EQ(host::sys::lower_full(d.girdi), d.beklenen) << d.girdi;
}

TEST(MetinTest, TrimmingRemovesExactlyTheWhiteSpaceProperty) {
    struct Durum {
        const char* girdi;
        const char* beklenen;
    } durumlar[] = {
        {" \t\r\n x \n", "x"},
        {"\u3000\u00A0\u0085x\u2028\u2029\u202F", "x"},  // ideographic space, NBSP, NEL, separators
        {"\u200Bx\u200B", "\u200Bx\u200B"},              // zero-width space is not white space
        {"\uFEFFx", "\uFEFFx"},                          // nor is the byte-order mark
        {"a b", "a b"},
        {" \xFF x ", "\xFF x"},                          // stops at an invalid sequence
        {"   ", ""},
    };
    for (const auto& d : durumlar) EXPECT_EQ(std::string(host::sys::trim_white_space(d.girdi)), d.beklenen) << d.girdi;
}

}  // namespace
}  // namespace perlo
