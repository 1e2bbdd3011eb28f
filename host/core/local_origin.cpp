/*
 * Parses the built-in pages' base address once and treats an unparsable or hostless one as a fatal
 * invariant failure. holds then compares other addresses against the base's scheme, host and port.
 */
#include "host/core/local_origin.hpp"

#include "host/core/fatal.hpp"

namespace perlo::host {

LocalOrigin::LocalOrigin(std::string_view base) : base_text_(base) {
    auto parsed = parse_url(base);
    if (!parsed.ok()) fatal("the built-in pages' base address \"" + base_text_ + "\" does not parse: " + parsed.error());
    if (!parsed.value().host || parsed.value().host->empty())
        fatal("the built-in pages' base address \"" + base_text_ + "\" has no host");
    base_ = std::move(parsed.value());
}

bool LocalOrigin::holds(const Url& address) const {
    return address.scheme == base_.scheme && address.host == base_.host && address.port == base_.port &&
           address.username.empty() && address.password.empty();
}

bool LocalOrigin::holds(std::string_view address) const {
    auto parsed = parse_url(address);
    return parsed.ok() && holds(parsed.value());
}

std::string LocalOrigin::address_of(std::string_view page_path) const {
    while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
    std::string out = base_text_;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += page_path;
    return out;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto pa = parse_url(a);
    auto pb = parse_url(b);
    if (!pa.ok() || !pb.ok()) return false;
    const Url& x = pa.value();
    const Url& y = pb.value();
    // Hostless addresses have nothing to compare field by field, so the whole text must match.
    if (!x.host || !y.host) return a == b;
    return x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

}  // namespace perlo::host
