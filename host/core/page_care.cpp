/*
 * Holds the rules behind a window's page care: a doubling delay capped at a maximum, shared by the
 * run of ended web processes and by the load retries, the mapping of web-view error statuses to
 * failure kinds, and the texts and error-page address built from them. CrashRun counts ends until
 * settled() resets it, and steady() reports a run at most once before that reset.
 */
#include "host/core/page_care.hpp"

#include <algorithm>
#include <cctype>

namespace perlo::host {

namespace {

// Doubles `first` up to `times` times, stopping as soon as `max` is reached so a large count
// cannot overflow; e.g. 1000, 60000, 3 gives 8000, and 6 gives 64000, clamped to 60000.
Millis doubled(Millis first, Millis max, unsigned times) {
    Millis d = first;
    for (unsigned i = 0; i < times && d < max; ++i) d *= 2;
    return std::min(d, max);
}

// Keeps only the unreserved characters and writes every other byte as %XX in upper-case hex, one
// byte at a time, so a space becomes %20 and each byte of a multi-byte UTF-8 character is encoded
// on its own.
void percent_encode(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

}  // namespace

// The count before the increment sets the delay, so the first end waits crash_delay_first.
Millis CrashRun::ended() { return doubled(t_.crash_delay_first, t_.crash_delay_max, count_++); }

unsigned CrashRun::steady() {
    // Reports once the delay just given, for end number count_, has reached the maximum; with the
    // default timings the seventh end (1000 doubled six times, clamped to 60000) reports 7.
    if (reported_ || count_ == 0 || doubled(t_.crash_delay_first, t_.crash_delay_max, count_ - 1) < t_.crash_delay_max)
        return 0;
    reported_ = true;
    return count_;
}

unsigned CrashRun::settled() {
    // A run already reported by steady() gives 0 here, so it is not logged twice.
    unsigned n = reported_ ? 0 : count_;
    count_ = 0;
    reported_ = false;
    return n;
}

// With the default timings the waits are 5000, 10000, 20000, 40000, 80000, 160000 ms and then
// 180000 ms from then on, until reset().
Millis RetrySchedule::next() { return doubled(t_.retry_first, t_.retry_max, tries_++); }

LoadFailure load_failure_of_web_status(int status) {
    switch (status) {
        case 1:   // certificate common name incorrect
        case 2:   // certificate expired
        case 3:   // client certificate contains errors
        case 4:   // certificate revoked
        case 5:   // certificate is invalid
            return LoadFailure::Tls;
        case 6:   // server unreachable
        case 9:   // connection aborted
        case 10:  // connection reset
        case 11:  // disconnected
        case 12:  // cannot connect
            return LoadFailure::Connection;
        case 7:  // timeout
            return LoadFailure::Timeout;
        case 13:  // host name not resolved
            return LoadFailure::Name;
        case 14:  // operation canceled: another navigation took its place
            return LoadFailure::NotNetwork;
        case 8:   // invalid server response
        case 15:  // redirect failed
        case 16:  // unexpected error
        case 0:   // unknown
            return LoadFailure::Other;
        // Any status not listed, including values outside 0 to 16, is taken as the service's own
        // page and not as a network failure.
        default:
            // An answer of the service (authentication asked for, and any
            // status a later runtime adds) is the service's own page.
            return LoadFailure::NotNetwork;
    }
}

std::string_view load_failure_text(LoadFailure f) {
    switch (f) {
        case LoadFailure::Name:
            return "Sunucunun adı çözümlenemedi; ağ bağlantınız olmayabilir.";
        case LoadFailure::Connection:
            return "Sunucuya bağlanılamadı.";
        case LoadFailure::Tls:
            return "Sunucuyla güvenli bağlantı kurulamadı.";
        case LoadFailure::Timeout:
            return "Sunucu zamanında yanıt vermedi.";
        case LoadFailure::Other:
        // Other and NotNetwork fall through to the general text below.
        case LoadFailure::NotNetwork:
            break;
    }
    return "Sayfa ağ hatası nedeniyle yüklenemedi.";
}

std::string failure_page_path(std::string_view address, LoadFailure f) {
    std::string out(kFailurePage);
    out += "?adres=";
    // Both values are encoded, so a "&", "?" or "#" inside the address cannot break the query of
    // the error page.
    percent_encode(out, address);
    out += "&neden=";
    percent_encode(out, load_failure_text(f));
    return out;
}

std::string load_failure_log_text(std::string_view label, std::string_view address, LoadFailure f,
                                  std::string_view detail) {
    std::string out = "sayfa yüklenemedi (";
    out += label;
    out += "): ";
    out += address;
    out += ": ";
    out += load_failure_text(f);
    if (!detail.empty()) {
        out += " (";
        out += detail;
        out += ")";
    }
    return out;
}

std::string crash_run_log_text(std::string_view label, unsigned count) {
    std::string out = "sayfanın web işlemi sona erdi (";
    out += label;
    out += "): ";
    out += std::to_string(count);
    out += " kez; sayfa yeniden yüklendi";
    return out;
}

std::string unresponsive_log_text(std::string_view label, Millis stayed) {
    std::string out = "yanıt vermeyen sayfanın web işlemi sonlandırıldı (";
    out += label;
    out += "): ";
    // Whole seconds, truncated: 45999 ms is written as 45.
    out += std::to_string(stayed.count() / 1000);
    out += " sn yanıt vermedi";
    return out;
}

bool remote_address(std::string_view address) {
    auto starts = [&](std::string_view p) {
        if (address.size() < p.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != p[i]) return false;
        return true;
    };
    return starts("https://") || starts("http://");
}

}  // namespace perlo::host
