// Tables generated at build time from config/*.json (tools/gen-config.mjs).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sarnavel::config {

struct MainWindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width, height, min_width, min_height;
  bool center, resizable, decorations;
  std::uint8_t background[4];
};

struct Product {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view authors;
  std::string_view description;
  std::string_view company;
  std::string_view dev_url;
  std::string_view frontend_dist;
  MainWindowConfig main_window;
};

// One directive of the content policy; sources may hold "{role}" host
// placeholders that are filled from the service hosts.
struct CspDirective {
  std::string_view name;
  std::span<const std::string_view> sources;
};

// Window sets, as bits of CommandGrant::windows, in config order.
struct WindowSet {
  std::string_view pattern;  // glob over the whole label, case-sensitive
};

struct CommandGrant {
  std::string_view command;  // "plugin:window|close" or a bare app command
  std::uint32_t windows;     // bit i = windowSets[i] may call it
  std::uint32_t grant_count; // grants recorded (duplicates included)
};

struct HostSetting {
  std::string_view role;
  std::string_view value;
};

const Product& product();
std::span<const CspDirective> csp();
std::span<const std::string_view> dev_connect_sources();
std::span<const std::string_view> test_connect_sources();
std::span<const WindowSet> window_sets();
std::span<const CommandGrant> command_grants();  // sorted by command text
std::span<const std::string_view> opener_allow_patterns();
std::span<const std::string_view> opener_deny_patterns();
std::span<const HostSetting> release_hosts();
std::span<const std::string_view> release_broker_demo();
std::span<const std::string_view> release_broker_real();

}  // namespace sarnavel::config
