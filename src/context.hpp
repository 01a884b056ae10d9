// The product configuration, built once at start and never changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets.hpp"
#include "platform/shell.hpp"

namespace sarnavel {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument.
SemVer parse_semver(const std::string& text);

struct Context {
  std::string product_name;
  std::string version;
  SemVer package_version;
  std::string identifier;
  platform::WindowOptions main_window;
  std::vector<assets::Directive> policy;  // the configured content policy
  std::string dev_url;                    // parsed at build, used by development runs only
  const assets::AssetCatalogue* catalogue = nullptr;
  std::array<std::uint8_t, 16 * 16 * 4> default_icon{};  // 16 x 16 RGBA, rows from the top
  std::vector<std::string> global_scripts;  // none of ours beyond the bridge script
};

// Builds the whole configuration from the embedded catalogue; throws on a
// fault of the build (a bad version, URL or window pattern).
Context build_app_context(const assets::AssetCatalogue& catalogue);

// The product's emblem at 16 x 16 (also the tray image).
std::array<std::uint8_t, 16 * 16 * 4> default_window_icon();

}  // namespace sarnavel
