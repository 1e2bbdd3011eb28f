// HTTPS GET with certificates verified against the system's trust, the whole
// body kept in memory: libcurl on Linux (http.cpp), WinHTTP on Windows
// (host/win32/http.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/result.hpp"

namespace perlo::host::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    std::string user_agent;
    // Extra trust anchors (a PEM file) in place of the system store. Only tests
    // set it; the program always uses the system's certificate store.
    std::optional<std::string> ca_file;
    // Time limits of every request, so that a silent or stalled server cannot
    // hold the caller: the connection (TCP and TLS) must be made within
    // `connect_timeout`; after that, a transfer that moves fewer than
    // `low_speed_bytes` in any span of `low_speed_time` fails. Tests shorten them.
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds low_speed_time{30000};
    uint64_t low_speed_bytes = 1024;
};

struct HttpOutcome {
    // 0 when no response arrived, also when a redirect could not be followed
    // (to another scheme, or too many of them): the request itself failed.
    long status = 0;
    std::string body;
    // The transfer failed: before a response (status 0) or while reading the body.
    std::optional<std::string> error;
};

// GET `url` over https (redirects too must stay on https). A body larger than
// `max_body` bytes is refused, by its announced length before any of it is
// read, otherwise as soon as it grows past the limit.
HttpOutcome http_get(const HttpSettings& settings, const std::string& url, const Headers& headers,
                     uint64_t max_body);

// The scheme of an absolute address, lower-cased, or the URL parser's error text.
Result<std::string> url_scheme(const std::string& url);

// "404 Not Found": the code and its standard reason phrase (the code alone when
// it has none).
std::string status_text(long status);

}  // namespace perlo::host::updater
