// A JSON reader for documents with a fixed shape from outside peers: unlike
// nlohmann's own parser it refuses an object that names a key twice (any
// depth), and like it, anything but white space after the value.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarnavel {

std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace sarnavel
