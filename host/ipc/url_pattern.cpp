#include "host/ipc/url_pattern.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace perlo::host::ipc {

namespace {

// ---------------------------------------------------------------- tokenizer

enum class Tok { open, close, regexp, name, chr, escaped, other_modifier, asterisk, end, invalid };

struct Token {
    Tok type;
    size_t index;  // position of the token's first byte in the input
    std::string value;
};

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }
bool name_part(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The standard's tokenizer; strict makes every tokenizing error a failure,
// lenient turns it into an "invalid" token.
Result<std::vector<Token>> tokenize(std::string_view in, bool strict) {
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = in.size();
    // add records the token at the current position i before moving i to next, so each token's
    // index is where its source text starts even when its value starts later, as an escape's value
    // is the byte after the backslash.
    auto add = [&](Tok t, size_t next, size_t vpos, size_t vlen) {
        tokens.push_back(Token{t, i, std::string(in.substr(vpos, vlen))});
        i = next;
    };
    // In strict mode false makes the caller return an error; in lenient mode the bytes from vpos
    // to next become one invalid token and scanning resumes at next.
    auto fail = [&](size_t next, size_t vpos) -> bool {
        if (strict) return false;
        add(Tok::invalid, next, vpos, next - vpos);
        return true;
    };
    while (i < n) {
        char c = in[i];
        if (c == '*') { add(Tok::asterisk, i + 1, i, 1); continue; }
        if (c == '+' || c == '?') { add(Tok::other_modifier, i + 1, i, 1); continue; }
        if (c == '\\') {
            if (i == n - 1) {
                if (!fail(i + 1, i)) return err("invalid pattern: trailing backslash");
                continue;
            }
            add(Tok::escaped, i + 2, i + 1, 1);
            continue;
        }
        if (c == '{') { add(Tok::open, i + 1, i, 1); continue; }
        if (c == '}') { add(Tok::close, i + 1, i, 1); continue; }
        if (c == ':') {
            size_t start = i + 1, pos = start;
            while (pos < n && (pos == start ? name_start(in[pos]) : name_part(in[pos]))) ++pos;
            if (pos <= start) {
                if (!fail(start, i)) return err("invalid pattern: missing group name");
                continue;
            }
            add(Tok::name, pos, start, pos - start);
            continue;
        }
        // A regular expression group runs to its matching ')', counting nesting; it is refused
        // when empty or unclosed, when it holds a non-ASCII byte, starts with '?', has a backslash
        // with no ASCII byte after it, or opens a nested group not followed by '?'. "(\d+)" gives
        // value "\d+".
        if (c == '(') {
            int depth = 1;
            size_t start = i + 1, pos = start;
            bool error = false;
            while (pos < n) {
                char d = in[pos];
                if (!is_ascii(d) || (pos == start && d == '?')) { error = true; break; }
                if (d == '\\') {
                    if (pos == n - 1 || !is_ascii(in[pos + 1])) { error = true; break; }
                    pos += 2;
                    continue;
                }
                if (d == ')') {
                    if (--depth == 0) { ++pos; break; }
                } else if (d == '(') {
                    ++depth;
                    if (pos == n - 1 || in[pos + 1] != '?') { error = true; break; }
                }
                ++pos;
            }
            if (error || depth != 0 || pos - start - 1 == 0) {
                // When lenient, only the '(' becomes an invalid token and the bytes after it are
                // tokenized again one by one.
                if (!fail(start, i)) return err("invalid pattern: bad regular expression group");
                continue;
            }
            add(Tok::regexp, pos, start, pos - start - 1);
            continue;
        }
        // Every other byte, each byte of a multi-byte character included, is its own character
        // token.
        add(Tok::chr, i + 1, i, 1);
    }
    // The end token sits at the input's length, so a component string can be cut up to it.
    tokens.push_back(Token{Tok::end, i, {}});
    return tokens;
}

// ------------------------------------------------------------ pattern parts

enum class PartType { fixed, regexp, segment, full };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name, prefix, suffix;
};

