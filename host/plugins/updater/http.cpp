/*
 * Performs HTTPS GET requests through libcurl's easy interface and keeps the whole body in memory.
 * http_get makes sure libcurl's global state is set up once, then builds a request limited to
 * https, redirects included, with peer and host checks and no proxy. It shares one Transfer record
 * between two callbacks: append_body collects the body and stops it at max_body bytes, and
 * check_speed ends a transfer that moves too little once connected. After the transfer, the flags
 * those callbacks set choose the error text. url_scheme uses libcurl's URL parser only to read an
 * address's scheme.
 */
#include "host/plugins/updater/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <mutex>

#include "host/core/fatal.hpp"

namespace perlo::host::updater {

namespace {

// call_once runs curl_global_init a single time however many threads call http_get; if it fails,
// the process stops through fatal.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl could not be initialised");
    });
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share.
struct Transfer {
    CURL* handle = nullptr;
    const HttpSettings* settings = nullptr;
    std::string* body = nullptr;
    uint64_t max_body = 0;
    // Set on the first body chunk, so the announced length is checked only once.
    bool checked_length = false;
    // too_large and stalled record why a callback stopped the transfer, because libcurl itself
    // reports only a generic write or abort error.
    bool too_large = false;
    bool stalled = false;
    // The current span of the low-speed check: when it began and the bytes moved by then.
    std::optional<Clock::time_point> span_start;
    curl_off_t span_bytes = 0;
};

// Returning 0 instead of n makes libcurl abort the transfer with a write error. An announced
// length of -1 (unknown) or 0 skips the first check. For example, with max_body 100, a body of 90
// bytes and a chunk of 20: 110 > 100, so the transfer stops.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->checked_length) {
        t->checked_length = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<uint64_t>(announced) > t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    if (t->body->size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->body->append(data, n);
    return n;
}

// Called now and then during the transfer (about once a second when nothing
// moves): ends a transfer that has become too slow once its connection stands.
int check_speed(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    curl_off_t connected = 0;
    // A connect time of 0 means the TLS handshake is not done yet; connect_timeout covers that
    // phase, so no span starts before it.
    if (curl_easy_getinfo(t->handle, CURLINFO_APPCONNECT_TIME_T, &connected) != CURLE_OK || connected <= 0) return 0;
    const Clock::time_point now = Clock::now();
    const curl_off_t moved = dlnow + ulnow;
    if (!t->span_start) {
        t->span_start = now;
        t->span_bytes = moved;
        return 0;
    }
    // Until low_speed_time has passed, nothing is decided. After that, the bytes moved since the
    // span began are compared with the limit. With the defaults of 30 s and 1024 bytes, 500 bytes
    // in 30 s returns 1, and libcurl aborts the transfer. Enough bytes start a new span instead.
    if (now - *t->span_start < t->settings->low_speed_time) return 0;
    if (static_cast<uint64_t>(moved - t->span_bytes) < t->settings->low_speed_bytes) {
        t->stalled = true;
        return 1;
    }
    t->span_start = now;
    t->span_bytes = moved;
    return 0;
}

// For example, 30000 ms gives "30 s" and 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpOutcome http_get(const HttpSettings& settings, const std::string& url, const Headers& headers,
                     uint64_t max_body) {
    ensure_curl();
    HttpOutcome out;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        out.error = "could not create an HTTP request";
        return out;
    }
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : headers) {
        std::string line = name + ": " + value;
        // curl_slist_append returns the list's head, which is the same pointer once the list is
        // non-empty, or null on failure with the old list left intact and still owned. release()
        // comes before reset() because resetting to the same pointer would free the live list.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) {
            out.error = "could not create an HTTP request";
            return out;
        }
        list.release();
        list.reset(next);
    }
    // Zeroed so that errbuf[0] shows whether libcurl wrote a message; it must outlive
    // curl_easy_perform.
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // No proxy: the updater talks to its endpoints directly, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which matters when other threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    Transfer t;
    t.handle = h;
    t.settings = &settings;
    t.body = &out.body;
    t.max_body = max_body;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // Progress must be enabled, or libcurl never calls check_speed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_speed);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status is read even after a failure; it stays 0 when no response arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        // Precedence: a stall, then an oversized body, then a timeout with no response (reported
        // as a missed connection), and otherwise libcurl's own text.
        if (t.stalled)
            detail = "the transfer stalled: fewer than " + std::to_string(settings.low_speed_bytes) + " bytes in " +
                     duration_text(settings.low_speed_time);
        else if (t.too_large)
            detail = "the response is larger than the limit of " + std::to_string(max_body) + " bytes";
        else if (rc == CURLE_OPERATION_TIMEDOUT && status == 0)
            detail = "no connection within " + duration_text(settings.connect_timeout) + " (" + detail + ")";
        // A transfer that ended with a redirect's status failed on its way to
        // the answer (a redirect that could not be followed, or a later hop that
        // stalled): a failed request, not an answer with the redirect's status.
        if (status >= 300 && status <= 399) status = 0;
        out.status = status;
        // For example, a 200 response whose body exceeds the limit gives "reading the response of
        // <url> failed: the response is larger than the limit of N bytes".
        out.error = (status == 0 ? "request to " : "reading the response of ") + url + " failed: " + detail;
    }
    return out;
}

Result<std::string> url_scheme(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h) return err("out of memory while parsing an address");
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so the caller can see a non-https scheme. If
    // no scheme can be read, the result is an empty string, not an error.
    CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return err(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::string();
    std::string out(scheme);
    curl_free(scheme);
    return out;
}

}  // namespace perlo::host::updater
