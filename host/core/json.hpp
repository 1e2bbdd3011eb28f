// JSON for the host and the application, and the one vocabulary in which every
// reader of the program describes a value of the wrong kind.
#pragma once

#include <cstdint>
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

// Checks, without parsing, that JSON text nests arrays and objects at most
// `limit` levels deep (brackets inside strings do not count), so that readers
// and writers that recurse once per level are never handed deeper values.
// The error: "JSON nested more than {limit} levels deep".
Result<void> check_json_depth(std::string_view text, size_t limit);

// Compact serialisation of a parsed value (objects in their stored key order).
std::string dump_compact(const json& v);

}  // namespace perlo::host