// delimiter is the character a segment group stops at; prefix is the text that, written just
// before a group, becomes that group's prefix.
struct Options {
    std::string delimiter;  // "" or one ASCII character
    std::string prefix;
};

const Options default_options{"", ""};
const Options hostname_options{".", ""};
// Pathnames stop segments at '/' and take a '/' before a group as its prefix; hostnames stop at
// '.'; the other components have no delimiter, so a segment there takes any character.
const Options pathname_options{"/", "/"};

using Encoder = Result<std::string> (*)(std::string_view);

std::string escape_regexp(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The expression a group without its own gets; for pathnames it is "[^\/]+?". A group whose
// expression equals it, or ".*", is stored as a segment or full wildcard rather than a regexp
// part.
std::string segment_regexp(const Options& o) { return "[^" + escape_regexp(o.delimiter) + "]+?"; }

// Turns component tokens into parts: fixed text, merged across adjacent characters and encoded by
// the callback, and groups with prefix, name, expression, suffix and modifier. Unnamed groups get
// the names "0", "1", ... in order.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_(segment_regexp(options)) {}

    Result<std::vector<Part>> parse() {
        while (index_ < tokens_.size()) {
            const Token* char_token = take(Tok::chr);
            const Token* name_token = take(Tok::name);
            const Token* rw_token = take_regexp_or_wildcard(name_token);
            if (name_token || rw_token) {
                std::string prefix = char_token ? char_token->value : "";
                // A character just before a group is the group's prefix only when it equals the
                // options' prefix: in pathname "/:id" the '/' becomes the prefix of segment "id",
                // while in "x:id" the 'x' joins the pending fixed text.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r.ok()) return err(r.error());
                const Token* modifier = take_modifier();
                if (auto r = add_part(prefix, name_token, rw_token, "", modifier); !r.ok()) return err(r.error());
                continue;
            }
            // A character taken above that no group followed, or an escaped character, is fixed
            // text.
            const Token* fixed = char_token ? char_token : take(Tok::escaped);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (take(Tok::open)) {
                std::string prefix = consume_text();
                name_token = take(Tok::name);
                rw_token = take_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (!take(Tok::close)) return err("invalid pattern: unclosed group");
                const Token* modifier = take_modifier();
                if (auto r = add_part(prefix, name_token, rw_token, suffix, modifier); !r.ok()) return err(r.error());
                continue;
            }
            if (auto r = flush_pending(); !r.ok()) return err(r.error());
            // Anything else here, such as a stray "}" or a "+" with no group before it, ends the
            // parse with an error.
            if (!take(Tok::end)) return err("invalid pattern: unexpected token");
        }
        return std::move(parts_);
    }

private:
    const Token* take(Tok t) {
        if (index_ >= tokens_.size() || tokens_[index_].type != t) return nullptr;
        return &tokens_[index_++];
    }
    const Token* take_modifier() {
        const Token* t = take(Tok::other_modifier);
        return t ? t : take(Tok::asterisk);
    }
    // After a name, a "*" is left for take_modifier, so ":id*" is segment "id" with modifier
    // zero_or_more; on its own, "*" is a full wildcard.
    const Token* take_regexp_or_wildcard(const Token* name_token) {
        const Token* t = take(Tok::regexp);
        if (!name_token && !t) t = take(Tok::asterisk);
        return t;
    }
    std::string consume_text() {
        std::string out;
        while (true) {
            const Token* t = take(Tok::chr);
            if (!t) t = take(Tok::escaped);
            if (!t) return out;
            out += t->value;
        }
    }
    // An encoding failure, such as a non-digit in a port, is returned to parse's caller.
    Result<bool> flush_pending() {
        if (pending_.empty()) return true;
        auto encoded = encode_(pending_);
        if (!encoded.ok()) return err(encoded.error());
        pending_.clear();
        parts_.push_back(Part{PartType::fixed, std::move(encoded.value()), Modifier::none, "", "", ""});
        return true;
    }
    Result<bool> add_part(const std::string& prefix, const Token* name_token, const Token* rw_token,
                          const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::optional;
            else if (modifier_token->value == "*") modifier = Modifier::zero_or_more;
            else if (modifier_token->value == "+") modifier = Modifier::one_or_more;
        }
        // Text with no group and no modifier, such as "{abc}", merges with the pending fixed text.
        if (!name_token && !rw_token && modifier == Modifier::none) {
            pending_ += prefix;
            return true;
        }
        if (auto r = flush_pending(); !r.ok()) return r;
        // Text with a modifier, as in "{abc}?", becomes one fixed part carrying that modifier;
        // "{}?" adds nothing.
        if (!name_token && !rw_token) {
            if (prefix.empty()) return true;
            auto encoded = encode_(prefix);
            if (!encoded.ok()) return err(encoded.error());
            parts_.push_back(Part{PartType::fixed, std::move(encoded.value()), modifier, "", "", ""});
            return true;
        }
        std::string regexp_value;
        if (!rw_token) regexp_value = segment_;
        else if (rw_token->type == Tok::asterisk) regexp_value = ".*";
        else regexp_value = rw_token->value;
        PartType type = PartType::regexp;
        if (regexp_value == segment_) {
            type = PartType::segment;
            regexp_value.clear();
        } else if (regexp_value == ".*") {
            type = PartType::full;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) name = name_token->value;
        else name = std::to_string(next_numeric_name_++);
        // Two groups with the same name, as in "/:a/:a", are refused.
        for (const auto& p : parts_)
            if (p.name == name) return err("invalid pattern: duplicate group name " + name);
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix.ok()) return err(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix.ok()) return err(encoded_suffix.error());
        parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
        return true;
    }

    std::vector<Token> tokens_;
    Options options_;
    Encoder encode_;
    std::string segment_;
    std::vector<Part> parts_;
    std::string pending_;
    size_t index_ = 0;
    int next_numeric_name_ = 0;
};

