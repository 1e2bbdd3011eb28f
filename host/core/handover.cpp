#include "host/core/handover.hpp"

#include "host/core/utf8.hpp"

namespace perlo::host {

std::string handover_text(std::string_view cwd, const std::vector<std::string>& args) {
    // The working folder alone always fits: a real one is far shorter, and
    // one that is not is cut to what a receiver reads.
    std::string s(cwd.substr(0, kHandoverMaxBytes - 2));
    s += '|';
    for (size_t i = 0; i < args.size(); ++i) {
        if (s.size() + (i ? 1 : 0) + args[i].size() + 1 > kHandoverMaxBytes) break;
        if (i) s += '|';
        s += args[i];
    }
    s.push_back('\0');
    return s;
}

std::optional<Handover> read_handover(std::string_view bytes) {
    // The NUL is looked for only where a hand-over may have it.
    std::string_view text = bytes.substr(0, kHandoverMaxBytes);
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos) {
        if (text.size() == kHandoverMaxBytes) return std::nullopt;
    } else {
        text = text.substr(0, nul);
    }
    // Each piece is copied once, straight from the message; only a piece with
    // invalid UTF-8 is rewritten. "|" is never part of a UTF-8 sequence, so
    // splitting first gives the same pieces as decoding first.
    size_t bars = 0;
    for (char c : text) bars += c == '|';
    Handover h;
    h.args.reserve(bars);
    size_t start = 0;
    for (size_t k = 0;; ++k) {
        size_t bar = text.find('|', start);
        std::string_view piece = text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        std::string decoded = valid_utf8(piece) ? std::string(piece) : utf8_lossy(piece);
        if (k == 0) h.cwd = std::move(decoded);
        else h.args.push_back(std::move(decoded));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return h;
}

}  // namespace perlo::host
