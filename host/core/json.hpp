// JSON for the host and the application, and the one vocabulary in which every
// reader of the program describes a value of the wrong kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace perlo::host {

using json = nlohmann::json;

// Describes a JSON value the way mismatch messages name it:
//   null, boolean `true`, integer `5`, floating point `2.5`, string "abc",
//   sequence, map.
std::string describe(const json& v);

// "invalid type: <describe(v)>, expected <expected>"
std::string invalid_type(const json& v, std::string_view expected);

// "invalid value: <describe(v)>, expected <expected>"
std::string invalid_value(const json& v, std::string_view expected);

// Readers of single values with the standard mismatch texts.
Result<std::string> read_string(const json& v);
Result<bool> read_bool(const json& v);
Result<uint32_t> read_u32(const json& v);

// Writes a JSON string literal (quotes included) with the standard escaping:
// quote and backslash escaped, \b \t \n \f \r short escapes, other control
// characters as \u00xx (lower-case hex), everything else unchanged.
void write_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// The one depth rule of every reader of JSON from outside the process: arrays
// and objects nest at most `limit` levels (a scalar is 0, [] is 1). The text is
// parsed with the nesting counted, and the parse stops at the first array or
// object nested deeper, before anything is built of it, so that readers and
// writers that recurse once per level are never handed deeper values.
//
// What a reader sees of the parse as it goes, each optional: an array or
// object opening and closing at `depth` (the outermost is 1), and each key of
// an object at `depth`.
struct JsonWatch {
    std::function<void(size_t depth, bool object)> open, close;
    std::function<void(size_t depth, const std::string& key)> key;
};

struct JsonRead {
    // The value read; when the parse stopped early, what was built until then.
    json value;
    // A value nested deeper than the limit stopped the parse.
    bool too_deep = false;
    // The parser's message when the text is no JSON.
    std::optional<std::string> error;
    bool complete() const { return !too_deep && !error; }
};

JsonRead read_json(std::string_view text, size_t limit, const JsonWatch& watch = {});

// The detail of every refusal of a value nested too deep:
// "nested deeper than {limit} levels".
std::string nested_too_deep(size_t limit);

// Compact serialisation of a parsed value (objects in their stored key order).
std::string dump_compact(const json& v);

}  // namespace perlo::host