// ---------------------------------------------------------------- matchers

// A compiled component: a sequence of fixed texts, segment wildcards (one or
// more characters other than the delimiter) and full wildcards (anything),
// matched against the whole component text.
//
// The sequence is kept as a list of single-character steps, and matching runs
// all the ways through it at once (one bit per step, updated once per
// character of the text), so it takes at most time proportional to the text's
// length times the pattern's, whatever the number of wildcards.
class ComponentMatcher {
public:
    // Each fixed byte becomes one literal step; a segment becomes a segment_char step followed by
    // a segment_run, so it needs at least one non-delimiter character; a full wildcard becomes one
    // any_run step. Any part with a modifier or its own expression refuses the whole pattern.
    static Result<ComponentMatcher> from_parts(const std::vector<Part>& parts, const Options& options) {
        ComponentMatcher m;
        m.delimiter_ = options.delimiter.empty() ? '\0' : options.delimiter[0];
        m.has_delimiter_ = !options.delimiter.empty();
        for (const auto& p : parts) {
            if (p.modifier != Modifier::none)
                return err("unsupported pattern syntax: modifiers are not supported");
            if (p.type == PartType::regexp)
                return err("unsupported pattern syntax: regular expression groups are not supported");
            if (p.type == PartType::fixed) {
                m.add_text(p.value);
                continue;
            }
            m.add_text(p.prefix);
            if (p.type == PartType::full) {
                m.steps_.push_back(Step{Step::any_run, '\0'});
            } else {
                m.steps_.push_back(Step{Step::segment_char, '\0'});
                m.steps_.push_back(Step{Step::segment_run, '\0'});
            }
            m.add_text(p.suffix);
        }
        // The common shapes get a direct test: fixed text alone, or fixed text
        // around a single full wildcard.
        size_t runs = 0, others = 0, run_at = 0;
        for (size_t i = 0; i < m.steps_.size(); ++i) {
            if (m.steps_[i].kind == Step::any_run) ++runs, run_at = i;
            else if (m.steps_[i].kind != Step::literal) ++others;
        }
        m.plain_ = runs == 0 && others == 0;
        // Hostname "*.example.com" gives an any_run step then 12 literals, so prefix_ is empty and
        // suffix_ is ".example.com".
        if (runs == 1 && others == 0) {
            m.one_run_ = true;
            for (size_t i = 0; i < m.steps_.size(); ++i)
                if (i != run_at) (i < run_at ? m.prefix_ : m.suffix_).push_back(m.steps_[i].c);
        }
        return m;
    }

