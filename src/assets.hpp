// The embedded front-end and how it is served under the app's own scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarnavel::assets {

struct AssetEntry {
  std::string_view key;                    // URL path, "/assets/x.js"
  std::span<const unsigned char> stream;   // a complete Brotli stream
  std::uint32_t size;                      // decompressed size
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetCatalogue {
  std::span<const AssetEntry> entries;     // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-…'"
  std::span<const PageHashes> page_hashes;
};

// The catalogue compiled into the executable (sarnavel_assets).
const AssetCatalogue& embedded_catalogue();

// The entry's content, freshly decompressed, or nothing.
std::optional<std::string> get_asset(const AssetCatalogue& catalogue, std::string_view key);

// The script hashes, then the page's own list.
std::vector<std::string> page_csp_hashes(const AssetCatalogue& catalogue, std::string_view page_key);

// The content policy as directives, with host roles filled in.
using Directive = std::pair<std::string, std::vector<std::string>>;
std::vector<Directive> configured_policy();
std::string format_policy(const std::vector<Directive>& policy);

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Draws a nonce: the decimal text of a random unsigned 64-bit number.
using NonceSource = std::uint64_t (*)();
std::uint64_t os_random_u64();

// Answers one request for `path` (the URL's path, still percent-encoded).
Response serve(const AssetCatalogue& catalogue, const std::vector<Directive>& policy, std::string_view path,
               NonceSource nonce = os_random_u64);

// Content type for a served file, from its signature or the requested path.
std::string content_type_for(std::string_view requested_path, std::string_view content);

}  // namespace sarnavel::assets
