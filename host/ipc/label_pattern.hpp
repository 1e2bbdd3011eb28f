// Wildcard patterns in the shell's file-name style for window and web-view
// labels (and the URL opener's address patterns): "*" matches any run of
// characters ("/" included), "?" one character, "[...]" one character of a
// class ("[!...]" or "[^...]" negated, ranges such as "a-z"), "\" makes the
// next character literal. Matching is case-sensitive against the whole text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace perlo::host::ipc {

class LabelPattern {
public:
    // Fails on an unclosed bracket class or a trailing backslash.
    static Result<LabelPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    struct Compiled;

private:
    LabelPattern(std::string text, std::shared_ptr<const Compiled> c)
        : text_(std::move(text)), compiled_(std::move(c)) {}
    std::string text_;
    // Immutable once compiled and shared by copies; null when the pattern
    // has no wildcard, which is then compared as plain text.
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace perlo::host::ipc
