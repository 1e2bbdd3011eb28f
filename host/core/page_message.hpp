// Reading the messages that the script interface sends from a page.
//
// A message is text: the call key, exactly `kInvokeKeyLength` characters, then
// one JSON object with the members
//   "cmd"   the command key the page named (string);
//   "url"   the address of the document that sent it, as that document reads
//           its own location (string);
//   "args"  the named arguments (any JSON value, normally an object), or
//   "bytes" raw bytes instead (an array of integers 0..255).
// The key is compared, in constant time, before anything else is read, and a
// message longer than `kPageMessageLimit` bytes is refused before it is
// parsed, so a message without the right key costs nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app.hpp"

namespace perlo::host {

inline constexpr size_t kInvokeKeyLength = 32;
// Bytes of UTF-8. Card texts, event payloads and window queries are far smaller.
inline constexpr size_t kPageMessageLimit = 4 * 1024 * 1024;
// How deep an argument's value may nest arrays and objects (a scalar is 0, [] is 1).
inline constexpr int kArgumentDepthLimit = 100;

// Refusal texts.
inline constexpr std::string_view kInvalidInvokeKey = "invalid invoke key";
inline constexpr std::string_view kInvalidPageMessage = "invalid page message";
std::string page_message_too_large();

struct PageMessage {
    std::string cmd;
    std::string url;
    Payload args;
    // The key of an argument whose value nests deeper than the limit; the
    // arguments were not kept then.
    std::optional<std::string> too_deep;
};

// Whether `head` starts with the key (constant time in the key's length).
bool invoke_key_matches(std::string_view head, std::string_view key);

// What a message's first `kInvokeKeyLength` characters and its length say
// before the rest is looked at: the refusal text, or nothing when the message
// may be read. `length` may be counted in UTF-16 code units, which never
// exceed the UTF-8 length.
std::optional<std::string> refuse_before_reading(std::string_view head, size_t length, std::string_view key);

// Reads a whole message. Lone surrogates written as JSON escapes (the form in
// which the page's JSON writer leaves text cut inside a surrogate pair) are
// read as U+FFFD. Nesting is counted while the text is parsed, and parsing
// stops at the first value nested deeper than the limit (read_json, json.hpp).
Result<PageMessage> read_page_message(std::string_view message, std::string_view key);

// Replaces each "\uD800".."\uDFFF" escape inside JSON strings that is not half
// of a pair by "\uFFFD"; the text keeps its length. True when it changed.
bool mend_lone_surrogates(std::string& json_text);

}  // namespace perlo::host
