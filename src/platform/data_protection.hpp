// Data protection bound to the current user: bytes sealed here open again
// only for the same user with the same per-user key.
//
// The key is 32 random bytes made once per user. It lives in the desktop's
// Secret Service when one answers on the session bus, otherwise in a key file
// under the XDG data home ("<data home>/com.kestrova.app/keys/vault.key",
// mode 0600 in a 0700 folder, owner and mode checked on every use). Sealing is
// AES-256-GCM with a fresh random nonce per call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sarnavel::platform {

// Seals `plain` for the current user; nothing when no key can be had or
// made. The result differs on every call, also for the same input.
std::optional<std::string> protect_for_user(std::string_view plain);

// Opens a blob made by protect_for_user. A blob sealed under another key
// (another user, another machine, a replaced key), a damaged or truncated
// blob and a missing key all give nothing.
std::optional<std::string> unprotect_for_user(std::string_view blob);

// The folder of the key file: the XDG data home joined with the application
// identifier and "keys".
std::filesystem::path key_file_folder();

// The key file in that folder (used when no Secret Service answers).
std::filesystem::path key_file_path();

// The test build reads SARNAVEL_TEST_KEY_STORE: "file" keeps the key in the
// key file only, so tests never touch the user's keyring. The release build
// has no such switch.

}  // namespace sarnavel::platform