    bool matches(std::string_view s) const {
        if (plain_) {
            if (s.size() != steps_.size()) return false;
            for (size_t i = 0; i < s.size(); ++i)
                if (s[i] != steps_[i].c) return false;
            return true;
        }
        if (one_run_)
            return s.size() >= prefix_.size() + suffix_.size() && s.starts_with(prefix_) && s.ends_with(suffix_);
        // One bit per step: bit i is set when the text read so far can be
        // matched by the first i steps. Only the set bits are visited.
        const size_t n = steps_.size();
        // Bit n, one past the last step, is the accepting state, hence n + 1 bits.
        const size_t words = (n + 1 + 63) / 64;
        std::array<uint64_t, 8> small_live{}, small_next{};  // patterns of up to 511 steps need no allocation
        std::vector<uint64_t> big_live, big_next;
        uint64_t* live = small_live.data();
        uint64_t* next = small_next.data();
        if (words > small_live.size()) {
            big_live.assign(words, 0);
            big_next.assign(words, 0);
            live = big_live.data();
            next = big_next.data();
        }
        reach(live, 0);
        // Pathname "/:id" gives steps '/', segment_char, segment_run. For "/42", '/' reaches step
        // 1; '4' advances to step 2, whose run also sets bit 3 = n; '2' stays on step 2. Bit 3 is
        // set at the end, so it matches; "/" alone leaves only bit 1, and "/4/2" clears every bit
        // at the second '/'.
        for (char c : s) {
            std::fill(next, next + words, 0);
            bool any = false;
            for (size_t w = 0; w < words; ++w) {
                for (uint64_t bits = live[w]; bits; bits &= bits - 1) {
                    const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                    if (i == n) continue;
                    const Step& st = steps_[i];
                    bool advance = false, stay = false;
                    switch (st.kind) {
                        case Step::literal: advance = c == st.c; break;
                        case Step::segment_char: advance = !is_delimiter(c); break;
                        case Step::segment_run: stay = !is_delimiter(c); break;
                        case Step::any_run: stay = true; break;
                    }
                    if (advance) reach(next, i + 1);
                    if (stay) reach(next, i);
                    any = any || advance || stay;
                }
            }
            // With no live bit, no later character can set one again, so the scan stops early.
            if (!any) return false;
            std::swap(live, next);
        }
        return (live[n / 64] >> (n % 64)) & 1;
    }

private:
    struct Step {
        // literal: the character c; segment_char: one character other than the
        // delimiter; segment_run: any number of those; any_run: any number of
        // any characters.
        enum Kind { literal, segment_char, segment_run, any_run } kind;
        char c;
    };

    // With no delimiter no character counts as one, so segments take anything.
    bool is_delimiter(char c) const { return has_delimiter_ && c == delimiter_; }

    // Marks step i as reached, and the steps after it that a run of nothing lets
    // through (a run may match no character).
    void reach(uint64_t* flags, size_t i) const {
        for (;; ++i) {
            flags[i / 64] |= uint64_t{1} << (i % 64);
            if (i == steps_.size() || steps_[i].kind == Step::literal || steps_[i].kind == Step::segment_char) return;
        }
    }

