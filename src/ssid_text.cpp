/*
 * Reads, checks and masks the session frame a user pastes, 42["auth",{...}] or its bare object.
 * normalise_ssid repairs quotes and framing, runs cheap text tests so that each kind of bad paste
 * gets its own reason, then has read_auth_session parse it and clear_kind settle demo or real.
 * mask_ssid does not use that parser: FrameScanner walks the raw text, because masking needs byte
 * positions and must cope with text that is not valid JSON. Trimming, on which these all rest,
 * works on UTF-8 bytes and returns a view into the caller's text.
 */
#include "ssid_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sarnavel {
namespace {

using nlohmann::json;

constexpr std::string_view kFrameStart = "42[\"auth\"";

// Byte length of the White_Space character that starts at `i`, or 0.
std::size_t white_at(std::string_view s, std::size_t i) {
  // Reads without a bounds check, so each test below first makes sure enough bytes are left; `i`
  // itself must lie inside the text.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of a White_Space character that ends the text, or 0.
std::size_t white_before_end(std::string_view s) {
  // The match has to reach exactly to the end. For a text ending in C2 A0, length 1 sees a lone A0
  // and fails, and length 2 matches.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::size_t start = s.size() - len;
    if (white_at(s, start) == len) return len;
  }
  return 0;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Typographic double quotes become '"', typographic single quotes '\'' (or
// '"' as well when `apostrophes_too`).
std::string straighten_quotes(std::string_view s, bool apostrophes_too) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These quotes are three bytes each, E2 80 and a third that tells them apart. Adding 2, plus
    // the loop's own step, passes the whole character.
    if (i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80') {
      const char d = s[i + 2];
      if (d == '\x9C' || d == '\x9D') {
        out += '"';
        i += 2;
        continue;
      }
      if (d == '\x98' || d == '\x99') {
        out += apostrophes_too ? '"' : '\'';
        i += 2;
        continue;
      }
    }
    out += (apostrophes_too && s[i] == '\'') ? '"' : s[i];
  }
  return out;
}

void drop_before_frame(std::string& s) {
  // Cuts whatever was copied in front of the frame, such as a log prefix. Text without the marker
  // stays as it is.
  auto p = s.find(kFrameStart);
  if (p != std::string::npos) s.erase(0, p);
}

// The kind an "isDemo" value names without doubt. The connect reads true, 1
// and "1" as demo and everything else as real; only the values whose meaning
// is clear are accepted for saving, so the stored kind always matches it.
std::optional<AccountKind> clear_kind(const json& auth) {
  auto it = auth.find("isDemo");
  if (it == auth.end()) return std::nullopt;
  const json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? AccountKind::demo : AccountKind::real;
  // 2 is neither kind here and gives nothing, though connect_is_demo reads it as real.
  if (v.is_number_integer()) {  // also unsigned
    auto n = v.get<std::int64_t>();
    if (n == 1) return AccountKind::demo;
    if (n == 0) return AccountKind::real;
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    if (t == "1") return AccountKind::demo;
    if (t == "0") return AccountKind::real;
  }
  return std::nullopt;
}

// The connect's reading, which has an answer for any value: a missing "isDemo", "true" as a string
// or 1.0 all count as real.
bool connect_is_demo(const json& auth) {
  auto it = auth.find("isDemo");
  if (it == auth.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return it->get_ref<const std::string&>() == "1";
  if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
  return false;
}

// ---- where the session value sits in a frame, for masking --------------------

struct Span {
  std::size_t begin, end;
};

// A lenient walk over JSON text that only needs to find the raw extent of
// the auth object's "session" values.
class FrameScanner {
 public:
  explicit FrameScanner(std::string_view s) : s_(s) {}

  // Spans of every "session" value of the auth object, or nothing when the
  // text is not laid out as a frame or a bare object.
  std::optional<std::vector<Span>> session_spans() {
    std::size_t start = s_.find(kFrameStart);
    // Without the marker the walk starts at 0, where a bare object may stand. Positions count from
    // the start of the whole text, so the spans fit it directly.
    i_ = start == std::string_view::npos ? 0 : start;
    if (s_.substr(i_, 2) == "42") {
      i_ += 2;
      if (!expect('[') || !skip_value() || !expect(',')) return std::nullopt;
    }
    return object_sessions();
  }

 private:
  // strchr also finds the terminating zero of its list, so a NUL byte in the text has to be ruled
  // out separately.
  void ws() {
    while (i_ < s_.size() && std::strchr(" \t\n\r", s_[i_]) != nullptr && s_[i_] != '\0') ++i_;
  }
  bool expect(char c) {
    ws();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Expects to stand on the opening quote and ends just past the closing one. A backslash takes
  // the next byte with it, so \" does not end the string. That jump may pass the end of the text,
  // which the loop test then reports as unclosed.
  bool skip_string() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      if (s_[i_] == '\\') {
        i_ += 2;
        continue;
      }
      if (s_[i_++] == '"') return true;
    }
    return false;
  }
  bool skip_value() {
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      // Counts both bracket kinds together without pairing them, which is enough to find an
      // extent. Strings are skipped whole, so a brace inside one does not count.
      int depth = 0;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    // A number or word runs up to a comma, a closing bracket or white space. An empty one, as in
    // "a":, with no value, is a failure.
    const std::size_t b = i_;
    while (i_ < s_.size() && std::strchr(",}] \t\n\r", s_[i_]) == nullptr) ++i_;
    return i_ > b;
  }
  // Goes through the members at the object's top level; a "session" nested in another value is
  // skipped with that value. Any break in the layout gives nothing, even after spans were found.
  std::optional<std::vector<Span>> object_sessions() {
    if (!expect('{')) return std::nullopt;
    std::vector<Span> spans;
    ws();
    if (i_ < s_.size() && s_[i_] == '}') return spans;
    while (true) {
      ws();
      if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
      const std::size_t kb = i_;
      if (!skip_string()) return std::nullopt;
      // The key is decoded by the JSON parser, so a "session" spelled with Unicode escapes is
      // found too.
      const json key = json::parse(s_.substr(kb, i_ - kb), nullptr, false);
      if (!expect(':')) return std::nullopt;
      ws();
      const std::size_t vb = i_;
      if (!skip_value()) return std::nullopt;
      if (key.is_string() && key.get_ref<const std::string&>() == "session") {
        // Spans are half-open and leave out the quotes. In {"session":"abc"} the value starts at
        // 11 and ends before 16, which gives 12 to 15. Repeated keys each add a span.
        if (s_[vb] == '"')
          spans.push_back({vb + 1, i_ - 1});
        else
          spans.push_back({vb, i_});
      }
      ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') return spans;
      return std::nullopt;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view account_name(AccountKind kind) { return kind == AccountKind::demo ? "demo" : "real"; }

std::optional<AccountKind> parse_account(std::string_view text) {
  std::string t(trim_white(text));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "demo") return AccountKind::demo;
  if (t == "real") return AccountKind::real;
  return std::nullopt;
}

// Takes off one character at a time from each end. The result is a view, so the text passed in
// must outlive it.
std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = white_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = white_before_end(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

// Decodes each character and checks its value as well as its bytes. E2 80 A6 builds up 2, then
// 0x80, then 0x2026, which is in the three-byte range.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest value for each length, which refuses overlong forms: C0 80 decodes to 0, below the
    // 0x80 that two bytes must reach. Surrogates and values past U+10FFFF are refused with it.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Gives the auth object or the reason there is none. Apostrophes are left alone here, since one
// may belong to a value.
AuthSessionRead read_auth_session(std::string_view text) {
  std::string t = straighten_quotes(trim_white(text), false);
  drop_before_frame(t);
  json auth;
  if (t.size() >= 2 && t.compare(0, 2, "42") == 0) {
    // With exceptions turned off, bad JSON comes back as a discarded value.
    json v = json::parse(std::string_view(t).substr(2), nullptr, false);
    if (v.is_discarded()) return {std::nullopt, std::string(kSsidNotJson)};
    if (!v.is_array() || v.size() < 2 || !v[1].is_object()) return {std::nullopt, std::string(kSsidNoAuthObject)};
    auth = std::move(v[1]);
  } else {
    json v = json::parse(t, nullptr, false);
    if (v.is_discarded()) return {std::nullopt, std::string(kSsidNotJson)};
    if (!v.is_object()) return {std::nullopt, std::string(kSsidNoAuthObject)};
    auth = std::move(v);
  }
  if (!auth.contains("session")) return {std::nullopt, std::string(kSsidNoSession)};
  AuthSession session;
  // Must be read before the next line moves `auth` away.
  session.is_demo = connect_is_demo(auth);
  session.auth = std::move(auth);
  return {std::move(session), {}};
}

// Writes compact JSON with the keys in sorted order, so the text can differ from the frame that
// was read even when the content is equal.
std::string auth_text(const json& auth) { return "42" + json::array({"auth", auth}).dump(); }

SsidCheck normalise_ssid(std::string_view pasted) {
  const auto refuse = [](std::string_view why) {
    SsidCheck c;
    c.error = why;
    return c;
  };
  std::string_view first = trim_white(pasted);
  if (first.empty()) return refuse(kPasteSsid);
  // Straight and curly single quotes become double ones too, so {'session':'a','isDemo':1} turns
  // into JSON.
  std::string s = straighten_quotes(first, true);
  drop_before_frame(s);
  // A bare object gets the frame put around it, so from here on there is one form to check.
  if (!s.empty() && s.front() == '{' && contains(s, "\"session\"") && contains(s, "\"isDemo\""))
    s = "42[\"auth\"," + s + "]";
  s = std::string(trim_white(s));
  if (s.empty()) return refuse(kPasteSsid);
  if (s.compare(0, kFrameStart.size(), kFrameStart) != 0) return refuse(kSsidBadPrefix);
  if (!contains(s, "\"session\"") || !contains(s, "\"isDemo\"")) return refuse(kSsidMissingField);
  // Spots a paste that lost its end before the parser would call it bad JSON:
  // 42["auth",{"session":"a" has one '[' and no ']'.
  const auto count = [&](char c) { return std::count(s.begin(), s.end(), c); };
  if (s.size() < 2 || count('[') != count(']') || count('{') != count('}') || !s.ends_with("}]"))
    return refuse(kSsidCutOff);
  AuthSessionRead read = read_auth_session(s);
  if (!read.session) return refuse(read.error);
  auto kind = clear_kind(read.session->auth);
  if (!kind) return refuse(kSsidNoKind);
  SsidCheck ok;
  // Keeps the repaired text, not a fresh dump of the parsed object, so key order and spacing stay
  // as pasted.
  ok.ssid = std::move(s);
  ok.kind = *kind;
  return ok;
}

std::optional<AccountKind> detect_account_kind(std::string_view ssid) {
  AuthSessionRead read = read_auth_session(ssid);
  if (!read.session) return std::nullopt;
  return clear_kind(read.session->auth);
}

std::optional<std::string> read_ssid_currency(std::string_view ssid) {
  // Searches the raw text, so it works without a full parse, and knows the key with no space or
  // one space after the colon. A value that is unclosed, blank or over 8 bytes moves on to the
  // second spelling. " usd" comes back as "USD".
  for (std::string_view pattern : {std::string_view("\"currency\":\""), std::string_view("\"currency\": \"")}) {
    auto p = ssid.find(pattern);
    if (p == std::string_view::npos) continue;
    const std::size_t from = p + pattern.size();
    auto q = ssid.find('"', from);
    if (q == std::string_view::npos) continue;
    std::string code(trim_white(ssid.substr(from, q - from)));
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!code.empty() && code.size() <= 8) return code;
  }
  return std::nullopt;
}

// Shows the two ends of the text around an ellipsis. 42["auth",{"isDemo":1,"session":"abcdefgh"}]
// is 44 bytes: the head is the first 16, and the tail starts as "abcdefgh"}] and shrinks to
// efgh"}].
std::string mask_ssid(std::string_view ssid) {
  const std::string_view t = trim_white(ssid);
  const std::size_t n = t.size();
  // Everything counts as secret until the scanner has located the values. Text it cannot follow
  // shows no head, and at most its last four bytes when longer than 28.
  std::vector<bool> secret(n, true);
  if (auto spans = FrameScanner(t).session_spans()) {
    std::fill(secret.begin(), secret.end(), false);
    for (const Span& sp : *spans) std::fill(secret.begin() + sp.begin, secret.begin() + sp.end, true);
  }
  // At 28 bytes or fewer there is no tail, and the head is at most 12.
  std::size_t head_end = n > 28 ? 16 : std::min<std::size_t>(12, n);
  std::size_t tail_begin = n > 28 ? n - 12 : n;
  // The head stops before the session value; the tail keeps at most four of
  // its bytes; neither cuts a character in two.
  for (std::size_t i = 0; i < head_end; ++i) {
    if (secret[i]) {
      head_end = i;
      break;
    }
  }
  while (head_end > 0 && head_end < n && is_continuation(t[head_end])) --head_end;
  std::size_t shown = std::count(secret.begin() + tail_begin, secret.end(), true);
  // Moves the tail forward until four secret bytes remain; other bytes passed on the way are
  // dropped as well.
  while (shown > 4) {
    if (secret[tail_begin]) --shown;
    ++tail_begin;
  }
  while (tail_begin < n && is_continuation(t[tail_begin])) ++tail_begin;
  std::string out(t.substr(0, head_end));
  out += "\u2026";
  out += t.substr(tail_begin);
  return out;
}

}  // namespace sarnavel
