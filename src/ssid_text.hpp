// Reading the session-id text the user pastes from the broker's web page:
// the frame 42["auth",{...}] whose object holds "session" and "isDemo".
// The broker connect and the vault's save both read it here, so a text the
// vault accepts is one the connect can use, with the same account kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarnavel {

enum class AccountKind { demo, real };

// "demo" or "real".
std::string_view account_name(AccountKind kind);

inline constexpr std::string_view kBadAccount = "Account must be demo or real";

// The page's account argument: trimmed, lower-cased, "demo" or "real";
// anything else is nothing (report kBadAccount).
std::optional<AccountKind> parse_account(std::string_view text);

// Unicode White_Space removed at both ends.
std::string_view trim_white(std::string_view text);

bool is_valid_utf8(std::string_view text);

// ---- the connect's reader ---------------------------------------------------

inline constexpr std::string_view kSsidNotJson = "SSID is not valid JSON";
inline constexpr std::string_view kSsidNoAuthObject = "SSID has no auth object";
inline constexpr std::string_view kSsidNoSession = "SSID has no session";

struct AuthSession {
  nlohmann::json auth;  // the auth object as pasted
  bool is_demo = false;
};

// A session or the one-line reason there is none.
struct AuthSessionRead {
  std::optional<AuthSession> session;
  std::string error;
};

// Reads a pasted session-id text the way the broker connect does: trims,
// straightens typographic quotes, skips anything before the first 42["auth",
// and takes the auth object from the frame (or a bare object). The account
// kind is demo when "isDemo" is true, the integer 1 or the text "1".
AuthSessionRead read_auth_session(std::string_view text);

// The frame that logs a connection in: 42["auth",{...}] with the object's
// keys in byte order and no white space.
std::string auth_text(const nlohmann::json& auth);

// ---- what the vault's save accepts ------------------------------------------

inline constexpr std::string_view kPasteSsid = "Paste your Pocket Option SSID";
inline constexpr std::string_view kSsidBadPrefix = "Invalid format \u2014 must start with 42[\"auth\"";
inline constexpr std::string_view kSsidMissingField = "Missing session or isDemo field";
inline constexpr std::string_view kSsidCutOff =
    "SSID is incomplete (cut off). Copy the FULL 42[\"auth\",{...}] token ending with }] and paste again.";
inline constexpr std::string_view kSsidNoKind = "Could not read isDemo from SSID";

struct SsidCheck {
  std::string ssid;  // the normalised frame, what the vault stores
  AccountKind kind = AccountKind::demo;
  std::string error;  // non-empty: the reason the text is refused
};

// Normalises a pasted text into the frame the vault stores and checks it;
// the first rule that fails gives its message. A text is accepted only when
// read_auth_session reads it and its "isDemo" names the kind unambiguously.
SsidCheck normalise_ssid(std::string_view pasted);

// The account kind a session id names: "isDemo" true, 1 or "1" is demo;
// false, 0 or "0" is real; anything else (or a text the reader refuses) is
// nothing. Always agrees with read_auth_session where it gives a kind.
std::optional<AccountKind> detect_account_kind(std::string_view ssid);

// The first "currency" value in the text, trimmed and upper-cased, when it
// is 1 to 8 bytes long.
std::optional<std::string> read_ssid_currency(std::string_view ssid);

// The display form of a session id: its first 16 bytes, "…" and its last 12
// (a text of 28 bytes or fewer: its first 12 bytes and "…"), never showing
// more than four bytes of the "session" value itself. A text whose session
// value cannot be located counts as all session value.
std::string mask_ssid(std::string_view ssid);

}  // namespace sarnavel
