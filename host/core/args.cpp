/*
 * Reads typed arguments by key from a page call's payload and builds the error texts for bad
 * arguments. The typed readers pass a key and a value reader to the generic `required`/`optional`
 * templates. Those templates use the `detail` helpers.
 */
#include "host/core/args.hpp"

namespace perlo::host::args {

// For key "path" and command "open", this yields "invalid args `path` for command `open`: "
// followed by `detail`.
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += cmd;
    s += "`: ";
    s += detail;
    return s;
}

namespace detail {

// A bytes payload has no keys, so any keyed read fails with this text; no value means the payload
// may be searched.
std::optional<std::string> precheck(const Payload& p, std::string_view cmd, std::string_view key) {
    if (p.is_bytes)
        return "command " + std::string(cmd) + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload";
    return std::nullopt;
}

// Gives null when the payload value is not an object or lacks the key; the pointer refers into
// `p.value` and lives only as long as `p`.
const json* find(const Payload& p, std::string_view key) {
    if (!p.value.is_object()) return nullptr;
    auto it = p.value.find(key);
    if (it == p.value.end()) return nullptr;
    return &*it;
}

}  // namespace detail

Result<std::string> required_string(const Payload& p, std::string_view cmd, std::string_view key) {
    return required<std::string>(p, cmd, key, read_string);
}

Result<std::optional<std::string>> optional_string(const Payload& p, std::string_view cmd, std::string_view key) {
    return optional<std::string>(p, cmd, key, read_string);
}

// Whether a value fits in 32 bits is decided by `read_u32`.
Result<uint32_t> required_u32(const Payload& p, std::string_view cmd, std::string_view key) {
    return required<uint32_t>(p, cmd, key, read_u32);
}

Result<std::optional<uint32_t>> optional_u32(const Payload& p, std::string_view cmd, std::string_view key) {
    return optional<uint32_t>(p, cmd, key, read_u32);
}

}  // namespace perlo::host::args
