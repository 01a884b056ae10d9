// A JSON reader for documents with a fixed shape from outside peers: unlike
// nlohmann's own parser it refuses an object that names a key twice (any
// depth), and like it, anything but white space after the value.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarnavel {

std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// True when no array or object in the JSON text `text` lies more than
// `limit` levels deep. Parsing itself is iterative, but copying, writing and
// comparing a value recurse, so text from outside is measured before it is
// parsed. Brackets inside strings do not count.
bool json_nesting_within(std::string_view text, int limit);

}  // namespace sarnavel
