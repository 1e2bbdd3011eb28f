/*
 * Names JSON values for mismatch messages, reads single values with those messages, escapes
 * strings and parses text under a nesting limit. read_json drives nlohmann's SAX parser with
 * DepthLimitedReader, which passes every event on to the library's DOM builder but counts depth at
 * each array or object opening first. A too-deep opening returns false, so the parse stops before
 * the builder begins that container. The reader keeps the too-deep flag and the first parser
 * message, and read_json copies both into JsonRead.
 */
#include "host/core/json.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/detail/input/json_sax.hpp>

namespace perlo::host {

namespace {

// NaN and the infinities are spelled out because the library's dump prints them as null; finite
// values keep its shortest round-trip text.
std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    json j = d;
    std::string s = j.dump();
    return s;
}

}  // namespace

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            // The parser stores negative integers as number_integer and non-negative ones as
            // number_unsigned, so both cases are named "integer".
            return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + format_float(v.get<double>()) + "`";
        case json::value_t::string:
            // Quoting through json_string keeps control characters in the value from breaking the
            // message text.
            return "string " + json_string(v.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        // A discarded value has no description of its own and falls through to "unknown value".
        case json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// Both integer kinds are range-checked: 4294967296 and -1 give "invalid value", while 2.0 is a
// float and gives "invalid type".
Result<uint32_t> read_u32(const json& v) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > std::numeric_limits<uint32_t>::max()) return err(invalid_value(v, "u32"));
        return static_cast<uint32_t>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < 0 || i > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            return err(invalid_value(v, "u32"));
        return static_cast<uint32_t>(i);
    }
    return err(invalid_type(v, "u32"));
}

void write_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    write_json_string(out, s);
    return out;
}

namespace {

// Builds the value as the DOM reader does, counting the nesting and stopping
// at the first array or object deeper than the limit.
class DepthLimitedReader {
public:
    // The false argument turns off the DOM builder's exceptions, so parse errors come back through
    // parse_error and a false return instead of a throw.
    DepthLimitedReader(json& root, size_t limit, const JsonWatch& watch) : dom_(root, false), limit_(limit), watch_(watch) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    // The depth check runs before the DOM builder is called, so a container past the limit is
    // never started in the value.
    bool start_object(std::size_t n) { return open(true) && dom_.start_object(n); }
    bool start_array(std::size_t n) { return open(false) && dom_.start_array(n); }
    bool end_object() {
        // close reports the same depth that open reported for this container, and only then
        // decrements it.
        close(true);
        return dom_.end_object();
    }
    bool end_array() {
        close(false);
        return dom_.end_array();
    }
    bool key(json::string_t& k) {
        // A key's depth is the depth of the object that holds it.
        if (watch_.key) watch_.key(depth_, k);
        return dom_.key(k);
    }
    bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
        // Only the first message is kept; later calls cannot overwrite it.
        if (!error_) error_ = e.what();
        return dom_.parse_error(pos, token, e);
    }

    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    bool open(bool object) {
        // Example: with limit 2, "[[[]]]" opens depths 1 and 2, and the third opening makes depth
        // 3, which sets too_deep and stops the parse.
        if (++depth_ > limit_) {
            too_deep_ = true;
            return false;
        }
        if (watch_.open) watch_.open(depth_, object);
        return true;
    }
    void close(bool object) {
        if (watch_.close) watch_.close(depth_, object);
        --depth_;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    const size_t limit_;
    const JsonWatch& watch_;
    size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> error_;
};

}  // namespace

JsonRead read_json(std::string_view text, size_t limit, const JsonWatch& watch) {
    JsonRead out;
    DepthLimitedReader reader(out.value, limit, watch);
    // sax_parse returns false both on a syntax error and when a handler returns false.
    const bool complete = json::sax_parse(text, &reader);
    out.too_deep = reader.too_deep();
    out.error = reader.error();
    // This fallback message ensures that a parse that stopped for any other reason never reads as
    // complete.
    if (!complete && !out.too_deep && !out.error) out.error = "the JSON text could not be read";
    return out;
}

std::string nested_too_deep(size_t limit) { return "nested deeper than " + std::to_string(limit) + " levels"; }

std::string dump_compact(const json& v) {
    // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII bytes, and the replace
    // handler puts U+FFFD for invalid UTF-8 instead of throwing.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace perlo::host
