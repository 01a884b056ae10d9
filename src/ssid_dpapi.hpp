// The vault's record codec: a session id protected for the current user and
// written as "QEVDPAPI1:" followed by the protected blob in lower-case hex.
// "QEVMAC1:" records come from another platform: recognised, never opened.
// Any other text is a legacy record holding the session id in clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sarnavel {

inline constexpr std::string_view kProtectedPrefix = "QEVDPAPI1:";
inline constexpr std::string_view kOtherPlatformPrefix = "QEVMAC1:";

inline constexpr std::string_view kEmptySsid = "empty SSID";
inline constexpr std::string_view kProtectFailed = "DPAPI protect failed";

// A protected record or the one-line reason there is none.
struct ProtectedRecord {
  std::string record;
  std::string error;
};

// Whether the text, after leading white space, starts with either prefix.
bool is_protected_record(std::string_view text);

// Protects the trimmed session id; fails with kEmptySsid or kProtectFailed.
// Every call gives different bytes for the same session id.
ProtectedRecord protect_ssid(std::string_view ssid);

// The session id a record holds: a protected record opened for this user,
// or a legacy record's text trimmed. Nothing for an empty text, a
// "QEVMAC1:" record, bad hex, a blob this user's key does not open, or a
// result that is not text.
std::optional<std::string> unprotect_ssid(std::string_view record);

}  // namespace sarnavel