    void add_text(const std::string& t) {
        for (char c : t) steps_.push_back(Step{Step::literal, c});
    }

    std::vector<Step> steps_;
    char delimiter_ = '\0';
    bool has_delimiter_ = false;
    bool plain_ = true;
    bool one_run_ = false;
    std::string prefix_, suffix_;  // around the single full wildcard
};

// Component strings are tokenized strictly, so a malformed name, escape or expression is an error
// here instead of an invalid token.
Result<ComponentMatcher> compile_component(std::string_view input, Encoder encode, const Options& options) {
    auto tokens = tokenize(input, true);
    if (!tokens.ok()) return err(tokens.error());
    PatternParser parser(std::move(tokens.value()), options, encode);
    auto parts = parser.parse();
    if (!parts.ok()) return err(parts.error());
    return ComponentMatcher::from_parts(parts.value(), options);
}

// ------------------------------------------------------ encoding callbacks

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Encoders run only on fixed text and on group prefixes and suffixes, never on wildcards. A
// protocol must start with a letter and may then hold digits, '+', '-' and '.'; it is lowercased,
// so "HTTP" becomes "http"; empty text stays empty.
Result<std::string> canonicalize_protocol(std::string_view v) {
    if (v.empty()) return std::string();
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return err("invalid pattern: bad protocol");
        out.push_back(lower(c));
    }
    return out;
}

Result<std::string> canonicalize_userinfo(std::string_view v) {
    std::string out;
    percent_encode(out, v, EncodeSet::userinfo);
    return out;
}

// ASCII letters are lowercased, and any byte that is_forbidden_host_code_point flags refuses the
// pattern.
Result<std::string> canonicalize_hostname(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return err("invalid pattern: bad hostname");
        out.push_back(lower(c));
    }
    return out;
}

// Only hex digits, ':' and the brackets are allowed, lowercased: "[::ABCD]" becomes "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view v) {
    std::string out;
    for (char c : v) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return err("invalid pattern: bad IPv6 hostname");
        out.push_back(lower(c));
    }
    return out;
}

// Digits only, at most 65535, checked after each digit so the value stays small; the result drops
// leading zeros, so "0080" becomes "80".
Result<std::string> canonicalize_port(std::string_view v) {
    if (v.empty()) return std::string();
    uint32_t value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return err("invalid pattern: bad port");
        value = value * 10 + (c - '0');
        if (value > 65535) return err("invalid pattern: bad port");
    }
    return std::to_string(value);
}

Result<std::string> canonicalize_pathname(std::string_view v) {
    if (v.empty()) return std::string();
    // A piece of a path: a fake leading "/-" keeps the parser from adding a
    // slash or collapsing a leading dot segment, and is removed again.
    bool leading_slash = v.front() == '/';
    std::string modified = leading_slash ? std::string(v) : "/-" + std::string(v);
    std::string result = normalize_path(modified, false);
    if (leading_slash) return result;
    // A ".." in the piece climbed above it and took the fake segment away.
    if (result.compare(0, 2, "/-") != 0) return err("invalid pattern: a dot segment leaves the pattern piece");
    return result.substr(2);
}

Result<std::string> canonicalize_opaque_pathname(std::string_view v) {
    std::string out;
    percent_encode(out, v, EncodeSet::c0_control);
    return out;
}

Result<std::string> canonicalize_search(std::string_view v) {
    std::string out;
    percent_encode(out, v, EncodeSet::query);
    return out;
}

Result<std::string> canonicalize_hash(std::string_view v) {
    std::string out;
    percent_encode(out, v, EncodeSet::fragment);
    return out;
}

// Tests the compiled protocol pattern, not its text, so "*" or "http*" counts as special and gives
// the pathname '/'-delimited segments.
bool matches_special_scheme(const ComponentMatcher& protocol) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.matches(s)) return true;
    return false;
}

// ------------------------------------------------ constructor string parser

using Init = std::array<std::optional<std::string>, url_component_count>;

enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

std::optional<UrlComponent> component_of(State s) {
    switch (s) {
        case State::protocol: return UrlComponent::protocol;
        case State::username: return UrlComponent::username;
        case State::password: return UrlComponent::password;
        case State::hostname: return UrlComponent::hostname;
        case State::port: return UrlComponent::port;
        case State::pathname: return UrlComponent::pathname;
        case State::search: return UrlComponent::search;
        case State::hash: return UrlComponent::hash;
        default: return std::nullopt;
    }
}

// Walks the leniently tokenized constructor string with one state per URL component, cutting each
// component's text out of the input when the state changes. component_start_ is the first token of
// the current component, index_ the token being read and increment_ the step to the next; rewind
// goes back to component_start_ so the same tokens are read again under a new state.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<Init> parse() {
        while (index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[index_].type == Tok::end) {
                // Reaching the end still in init means no ':' character was seen: the string is
                // read again as a bare pathname, search or hash, and so has no protocol, which
                // compile refuses.
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else change_state(State::pathname, 0);
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set(State::hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            // Inside "{...}" no token changes state, so a '/' in "{/x}?" stays in its component;
            // the closing '}' reaches the switch but is not a character token.
            if (tokens_[index_].type == Tok::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == Tok::close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::init:
                    // The first ':' character ends a protocol, so the protocol state reads again
                    // from the start up to it.
                    if (is_char(index_, ":")) rewind_and_set(State::protocol);
                    break;
                case State::protocol:
                    if (is_char(index_, ":")) {
                        // The protocol text is compiled here only to learn whether it can match a
                        // special scheme, which decides the filled-in pathname and whether a
                        // missing "//" still leads to the authority.
                        auto protocol = compile_component(make_component_string(), canonicalize_protocol,
                                                          default_options);
                        if (!protocol.ok()) return err(protocol.error());
                        special_ = matches_special_scheme(protocol.value());
                        State next = State::pathname;
                        int skip = 1;
                        // ':' followed by "//" skips all three tokens into the authority;
                        // otherwise a special protocol still reads an authority and any other
                        // starts an opaque pathname.
                        if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
                            next = State::authority;
                            skip = 3;
                        } else if (special_) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    // An '@' shows the authority holds user info, so it is read again from its
                    // start as username; a '/', '?' or '#' first means it held only the host.
                    if (is_char(index_, "@")) rewind_and_set(State::username);
                    else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix())
                        rewind_and_set(State::hostname);
                    break;
                case State::username:
                    if (is_char(index_, ":")) change_state(State::password, 1);
                    else if (is_char(index_, "@")) change_state(State::hostname, 1);
                    break;
                case State::password:
                    if (is_char(index_, "@")) change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    // Brackets are counted so the colons of "[::1]:8080" do not start the port;
                    // only the one after ']' does.
                    if (is_char(index_, "[")) ++ipv6_depth_;
                    else if (is_char(index_, "]")) --ipv6_depth_;
                    else if (is_char(index_, ":") && ipv6_depth_ == 0) change_state(State::port, 1);
                    else if (is_char(index_, "/")) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::port:
                    if (is_char(index_, "/")) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::pathname:
                    if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                case State::done:
                    break;
            }
            index_ += increment_;
        }
        // A pattern naming a host without a port gets port "" instead of the wildcard, so it
        // matches only URLs whose port text is empty.
        if (result_[idx(UrlComponent::hostname)] && !result_[idx(UrlComponent::port)])
            result_[idx(UrlComponent::port)] = "";
        return result_;
    }

