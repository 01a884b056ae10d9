/*
 * Trims, lowers, checks and quotes text, stepping through UTF-8 one code point at a time where
 * characters matter. sequence_length and decode_at trust the bytes they are given; excerpt
 * therefore asks well_formed_at first, while trim relies on its caller for valid UTF-8.
 */
#include "text.hpp"

#include <cstdint>

#include <glib.h>

namespace sarnavel::text {
namespace {

bool is_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

// The caller makes sure that `len` bytes exist from `i`. For example, e2 80 a6 gives 0x2000 | 0 |
// 0x26 = 0x2026.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    default: return b(0);
  }
}

// Characters that a quoted value must not carry as they are: C0 and C1
// controls, line and paragraph separators, and the marks, embeddings,
// overrides and isolates that reorder the text around them.
bool must_escape(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

bool well_formed_at(std::string_view s, std::size_t i, std::size_t len) {
  if (len == 1) return static_cast<unsigned char>(s[i]) < 0x80;
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
  std::uint32_t c = decode_at(s, i, len);
  // The least code point for each length, indexed by length, which refuses overlong forms: c0 80
  // decodes to 0, below the 0x80 that two bytes need.
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kLeast[len] && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

}  // namespace

// An escape counts as one character of `max_chars`, so the result can be longer than that.
std::string excerpt(std::string_view s, std::size_t max_chars) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size() && chars < max_chars; ++chars) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = sequence_length(lead);
    if (!well_formed_at(s, i, len)) {
      out += "\\x";
      out += kHex[lead >> 4];
      out += kHex[lead & 15];
      // Only the one bad byte is skipped, so a well-formed character right after it is still read
      // as such.
      i += 1;
      continue;
    }
    std::uint32_t c = decode_at(s, i, len);
    if (c == '\\') {
      out += "\\\\";
    } else if (must_escape(c)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (i < s.size()) out += "\u2026";
  return out;
}

// The result is a view into the bytes of `s`, which must outlive it.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(s[begin]));
    if (begin + len > s.size() || !is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead of the last character, at most four bytes in
    // all. The sequence must end exactly at `end`, or trimming stops.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    std::size_t len = sequence_length(static_cast<unsigned char>(s[start]));
    if (start + len != end || !is_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view s) {
  // The length is passed because a view need not end in a NUL; the new string belongs to us and
  // goes back through g_free.
  gchar* lowered = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  if (lowered == nullptr) return ascii_lower(s);
  std::string out(lowered);
  g_free(lowered);
  return out;
}

bool is_lower_hex(std::string_view s, std::size_t n) {
  // With the length settled first, an empty text passes only for `n` of 0. Upper-case digits fail.
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace sarnavel::text
