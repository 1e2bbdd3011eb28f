// HTTPS GET with certificates verified against the system's trust, the whole
// body kept in memory: libcurl on Linux (http.cpp), WinHTTP on Windows
// (host/win32/http.cpp).
#pragma once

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
};

struct HttpOutcome {
    long status = 0;  // 0 when no response arrived
    std::string body;
    // The transfer failed: before a response (status 0) or while reading the body.
    std::optional<std::string> error;
};

// GET `url` over https (redirects too must stay on https).
HttpOutcome http_get(const HttpSettings& settings, const std::string& url, const Headers& headers);

// The scheme of an absolute address, lower-cased, or the URL parser's error text.
Result<std::string> url_scheme(const std::string& url);

// "404 Not Found": the code and its standard reason phrase (the code alone when
// it has none).
std::string status_text(long status);

}  // namespace perlo::host::updater