private:
    static size_t idx(UrlComponent c) { return static_cast<size_t>(c); }

    // Lookups past the end, such as index_ + 2 after a trailing ':', read the end token.
    const Token& safe_token(size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    bool is_char(size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        if (t.value != value) return false;
        return t.type == Tok::chr || t.type == Tok::escaped || t.type == Tok::invalid;
    }
    bool is_hash_prefix() const { return is_char(index_, "#"); }
    // "?" is tokenized as a modifier, so it separates the search only where it cannot be one:
    // after a name, expression, '}' or '*' it modifies that group, as in "/:id?".
    bool is_search_prefix() const {
        if (is_char(index_, "?")) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        Tok prev = safe_token(index_ - 1).type;
        return !(prev == Tok::name || prev == Tok::regexp || prev == Tok::close || prev == Tok::asterisk);
    }

    // The text runs from the byte of the component's first token up to the current token, so the
    // separator token itself is left out.
    std::string make_component_string() const {
        const Token& t = tokens_[index_];
        size_t start = safe_token(component_start_).index;
        return std::string(input_.substr(start, t.index - start));
    }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    // Stores the component just finished, fills components the jump passed over, then starts the
    // next component skip tokens on; increment_ = 0 keeps parse from moving again.
    void change_state(State next, size_t skip) {
        auto in = [](State s, std::initializer_list<State> set) {
            for (State x : set)
                if (x == s) return true;
            return false;
        };
        if (auto c = component_of(state_)) result_[idx(*c)] = make_component_string();
        if (state_ != State::init && next != State::done) {
            // Leaving the protocol or user info straight for a later component means no host was
            // written, so hostname becomes "" instead of staying unset.
            if (in(state_, {State::protocol, State::authority, State::username, State::password}) &&
                in(next, {State::port, State::pathname, State::search, State::hash}) &&
                !result_[idx(UrlComponent::hostname)])
                result_[idx(UrlComponent::hostname)] = "";
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port}) &&
                in(next, {State::search, State::hash}) && !result_[idx(UrlComponent::pathname)])
                result_[idx(UrlComponent::pathname)] = special_ ? "/" : "";
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port, State::pathname}) &&
                next == State::hash && !result_[idx(UrlComponent::search)])
                result_[idx(UrlComponent::search)] = "";
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    std::string_view input_;
    std::vector<Token> tokens_;
    Init result_;
    size_t component_start_ = 0;
    size_t index_ = 0;
    size_t increment_ = 1;
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool special_ = false;
    State state_ = State::init;
};

// An IPv6 host may also start escaped or inside a group, as "\[" or "{[", and is then
// canonicalized as IPv6.
bool hostname_is_ipv6(std::string_view p) {
    if (p.size() < 2) return false;
    return p[0] == '[' || ((p[0] == '{' || p[0] == '\\') && p[1] == '[');
}

}  // namespace

