// Page addresses parsed as the WHATWG URL Standard parses an absolute URL:
// scheme and host lower-cased for the special schemes, the scheme's default
// port dropped, dot segments resolved and each component percent-encoded with
// its own set. Used by the call check to read the calling page's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace perlo::host {

struct Url {
    std::string scheme;    // lower-case, without the ':'
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<std::string> host;  // serialized; absent when the URL has none
    std::optional<uint16_t> port;     // absent when none is given or it is the default
    std::string path;                 // serialized ("/a/b", "" or an opaque path)
    bool opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'
};

// ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL (there is no base URL). Fails where the standard's
// parser fails; hosts with non-ASCII characters after percent-decoding are
// refused, as pages reach the host with their hosts already in ASCII form.
Result<Url> parse_url(std::string_view input);

// The URL Standard's serialization of a parsed URL; parsing it again gives the
// same URL.
std::string serialize_url(const Url& url);

// Percent-encode sets of the URL Standard.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends s to out, percent-encoding every byte in the set (upper-case hex).
void percent_encode(std::string& out, std::string_view s, EncodeSet set);

// Serializes a path of segments the way the parser does, resolving "." and
// ".." (also written "%2e"); with backslash_separates the backslash also ends
// a segment (special schemes). The input is the path text starting at its
// first '/' (or empty).
std::string normalize_path(std::string_view path, bool backslash_separates);

// The URL Standard's forbidden host code points (the percent sign is not one).
bool is_forbidden_host_code_point(unsigned char c);

// "" for an absent port, else the decimal number.
std::string port_string(const std::optional<uint16_t>& port);

}  // namespace perlo::host
