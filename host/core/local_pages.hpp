// How the host turns a request path on its local origin into a built-in page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perlo::host {

// Looks an asset up by its exact key (one leading "/"); nothing when absent.
using AssetLookup = std::function<std::optional<std::vector<uint8_t>>(std::string_view key)>;

struct LocalPage {
    std::string key;  // the key that was served, e.g. "/index.html"
    std::vector<uint8_t> bytes;
};

// Percent-decodes `s` (a "%" not followed by two hex digits stays as it is) and
// reads the result as UTF-8, each invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view s);

// The page for `request_path` (the path of the request's address, without query
// or fragment):
//   1. remove one trailing "/";
//   2. percent-decode, replacing invalid UTF-8;
//   3. empty gives "index.html", otherwise one leading "/" is removed;
//   4. try the path, path + ".html", path + "/index.html" and "index.html", each
//      as a key with one leading "/";
//   5. the first one found is served.
// Nothing only when not even "/index.html" is in the table.
std::optional<LocalPage> resolve_local_page(std::string_view request_path, const AssetLookup& lookup);

// The media type to serve a key with, from its extension.
std::string_view local_page_media_type(std::string_view key);

}  // namespace perlo::host
