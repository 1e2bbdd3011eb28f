// URL patterns of the WHATWG URL Pattern Standard, read from constructor
// strings such as "https://*.example.org/*". Each component is compiled once
// into a small matcher that supports fixed text, "*" wildcards and named
// groups (":name"), with a group's prefix and suffix; regular-expression
// groups and modifiers ("?", "+", "*" after a group) are refused at compile
// time. Matching is component by component against a parsed URL, as the
// standard defines (anchored, case-sensitive after canonicalization).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/result.hpp"
#include "host/core/url.hpp"

namespace perlo::host::ipc {

enum class UrlComponent { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr size_t url_component_count = 8;

class UrlPattern {
public:
    // Parses the constructor string and applies the host's adjustments before
    // compiling: a hostname without a port gets the empty port; an absent or
    // empty search or hash becomes "*"; an absent or empty path, or "/",
    // becomes "*". Components the string leaves out are "*".
    static Result<UrlPattern> compile(std::string_view constructor_string);

    bool matches(const Url& url) const;
    // Parses url first; an address that does not parse matches nothing.
    bool matches(std::string_view url) const;

    // True when both were copied from one compiled pattern (so they match alike).
    bool same_compiled(const UrlPattern& other) const { return compiled_ == other.compiled_; }

    // The pattern text of one component as compiled (after the adjustments).
    const std::string& component(UrlComponent c) const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> c) : compiled_(std::move(c)) {}
    // Immutable once compiled, so copies of a pattern share it.
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace perlo::host::ipc
