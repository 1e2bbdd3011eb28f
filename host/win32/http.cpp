// HTTPS GET through WinHTTP: certificates are checked against the system's
// certificate store, redirects stay on https, no proxy is used.
#include "host/plugins/updater/http.hpp"

#include <cwchar>
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "host/core/url.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host::updater {

namespace {

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET v) : h(v) {}
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

std::string last_error_text() { return win32::system_message(GetLastError(), L"winhttp.dll"); }

}  // namespace

// A failed step returns a copy of `out` with `error` set, so every early return below hands back
// the fields filled in up to that point.
HttpOutcome http_get(const HttpSettings& settings, const std::string& url, const Headers& headers,
                     uint64_t max_body) {
    HttpOutcome out;
    auto fail = [&](const std::string& detail) {
        out.error = (out.status == 0 ? "request to " : "reading the response of ") + url + " failed: " + detail;
        return out;
    };
    // Other trust anchors than the system's are a test feature of the Linux build.
    if (settings.ca_file) return fail("extra trust anchors are not supported on Windows");
    auto parsed = parse_url(url);
    if (!parsed) return fail(parsed.error());
    if (parsed->scheme != "https") return fail("only https addresses are allowed");

    std::wstring wurl = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A non-zero length with a null pointer makes WinHttpCrackUrl point into `wurl` instead of
    // copying, so host and path are copied out below while `wurl` is still alive.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return fail(last_error_text());
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    InternetHandle session(WinHttpOpen(win32::widen(settings.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) return fail(last_error_text());
    // TLS 1.2 is always allowed; TLS 1.3 is added only where the SDK headers define its flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    DWORD redirects = 10;
    WinHttpSetOption(session.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // A silent or stalled server cannot hold the caller: the connection must
    // stand within the connect limit, and each wait for more of the answer ends
    // after the low-speed span.
    const int connect_ms = static_cast<int>(settings.connect_timeout.count());
    const int idle_ms = static_cast<int>(settings.low_speed_time.count());
    WinHttpSetTimeouts(session.h, connect_ms, connect_ms, idle_ms, idle_ms);

    // nPort comes from WinHttpCrackUrl, so an https address without a port uses 443.
    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return fail(last_error_text());
    InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request.h) return fail(last_error_text());
    std::wstring header_block;
    // Each header becomes one "Name: value\r\n" line, so {"Accept", "text/plain"} adds "Accept:
    // text/plain\r\n".
    for (const auto& [name, value] : headers) header_block += win32::widen(name + ": " + value + "\r\n");
    // A length of -1 tells WinHTTP that the header block ends at its NUL.
    if (!WinHttpSendRequest(request.h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                            header_block.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return fail(last_error_text());
    if (!WinHttpReceiveResponse(request.h, nullptr)) return fail(last_error_text());
    DWORD status = 0, size = sizeof status;
    // The status code is asked for as a number, so it arrives as a DWORD instead of text.
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(last_error_text());
    // A redirect that was not followed (to http, or one too many) leaves its
    // own status: the request itself failed.
    if (status >= 300 && status < 400) return fail("a redirect could not be followed (" + status_text(status) + ")");
    out.status = static_cast<long>(status);
    // Built once because both the Content-Length check and the read loop report it.
    const std::string too_large = "the response is larger than the limit of " + std::to_string(max_body) + " bytes";
    wchar_t length_text[32] = {};
    // The size is in bytes, so 64 for 32 wide characters. Without a Content-Length header the
    // query fails, the check is skipped, and only the read loop limits the body.
    DWORD length_size = sizeof length_text;
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                            &length_size, WINHTTP_NO_HEADER_INDEX) &&
        std::wcstoull(length_text, nullptr, 10) > max_body)
        return fail(too_large);
    // With max_body 1000, a declared "2048" fails before any reading. A body without a declared
    // length fails as soon as the next chunk would pass 1000, for example 900 bytes held plus 200
    // available.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.h, &available)) return fail(last_error_text());
        // Zero bytes available marks the end of the body.
        if (available == 0) break;
        if (out.body.size() + available > max_body) return fail(too_large);
        size_t at = out.body.size();
        // The buffer grows by what is announced and is cut back to what WinHttpReadData actually
        // delivered.
        out.body.resize(at + available);
        DWORD got = 0;
        if (!WinHttpReadData(request.h, out.body.data() + at, available, &got)) return fail(last_error_text());
        out.body.resize(at + got);
    }
    return out;
}

// Only the scheme of the parsed address is returned; a parse error is passed on unchanged.
Result<std::string> url_scheme(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return err(parsed.error());
    return parsed->scheme;
}

}  // namespace perlo::host::updater
