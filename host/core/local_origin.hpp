// The origin under which a backend serves the built-in pages. Each backend
// defines its own base address once and hands the same value to its page
// server and to the call check, so what counts as local is exactly what is
// served: the base address's scheme, host and port, without a user name or
// password. Nothing else is local (no other port, scheme or host alias).
#pragma once

#include <string>
#include <string_view>

#include "host/core/url.hpp"

namespace perlo::host {

class LocalOrigin {
public:
    // `base` is the address of the built-in pages' root, e.g. "perlo://localhost/".
    // It must parse and have a host (internal invariant).
    explicit LocalOrigin(std::string_view base);

    const std::string& base() const { return base_text_; }
    // The scheme of the base address (lower-case), e.g. "perlo".
    const std::string& scheme() const { return base_.scheme; }

    // Whether the address lies on the origin.
    bool holds(const Url& address) const;
    bool holds(std::string_view address) const;

    // The address of a built-in page path ("index.html", "/bildirim.html") on the origin.
    std::string address_of(std::string_view page_path) const;

private:
    std::string base_text_;
    Url base_;
};

// Whether two addresses have the same origin: both parse, both have a host,
// and scheme, host and port are equal. Addresses without a host (about:,
// data:) are of the same origin only when they are the same text.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace perlo::host