// The component pattern texts after compile's adjustments and their matchers, indexed by
// UrlComponent.
struct UrlPattern::Compiled {
    std::array<std::string, url_component_count> patterns;
    std::array<ComponentMatcher, url_component_count> matchers;
};

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
    auto tokens = tokenize(constructor_string, false);
    if (!tokens.ok()) return err(tokens.error());
    ConstructorStringParser parser(constructor_string, std::move(tokens.value()));
    auto parsed = parser.parse();
    if (!parsed.ok()) return err(parsed.error());
    Init init = std::move(parsed.value());
    auto& protocol = init[static_cast<size_t>(UrlComponent::protocol)];
    // Only absolute patterns are supported, so the protocol must be written.
    if (!protocol) return err("invalid pattern: a pattern without a base URL needs a protocol");
    if (!protocol->empty() && protocol->back() == ':') protocol->pop_back();
    auto& search = init[static_cast<size_t>(UrlComponent::search)];
    if (search && !search->empty() && search->front() == '?') search->erase(0, 1);
    auto& hash = init[static_cast<size_t>(UrlComponent::hash)];
    if (hash && !hash->empty() && hash->front() == '#') hash->erase(0, 1);

    // The host's adjustments.
    if (init[static_cast<size_t>(UrlComponent::hostname)] && !init[static_cast<size_t>(UrlComponent::port)])
        init[static_cast<size_t>(UrlComponent::port)] = "";
    if (!search || search->empty()) search = "*";
    if (!hash || hash->empty()) hash = "*";
    auto& pathname = init[static_cast<size_t>(UrlComponent::pathname)];
    if (!pathname || pathname->empty() || *pathname == "/") pathname = "*";

    auto compiled = std::make_shared<Compiled>();
    for (size_t i = 0; i < url_component_count; ++i) compiled->patterns[i] = init[i] ? *init[i] : "*";
    auto& pat = compiled->patterns;
    auto& port = pat[static_cast<size_t>(UrlComponent::port)];
    if (is_special_scheme(pat[0]) && default_port(pat[0]) && port == std::to_string(*default_port(pat[0])))
        port.clear();

    auto set = [&](UrlComponent c, Encoder enc, const Options& o) -> Result<bool> {
        auto m = compile_component(pat[static_cast<size_t>(c)], enc, o);
        if (!m.ok()) return err(m.error());
        compiled->matchers[static_cast<size_t>(c)] = std::move(m.value());
        return true;
    };
    const std::string& host = pat[static_cast<size_t>(UrlComponent::hostname)];
    // The braced list evaluates its calls in order and all of them run before the first error is
    // returned; the protocol matcher has to be stored before the pathname's encoder and options
    // are chosen below.
    for (auto r : {set(UrlComponent::protocol, canonicalize_protocol, default_options),
                   set(UrlComponent::username, canonicalize_userinfo, default_options),
                   set(UrlComponent::password, canonicalize_userinfo, default_options),
                   set(UrlComponent::hostname, hostname_is_ipv6(host) ? canonicalize_ipv6_hostname : canonicalize_hostname,
                       hostname_options),
                   set(UrlComponent::port, canonicalize_port, default_options)})
        if (!r.ok()) return err(r.error());
    // A protocol that can match a special scheme gets '/'-delimited path canonicalization; any
    // other gets opaque paths with no delimiter, where a segment takes '/' too.
    auto r = matches_special_scheme(compiled->matchers[0])
                 ? set(UrlComponent::pathname, canonicalize_pathname, pathname_options)
                 : set(UrlComponent::pathname, canonicalize_opaque_pathname, default_options);
    if (!r.ok()) return err(r.error());
    for (auto r2 : {set(UrlComponent::search, canonicalize_search, default_options),
                    set(UrlComponent::hash, canonicalize_hash, default_options)})
        if (!r2.ok()) return err(r2.error());
    return UrlPattern(std::move(compiled));
}

// Components are tested one by one and the first miss returns false; an absent host, query or
// fragment is compared as empty text, which "*" matches.
bool UrlPattern::matches(const Url& url) const {
    const auto& m = compiled_->matchers;
    auto at = [&](UrlComponent c) -> const ComponentMatcher& { return m[static_cast<size_t>(c)]; };
    if (!at(UrlComponent::protocol).matches(url.scheme)) return false;
    if (!at(UrlComponent::hostname).matches(url.host ? std::string_view(*url.host) : std::string_view())) return false;
    if (!at(UrlComponent::port).matches(port_string(url.port))) return false;
    if (!at(UrlComponent::username).matches(url.username)) return false;
    if (!at(UrlComponent::password).matches(url.password)) return false;
    if (!at(UrlComponent::pathname).matches(url.path)) return false;
    if (!at(UrlComponent::search).matches(url.query ? std::string_view(*url.query) : std::string_view())) return false;
    return at(UrlComponent::hash).matches(url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

bool UrlPattern::matches(std::string_view url) const {
    // Text that parse_url refuses matches no pattern.
    auto parsed = parse_url(url);
    return parsed.ok() && matches(parsed.value());
}

// Returns the adjusted pattern text, such as "*" for an unset pathname.
const std::string& UrlPattern::component(UrlComponent c) const { return compiled_->patterns[static_cast<size_t>(c)]; }

}  // namespace perlo::host::ipc
