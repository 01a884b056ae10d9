// Self-update: the maker's update feed and check, the verified download of a
// newer installer, the hand-over to it, and the focus after the relaunch.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace sarnavel {

// Page commands.
Outcome cmd_check_desk_update(Call& call);
Outcome cmd_install_desk_update(Call& call);

// Started by the shell's setup when the app runs with "--updated" (after it
// has brought "main" forward on top): 600 ms later it turns always-on-top off
// and focuses "main" again. Returns at once.
void post_update_focus(const AppHandle& app);

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};
std::optional<VersionTriple> parse_version_triple(std::string_view text);
// True only when both texts are version triples and `remote` is greater.
bool is_newer_version(std::string_view remote, std::string_view current);

struct RemoteMac {
  std::optional<std::string> sha256, url, sig;
};
// The update feed document.
struct RemoteLatest {
  std::string version;
  std::optional<std::string> notes, url, sha256, sig, pub_date;
  std::optional<RemoteMac> mac;
};
// nullopt when `body` is not a readable feed: not one JSON object, a key
// given twice, a listed key of the wrong type, `version` missing, or text
// after the object.
std::optional<RemoteLatest> read_remote_latest(std::string_view body);

// The feed address under `base` with the cache-busting "t" query.
std::string update_feed_url(std::string_view base, std::int64_t unix_seconds);

// The text the maker signs for one update on this platform.
std::string update_signed_text(std::string_view version, std::string_view sha256_lower);
// Checks the feed's signature (128 hex digits) over `update_signed_text`
// with the Ed25519 key given as base64 of its 32 raw bytes.
bool verify_update_signature(std::string_view public_key_base64, std::string_view version,
                             std::string_view sha256_lower, std::string_view signature_hex);

// The installer file's version label: the verified feed version trimmed,
// leading "v"s dropped, anything outside [0-9A-Za-z._-] turned into "_".
std::string installer_label(std::string_view feed_version);

// Where the install puts its files and what it starts again; tests point
// these at their own folders and fake programs.
struct InstallHooks {
  std::filesystem::path temp_root;  // empty: the system's temporary folder
  std::filesystem::path relaunch;   // empty: this executable
};
Outcome install_desk_update(const AppHandle& app, const std::string& url, const InstallHooks& hooks = {});

#ifdef SARNAVEL_TEST_BUILD
// After a hand-over the install stays locked until the process exits; tests
// that hand over more than once in one process unlock it.
void unlock_install_for_tests();
#endif

}  // namespace sarnavel
