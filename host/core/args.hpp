// The host's standard reading of a command's named arguments, with its error texts:
//   invalid args `{key}` for command `{cmd}`: {detail}
// where the detail is "command {cmd} missing required key {key}", the JSON
// reader's mismatch description, or the bytes-payload text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app.hpp"

namespace perlo::host::args {

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail);

// Reads a required argument with `reader`, which gives a value or a mismatch text.
template <class T>
Result<T> required(const Payload& p, std::string_view cmd, std::string_view key,
                   const std::function<Result<T>(const json&)>& reader);

// Reads an optional argument: missing or null is absent.
template <class T>
Result<std::optional<T>> optional(const Payload& p, std::string_view cmd, std::string_view key,
                                  const std::function<Result<T>(const json&)>& reader);

Result<std::string> required_string(const Payload& p, std::string_view cmd, std::string_view key);
Result<std::optional<std::string>> optional_string(const Payload& p, std::string_view cmd, std::string_view key);
Result<uint32_t> required_u32(const Payload& p, std::string_view cmd, std::string_view key);
Result<std::optional<uint32_t>> optional_u32(const Payload& p, std::string_view cmd, std::string_view key);

// ---------------------------------------------------------------------------

namespace detail {
std::optional<std::string> precheck(const Payload& p, std::string_view cmd, std::string_view key);
const json* find(const Payload& p, std::string_view key);
}  // namespace detail

template <class T>
Result<T> required(const Payload& p, std::string_view cmd, std::string_view key,
                   const std::function<Result<T>(const json&)>& reader) {
    if (auto e = detail::precheck(p, cmd, key)) return err(invalid_args(key, cmd, *e));
    const json* v = detail::find(p, key);
    if (!v) return err(invalid_args(key, cmd, "command " + std::string(cmd) + " missing required key " + std::string(key)));
    auto r = reader(*v);
    if (!r) return err(invalid_args(key, cmd, r.error()));
    return std::move(r).value();
}

template <class T>
Result<std::optional<T>> optional(const Payload& p, std::string_view cmd, std::string_view key,
                                  const std::function<Result<T>(const json&)>& reader) {
    if (auto e = detail::precheck(p, cmd, key)) return err(invalid_args(key, cmd, *e));
    const json* v = detail::find(p, key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = reader(*v);
    if (!r) return err(invalid_args(key, cmd, r.error()));
    return std::optional<T>(std::move(r).value());
}

}  // namespace perlo::host::args
