#include "host/core/page_message.hpp"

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

}  // namespace

std::string page_message_too_large() {
    return "page message too large: the limit is " + std::to_string(kPageMessageLimit) + " bytes";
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

    // The reader notes which argument is being read, so that the refusal of
    // one nested too deep can name it.
    std::string top_key, arg_key;
    bool in_args_object = false;
    JsonWatch watch;
    watch.open = [&](size_t depth, bool object) {
        if (depth == 2) in_args_object = object && top_key == "args";
    };
    watch.key = [&](size_t depth, const std::string& k) {
        if (depth == 1) top_key = k;
        if (depth == 2 && in_args_object) arg_key = k;
    };
    // The message object is level 1 and the argument object level 2, so an
    // argument's own value starts at level 3.
    JsonRead read = read_json(body, kArgumentDepthLimit + 2, watch);
    json& root = read.value;
    PageMessage out;
    if (read.too_deep) {
        // Stopped early: the members read so far name the command and the sender;
        // the value is one argument of an argument object, or the message is none.
        if (!root.is_object() || !in_args_object) return err(std::string(kInvalidPageMessage));
        auto cmd = root.find("cmd");
        auto url = root.find("url");
        if (arg_key.empty() || cmd == root.end() || !cmd->is_string() || url == root.end() || !url->is_string())
            return err(std::string(kInvalidPageMessage));
        out.cmd = cmd->get<std::string>();
        out.url = url->get<std::string>();
        out.too_deep = arg_key;
        return out;
    }
    if (!read.complete() || !root.is_object()) return err(std::string(kInvalidPageMessage));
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
