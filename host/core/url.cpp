/*
 * Parses URLs into Url parts and writes them back, following the URL Standard's host, path and
 * percent-encoding rules. parse_url strips controls, reads the scheme, then takes one of five
 * forms: file, special with authority, non-special with a "//" authority, absolute path, or opaque
 * path. parse_authority splits off userinfo and port and hands the host to parse_host, which
 * dispatches to parse_ipv6, parse_ipv4 or the domain rules. Paths go through normalize_path, and
 * queries and fragments through percent_encode. Every character-class test reads one flag table
 * built at compile time.
 */
#include "host/core/url.hpp"

#include <array>
#include <vector>

namespace perlo::host {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first; this maps '0'-'9', 'a'-'f' and 'A'-'F' to 0-15.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The sets grow in steps. c0_control holds only bytes outside 0x20-0x7E. query adds space, '"',
// '#', '<' and '>'. special_query adds '\''. path adds '?', '^', '`', '{' and '}'. The final
// return, reached for userinfo, adds the delimiters. fragment branches off with '`' but without
// '#', so '#' is encoded in a query but kept in a fragment, and '/' is encoded only in userinfo.
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
    if (set == EncodeSet::c0_control) return false;
    if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::query) return query;
    if (set == EncodeSet::special_query) return query || c == '\'';
    bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

// Forbidden host code points of the URL Standard (the percent sign is not one).
constexpr bool forbidden_host_slow(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool forbidden_domain_slow(unsigned char c) {
    return forbidden_host_slow(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One byte of flags per character: bit n for EncodeSet n, then the two
// forbidden-host classes.
constexpr uint8_t forbidden_host_bit = 1 << 6;
constexpr uint8_t forbidden_domain_bit = 1 << 7;

// Runs at compile time and gives one byte per character: the bit at each EncodeSet's value, plus
// the two forbidden bits. For '/', only the userinfo bit and both forbidden bits are set.
constexpr std::array<uint8_t, 256> make_flags() {
    std::array<uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t f = 0;
        for (int set = 0; set <= static_cast<int>(EncodeSet::userinfo); ++set)
            if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) f |= uint8_t(1u << set);
        if (forbidden_host_slow(static_cast<unsigned char>(c))) f |= forbidden_host_bit;
        if (forbidden_domain_slow(static_cast<unsigned char>(c))) f |= forbidden_domain_bit;
        t[c] = f;
    }
    return t;
}

constexpr std::array<uint8_t, 256> flags = make_flags();

bool in_set(unsigned char c, EncodeSet set) { return flags[c] & (1u << static_cast<int>(set)); }
bool forbidden_host(unsigned char c) { return flags[c] & forbidden_host_bit; }

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return forbidden_host(c); }

namespace {

bool forbidden_domain(unsigned char c) { return flags[c] & forbidden_domain_bit; }

// A '%' followed by two hex digits becomes that byte, and any other '%' is copied as it stands.
// For example, "a%2Fb" becomes "a/b", and "%zz" stays "%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Splits at every '.', keeping empty labels, and yields at least one part: "a..b." gives "a", "",
// "b", "", and "" gives one empty part. parse_ipv4 relies on the result never being empty.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a special host is read as IPv4: the last label must be all decimal digits, or
// "0x"/"0X" followed only by hex digits. "a.b.12" and "x.0x1F." count as numeric; "a.1b" and a
// lone "." do not.
bool ends_in_number(std::string_view host) {
    // The last label, or the one before a single trailing dot.
    if (!host.empty() && host.back() == '.') {
        if (host.size() == 1) return false;
        host.remove_suffix(1);
    }
    size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!is_hex(c)) return false;
        return true;
    }
    return false;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    // Empty parts are rejected. A lone "0" is decimal because the octal case needs two characters;
    // "010" is 8, "0x10" is 16, and a bare "0x" is 0.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        // The cap keeps the product from overflowing on long inputs. It lies above every limit
        // parse_ipv4 allows, so a capped value is always rejected there.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too large anyway
    }
    return value;
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return err("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return err("invalid IPv4 address");
    uint64_t limit = 1;
    for (size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return err("invalid IPv4 address");
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        uint64_t factor = 1;
        for (size_t k = 0; k < 3 - i; ++k) factor *= 256;
        address += numbers[i] * factor;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out.push_back('.');
    }
    return out;
}

