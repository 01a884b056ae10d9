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
#include <stdexcept>
#include <string>
#include <string_view>

namespace sarnavel::platform {

inline constexpr std::string_view kKeyringNoAnswer =
    "The desktop keyring did not answer in time; nothing was changed. Try again in a moment.";

// The Secret Service holds the key but has not answered (yet): the call that
// needs the key fails, and no other key stands in for it, or records sealed
// with the keyring's key would no longer open.
struct KeyringNoAnswer : std::runtime_error {
  KeyringNoAnswer() : std::runtime_error(std::string(kKeyringNoAnswer)) {}
};

// Starts looking up (or making) the key in the Secret Service on a thread of
// its own, so that it is known before the first page asks. The loop thread
// never waits for the keyring: until it has answered, protect_for_user and
// unprotect_for_user throw KeyringNoAnswer there; other threads wait for the
// answer half a second at most, then throw it.
void prepare_user_key();

// Seals `plain` for the current user; nothing when no key can be had or
// made. The result differs on every call, also for the same input. Throws
// KeyringNoAnswer (see prepare_user_key).
std::optional<std::string> protect_for_user(std::string_view plain);

// Opens a blob made by protect_for_user. A blob sealed under another key
// (another user, another machine, a replaced key), a damaged or truncated
// blob and a missing key all give nothing. Throws KeyringNoAnswer.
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
