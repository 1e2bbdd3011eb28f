#include "host/core/page_message.hpp"

#include <nlohmann/detail/input/json_sax.hpp>

namespace perlo::host {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape whose backslash is at s[i], or -1.
int escaped_unit(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int d = hex_digit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Positions of the lone surrogate escapes of a JSON text (the backslash of each).
template <class F>
void each_lone_surrogate(std::string_view s, F&& f) {
    bool in_string = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            int u = escaped_unit(s, i);
            if (u < 0) {
                ++i;  // a short escape: skip the escaped character
                continue;
            }
            if (is_high(u) && is_low(escaped_unit(s, i + 6))) {
                i += 11;  // a pair
                continue;
            }
            if (is_high(u) || is_low(u)) f(i);
            i += 5;
        }
    }
}

// Builds the message's value as the DOM reader does, counting the nesting and
// stopping at the first container deeper than the limit. It notes which
// argument is being read, so that the refusal can name it.
class Reader {
public:
    explicit Reader(json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return open(true) && dom_.start_object(n); }
    bool start_array(std::size_t n) { return open(false) && dom_.start_array(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(json::string_t& k) {
        if (depth_ == 1) top_key_ = k;
        if (depth_ == 2 && in_args_object_) arg_key_ = k;
        return dom_.key(k);
    }
    bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
        failed_ = true;
        return dom_.parse_error(pos, token, e);
    }

    bool failed() const { return failed_; }
    // Set when the parse stopped at a value nested too deep: the argument's key,
    // or "" when the value is not one argument of an argument object.
    const std::optional<std::string>& too_deep() const { return too_deep_; }

private:
    bool open(bool object) {
        ++depth_;
        if (depth_ == 2) in_args_object_ = object && top_key_ == "args";
        // The message object is level 1 and the argument object level 2, so an
        // argument's own value starts at level 3.
        if (depth_ > kArgumentDepthLimit + 2) {
            too_deep_ = in_args_object_ ? arg_key_ : std::string();
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;
    std::string top_key_, arg_key_;
    bool in_args_object_ = false;
    bool failed_ = false;
    std::optional<std::string> too_deep_;
};

}  // namespace

std::string page_message_too_large() {
    return "page message too large: the limit is " + std::to_string(kPageMessageLimit) + " bytes";
}

std::string nested_too_deep() {
    return "nested deeper than " + std::to_string(kArgumentDepthLimit) + " levels";
}

bool invoke_key_matches(std::string_view head, std::string_view key) {
    if (key.size() != kInvokeKeyLength || head.size() < kInvokeKeyLength) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < kInvokeKeyLength; ++i)
        diff = diff | static_cast<unsigned char>(static_cast<unsigned char>(head[i]) ^ static_cast<unsigned char>(key[i]));
    return diff == 0;
}

std::optional<std::string> refuse_before_reading(std::string_view head, size_t length, std::string_view key) {
    if (!invoke_key_matches(head, key)) return std::string(kInvalidInvokeKey);
    if (length > kPageMessageLimit) return page_message_too_large();
    return std::nullopt;
}

bool mend_lone_surrogates(std::string& text) {
    bool changed = false;
    each_lone_surrogate(text, [&](size_t at) {
        text.replace(at + 2, 4, "FFFD");
        changed = true;
    });
    return changed;
}

Result<PageMessage> read_page_message(std::string_view message, std::string_view key) {
    if (auto refusal = refuse_before_reading(message, message.size(), key)) return err(*refusal);
    std::string_view body = message.substr(kInvokeKeyLength);

    std::string mended;
    bool lone = false;
    each_lone_surrogate(body, [&](size_t) { lone = true; });
    if (lone) {
        mended.assign(body);
        mend_lone_surrogates(mended);
        body = mended;
    }

    json root;
    Reader reader(root);
    const bool complete = json::sax_parse(body, &reader);
    PageMessage out;
    if (reader.too_deep()) {
        // Stopped early: the members read so far name the command and the sender.
        if (!root.is_object()) return err(std::string(kInvalidPageMessage));
        auto cmd = root.find("cmd");
        auto url = root.find("url");
        if (reader.too_deep()->empty() || cmd == root.end() || !cmd->is_string() || url == root.end() ||
            !url->is_string())
            return err(std::string(kInvalidPageMessage));
        out.cmd = cmd->get<std::string>();
        out.url = url->get<std::string>();
        out.too_deep = *reader.too_deep();
        return out;
    }
    if (!complete || reader.failed() || !root.is_object()) return err(std::string(kInvalidPageMessage));
    auto cmd = root.find("cmd");
    auto url = root.find("url");
    if (cmd == root.end() || !cmd->is_string() || url == root.end() || !url->is_string())
        return err(std::string(kInvalidPageMessage));
    out.cmd = cmd->get<std::string>();
    out.url = url->get<std::string>();
    if (auto b = root.find("bytes"); b != root.end() && b->is_array()) {
        out.args.is_bytes = true;
        for (auto& e : *b) out.args.bytes.push_back(static_cast<uint8_t>(e.is_number_unsigned() ? e.get<unsigned>() : 0));
        out.args.value = json();
    } else if (auto a = root.find("args"); a != root.end()) {
        out.args.value = std::move(*a);
    }
    return out;
}

}  // namespace perlo::host