Result<std::string> parse_ipv6(std::string_view s) {
    std::array<uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    const size_t n = s.size();
    auto at = [&](size_t i) { return i < n ? s[i] : '\0'; };
    const Error invalid = err("invalid IPv6 address");
    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8) return invalid;
        // A ':' at the top of the loop is the second colon of "::", because the first was consumed
        // after the previous piece; a second "::" fails.
        if (s[p] == ':') {
            if (compress != -1) return invalid;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Reads at most four hex digits; a fifth leaves p on a hex digit, which the checks below
        // reject.
        while (length < 4 && p < n && is_hex(s[p])) {
            value = value * 16 + hex_value(s[p]);
            ++p;
            ++length;
        }
        // Handles an embedded IPv4 tail. The hex digits just read are re-read as decimal, and four
        // dot-separated parts fill two pieces, which needs piece ≤ 6. Parts with a leading zero,
        // such as "01", and parts above 255 fail.
        if (at(p) == '.') {
            if (length == 0) return invalid;
            p -= length;
            if (piece > 6) return invalid;
            int seen = 0;
            while (p < n) {
                int v4 = -1;
                if (seen > 0) {
                    if (s[p] == '.' && seen < 4) ++p;
                    else return invalid;
                }
                if (!is_digit(at(p))) return invalid;
                while (is_digit(at(p))) {
                    int d = s[p] - '0';
                    if (v4 == -1) v4 = d;
                    else if (v4 == 0) return invalid;
                    else v4 = v4 * 10 + d;
                    if (v4 > 255) return invalid;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return invalid;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (p >= n) return invalid;
        } else if (p < n) {
            return invalid;
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after "::" to the end, leaving zeros in the gap. Example "1::2": 1
    // goes to index 0, compress becomes 2, and 2 goes to index 2; the one swap then moves it to
    // index 7. Without "::", exactly eight pieces are required.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }
    // Serialize: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    // Example: pieces 1,0,0,0,0,0,0,2 give best 1 and the text "[1::2]". A lone zero piece stays
    // "0" because best_len starts at 1.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static const char* digits = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // After the "::", zero pieces are skipped until the first nonzero piece.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece_text;
        unsigned v = address[i];
        // Lower-case hex without leading zeros: 0x00ab becomes "ab", and 0 becomes "0".
        do {
            piece_text.insert(piece_text.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v);
        out += piece_text;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return err("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (unsigned char c : input)
            if (forbidden_host(c)) return err("invalid host");
        std::string out;
        percent_encode(out, input, EncodeSet::c0_control);
        return out;
    }
    if (input.empty()) return err("empty host");
    std::string ascii = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
    for (char& c : ascii) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return err("host is not ASCII");
        if (forbidden_domain(u)) return err("invalid host");
        c = lower(c);
    }
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// Each digit is checked against 65535 as it is added, so long inputs cannot overflow. The scheme's
// default port is dropped: "443" with "https" gives no port, while "8080" stays. Empty text also
// gives no port.
Result<std::optional<uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
    if (text.empty()) return std::optional<uint16_t>{};
    uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return err("invalid port");
        value = value * 10 + (c - '0');
        if (value > 65535) return err("invalid port");
    }
    if (default_port(scheme) == value) return std::optional<uint16_t>{};
    return std::optional<uint16_t>{static_cast<uint16_t>(value)};
}

// Userinfo, host and port of an authority (the text between "//" and the path).
Result<bool> parse_authority(Url& url, std::string_view authority, bool special) {
    // The last '@' splits, so an '@' inside the credentials stays in them and is encoded:
    // "a@b@host" gives the username "a%40b".
    size_t at = authority.rfind('@');
    std::string_view hostport = authority;
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        size_t colon = userinfo.find(':');
        // percent_encode appends, so the text before the first ':' goes onto url.username and the
        // rest onto url.password.
        percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos)
            percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
        hostport = authority.substr(at + 1);
        if (hostport.empty()) return err("missing host");
    }
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside "[...]" belong to an IPv6 literal, so the port colon is the first one outside
    // brackets.
    for (size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') in_brackets = true;
        else if (hostport[i] == ']') in_brackets = false;
        else if (hostport[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = hostport.substr(0, colon);
    // "host:" is allowed, but ":80" has no host. With no colon at all, an empty host goes to
    // parse_host, which rejects it only for special schemes.
    if (colon != std::string_view::npos && host_text.empty()) return err("missing host");
    auto host = parse_host(host_text, special);
    if (!host.ok()) return err(host.error());
    url.host = std::move(host.value());
    if (colon != std::string_view::npos) {
        auto port = parse_port(hostport.substr(colon + 1), url.scheme);
        if (!port.ok()) return err(port.error());
        url.port = port.value();
    }
    return true;
}

bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
    if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
    std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Schemes without a default port, file among them, give nullopt, so parse_port keeps any port that
// was given.
std::optional<uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

// Appends to out, writing each byte of the set as '%' and two upper-case hex digits: a space in a
// query becomes "%20".
void percent_encode(std::string& out, std::string_view s, EncodeSet set) {
    static const char* digits = "0123456789ABCDEF";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (in_set(u, set)) {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
}

std::string normalize_path(std::string_view path, bool backslash_separates) {
    auto is_sep = [&](char c) { return c == '/' || (backslash_separates && c == '\\'); };
    // Most paths need no work: no dot segment is possible without '.' or '%',
    // and nothing needs encoding.
    bool plain = !path.empty() && path[0] == '/';
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (c == '.' || c == '%' || c == '\\' || in_set(u, EncodeSet::path)) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(path);
    // Splits at separators, drops "." segments and lets ".." remove the previous one, never going
    // above the root. A dot segment at the end leaves an empty last segment, so the result ends in
    // '/': "/a/b/../c/." gives "/a/c/". An empty path gives "/", and backslash separators come out
    // as '/'.
    std::vector<std::string> segments;
    size_t p = (!path.empty() && is_sep(path[0])) ? 1 : 0;
    while (true) {
        size_t q = p;
        while (q < path.size() && !is_sep(path[q])) ++q;
        std::string_view segment = path.substr(p, q - p);
        bool last = q >= path.size();
        if (double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            percent_encode(encoded, segment, EncodeSet::path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        p = q + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out.push_back('/');
        out += s;
    }
    return out;
}

std::string port_string(const std::optional<uint16_t>& port) {
    return port ? std::to_string(*port) : std::string();
}

std::string serialize_url(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
        // Without a host, a path that starts with "//" would read back as an authority.
        out += "/.";
    }
    out += url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

Result<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string stripped;
    std::string_view in = raw;
    auto npos = std::string_view::npos;
    // A copy is made only when tabs or newlines occur inside; otherwise in is a view of the
    // caller's text.
    if (raw.find('\t') != npos || raw.find('\n') != npos || raw.find('\r') != npos) {
        stripped.reserve(raw.size());
        for (char c : raw)
            if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
        in = stripped;
    }

    Url url;
    size_t i = 0;
    // The scheme must start with a letter and continue with letters, digits, '+', '-' or '.',
    // ended by ':'. "1http:" and "example.com" both fail here.
    if (in.empty() || !is_alpha(in[0])) return err("invalid URL: missing scheme");
    while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
        ++i;
    if (i >= in.size() || in[i] != ':') return err("invalid URL: missing scheme");
    url.scheme = lowered(in.substr(0, i));
    std::string_view rest = in.substr(i + 1);
    const bool special = is_special_scheme(url.scheme);
    auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };

    // Both lambdas consume from rest what they return; the authority ends at a separator, '?' or
    // '#'.
    auto take_authority = [&]() -> std::string_view {
        size_t end = 0;
        while (end < rest.size() && !is_sep(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
        std::string_view a = rest.substr(0, end);
        rest.remove_prefix(end);
        return a;
    };
    auto take_path = [&]() -> std::string_view {
        size_t end = 0;
        while (end < rest.size() && rest[end] != '?' && rest[end] != '#') ++end;
        std::string_view pth = rest.substr(0, end);
        rest.remove_prefix(end);
        return pth;
    };

    if (url.scheme == "file") {
        size_t slashes = 0;
        while (slashes < 2 && slashes < rest.size() && is_sep(rest[slashes])) ++slashes;
        rest.remove_prefix(slashes);
        url.host = std::string();
        if (slashes == 2) {
            std::string_view host_text = take_authority();
            if (!host_text.empty()) {
                auto host = parse_host(host_text, true);
                if (!host.ok()) return err(host.error());
                url.host = host.value() == "localhost" ? std::string() : host.value();
            }
        }
        url.path = normalize_path(take_path(), true);
    } else if (special) {
        while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
        auto parsed = parse_authority(url, take_authority(), true);
        if (!parsed.ok()) return err(parsed.error());
        url.path = normalize_path(take_path(), true);
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto parsed = parse_authority(url, take_authority(), false);
        if (!parsed.ok()) return err(parsed.error());
        std::string_view pth = take_path();
        if (!pth.empty()) url.path = normalize_path(pth, false);
    } else if (!rest.empty() && rest.front() == '/') {
        url.path = normalize_path(take_path(), false);
    } else {
        url.opaque_path = true;
        percent_encode(url.path, take_path(), EncodeSet::c0_control);
    }

    if (!rest.empty() && rest.front() == '?') {
        rest.remove_prefix(1);
        size_t hash = rest.find('#');
        url.query.emplace();
        // The query runs to the first '#'; special schemes also encode '\''.
        percent_encode(*url.query, rest.substr(0, hash), special ? EncodeSet::special_query : EncodeSet::query);
        rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
    }
    if (!rest.empty() && rest.front() == '#') {
        url.fragment.emplace();
        // The fragment is everything after the first '#', including further '#' characters, which
        // its set leaves unencoded.
        percent_encode(*url.fragment, rest.substr(1), EncodeSet::fragment);
    }
    return url;
}

}  // namespace perlo::host
