/*
 * Turns a session id into a vault record and back, using the platform's per-user protection and
 * hex text. Protecting trims, encrypts, encodes and adds the prefix; opening undoes those steps in
 * reverse and accepts the result only if it is non-empty UTF-8.
 */
#include "ssid_dpapi.hpp"

#include <openssl/crypto.h>

#include "platform/data_protection.hpp"
#include "ssid_text.hpp"

namespace sarnavel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts either letter case; "4f" gives the byte 0x4F. Empty input gives an empty string, not a
// failure, so the caller tests for that too.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned, or one above 0x7F could give a negative index.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Drops a copy of a session id from memory once it is no longer needed.
void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

}  // namespace

bool is_protected_record(std::string_view text) {
  std::string_view t = trim_white(text);
  return t.starts_with(kProtectedPrefix) || t.starts_with(kOtherPlatformPrefix);
}

ProtectedRecord protect_ssid(std::string_view ssid) {
  std::string_view t = trim_white(ssid);
  if (t.empty()) return {{}, std::string(kEmptySsid)};
  auto blob = platform::protect_for_user(t);
  if (!blob || blob->empty()) return {{}, std::string(kProtectFailed)};
  return {std::string(kProtectedPrefix) + to_hex(*blob), {}};
}

std::optional<std::string> unprotect_ssid(std::string_view record) {
  std::string_view t = trim_white(record);
  if (t.empty()) return std::nullopt;
  if (!t.starts_with(kProtectedPrefix)) {
    // Keeps a record from the other platform from being returned as a clear session id.
    if (is_protected_record(t)) return std::nullopt;
    return std::string(t);
  }
  auto blob = from_hex(trim_white(t.substr(kProtectedPrefix.size())));
  if (!blob || blob->empty()) return std::nullopt;
  auto plain = platform::unprotect_for_user(*blob);
  if (!plain) return std::nullopt;
  std::optional<std::string> result;
  if (is_valid_utf8(*plain)) {
    // `s` points into `plain`, so the result is copied out before the wipe.
    std::string_view s = trim_white(*plain);
    if (!s.empty()) result = std::string(s);
  }
  wipe(*plain);
  return result;
}

}  // namespace sarnavel
