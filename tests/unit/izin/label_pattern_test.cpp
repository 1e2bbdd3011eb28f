/*
 * Checks LabelPattern against a table of pattern/text pairs and against a list of patterns that
 * must fail to compile. The table covers exact case-sensitive matching, "*" over any run including
 * "/", "?" over one unit, bracket sets with "!" or "^" negation and ranges, "]" and "-" as set
 * literals, and backslash escapes. Every compiled pattern must also return its source unchanged
 * through text().
 */
#include <gtest/gtest.h>

#include "host/ipc/label_pattern.hpp"

namespace {

using perlo::host::ipc::LabelPattern;

TEST(LabelPattern, Matches) {
    struct Row {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Row rows[] = {
        {"ana", "ana", true},          {"ana", "Ana", false},         {"ana", "anax", false},
        {"ana", "an", false},          {"ana", "", false},            {"", "", true},
        {"*", "", true},               {"*", "her/sey", true},        {"bild*", "bildirim", true},
        {"bild*", "bil", false},       {"*im", "bildirim", true},     {"a*b*c", "aXbYc", true},
        {"a*b*c", "abc", true},        {"a*b*c", "aXbY", false},      {"a*bc", "abcbc", true},
        {"b?ld*", "bildirim", true},   {"?", "", false},              {"?", "\xC3\xA9", true},
        {"??", "\xC3\xA9", false},     {"[ab]na", "bna", true},       {"[ab]na", "cna", false},
        {"[!a]na", "ana", false},      {"[!a]na", "bna", true},       {"[^a]na", "ana", false},
        {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},       {"[]]", "]", true},
        {"[a-]", "-", true},           {"\\*", "*", true},            {"\\*", "x", false},
        {"\\[a]", "[a]", true},        {"https://*", "https://a/b?c", true},
        {"mailto:*", "MAILTO:x", false},
    };
    for (const auto& row : rows) {
        auto p = LabelPattern::compile(row.pattern);
        // ASSERT ends the test at the first pattern that fails to compile and prints its error, so
        // no later row calls value() on a failed result.
        ASSERT_TRUE(p.ok()) << row.pattern << ": " << p.error();
        EXPECT_EQ(p.value().matches(row.text), row.matches) << row.pattern << " vs " << row.text;
        EXPECT_EQ(p.value().text(), row.pattern);
    }
}

TEST(LabelPattern, CompileErrors) {
    // Refused: an unclosed or bare bracket, a negation with no close, a trailing backslash, and a
    // range whose ends are reversed.
    for (const char* pattern : {"[abc", "[", "[!", "abc\\", "[z-a]"})
        EXPECT_FALSE(LabelPattern::compile(pattern).ok()) << pattern;
}

}  // namespace
