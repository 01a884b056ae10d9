/*
 * Turns a request path into a response built from the compressed catalogue. serve decodes and
 * normalises the path, tries a few catalogue keys in order, and decompresses the first one that
 * exists. HTML pages then get fresh nonces in place of their placeholders, and those nonces,
 * together with the script hashes, go into a copy of the policy sent as a header. Other files go
 * out unchanged, with a content type taken from their bytes or extension. The catalogue and the
 * base policy are only read, so nothing carries over from one request to the next.
 */
#include "assets.hpp"

#include <algorithm>
#include <stdexcept>
#include <sys/random.h>

#include <brotli/decode.h>

#include "config_tables.hpp"
#include "peers.hpp"

namespace sarnavel::assets {
namespace {

constexpr std::string_view kScriptNonce = "__VANTLE_SCRIPT_NONCE__";
constexpr std::string_view kStyleNonce = "__VANTLE_STYLE_NONCE__";

// The binary search relies on the entries being in byte order by key. The result points into the
// catalogue's own storage; null means the key is absent.
const AssetEntry* find(const AssetCatalogue& c, std::string_view key) {
  auto it = std::lower_bound(c.entries.begin(), c.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == c.entries.end() || it->key != key) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An escape that is cut short or
// has a non-hex digit stays as written, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // Only one byte is skipped, so the bytes after a bad lead byte are examined again on their own.
  // The cut-off pair E2 82 therefore yields two replacement characters.
  auto bad = [&] { out.append("\xEF\xBF\xBD"); ++i; };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length. Zero marks a byte that cannot start a
    // sequence: a continuation byte (80 to BF) or F8 and above.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) { bad(); continue; }
    bool ok = true;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
    // C0 and C1 could only encode ASCII in two bytes, which UTF-8 forbids as overlong.
    if (ok && len == 2 && c < 0xC2) ok = false;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // After E0 a second byte below A0 is overlong; after ED one from A0 up would encode a
      // surrogate.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) ok = false;
    }
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // After F0 a second byte below 90 is overlong; anything from F4 90 upwards lies beyond
      // U+10FFFF.
      if ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) ok = false;
    }
    if (!ok) { bad(); continue; }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Looks for the dot only after the last slash, so "/v1.2/file" has no extension, and lowercases
// the result so that "A.PNG" and "a.png" are treated alike.
std::string extension_of(std::string_view path) {
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

// Replaces each placeholder with its own fresh nonce; returns the nonces.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder, NonceSource nonce) {
  std::vector<std::string> drawn;
  size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    std::string n = std::to_string(nonce());
    page.replace(pos, placeholder.size(), n);
    // The search resumes behind the inserted number, so the inserted text is not scanned again.
    pos += n.size();
    drawn.push_back(std::move(n));
  }
  return drawn;
}

// Extends one directive, creating it if the policy lacks it. With nothing to add it returns early:
// an empty new directive would override default-src for that kind of content. 'self' is put in
// once, so adding nonces or hashes does not shut out the app's own files.
void add_sources(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.first == name; });
  if (it == policy.end()) {
    policy.emplace_back(std::string(name), std::vector<std::string>{});
    it = policy.end() - 1;
  }
  auto& src = it->second;
  if (std::find(src.begin(), src.end(), "'self'") == src.end()) src.emplace_back("'self'");
  for (const auto& n : nonces) src.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) src.push_back(h);
}

}  // namespace

std::uint64_t os_random_u64() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until all eight are filled. Any other failure throws, and no partly filled number
    // is returned as a nonce.
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source failed");
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

std::optional<std::string> get_asset(const AssetCatalogue& c, std::string_view key) {
  const AssetEntry* e = find(c, key);
  if (e == nullptr) return std::nullopt;
  // The buffer has exactly the recorded size. A stream that expands to more fails in the decoder,
  // and one that expands to less fails the size comparison, so the caller gets the whole file or
  // nothing.
  std::string out(e->size, '\0');
  size_t out_size = out.size();
  auto r = BrotliDecoderDecompress(e->stream.size(), e->stream.data(), &out_size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->size) return std::nullopt;
  return out;
}

std::vector<std::string> page_csp_hashes(const AssetCatalogue& c, std::string_view page_key) {
  std::vector<std::string> out(c.script_hashes.begin(), c.script_hashes.end());
  // Empty entries in the shared list are dropped, since each would add a blank source to the
  // policy.
  std::erase(out, "");
  for (const auto& p : c.page_hashes)
    if (p.page == page_key)
      for (auto h : p.hashes) out.emplace_back(h);
  return out;
}

std::vector<Directive> configured_policy() {
  const ServiceHosts& hosts = service_hosts();
  // Replaces the first "{role}" in a source with that role's host and keeps the text on both
  // sides. A source without a brace is returned as it is, and an unknown role is replaced by
  // nothing.
  auto fill = [&](std::string_view src) {
    std::string s(src);
    auto open = s.find('{');
    if (open == std::string::npos) return s;
    auto close = s.find('}', open);
    std::string role = s.substr(open + 1, close - open - 1);
    std::string value;
    for (const auto& h : config::release_hosts())
      if (h.role == role) value = std::string(h.value);
    // The site and API host follow the hosts in force (the test build's loopback fakes).
    auto host_of = [](const std::string& url) {
      auto p = url.find("://");
      return p == std::string::npos ? url : url.substr(p + 3);
    };
    // These two run after the table lookup so that the hosts in force win over the release values.
    if (role == "siteHost") value = host_of(hosts.site);
    if (role == "apiHost") value = host_of(hosts.api);
    return s.substr(0, open) + value + s.substr(close + 1);
  };
  std::vector<Directive> policy;
  for (const auto& d : config::csp()) {
    Directive out{std::string(d.name), {}};
    for (auto src : d.sources) out.second.push_back(fill(src));
    policy.push_back(std::move(out));
  }
#ifdef SARNAVEL_TEST_BUILD
  for (auto& d : policy)
    if (d.first == "connect-src")
      for (auto src : config::test_connect_sources()) d.second.emplace_back(src);
#endif
  return policy;
}

std::string format_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

// Signatures are tested before the extension table, so PNG bytes requested as "x.jpg" are served
// as image/png. SVG goes by name first because it is plain text without a fixed signature.
std::string content_type_for(std::string_view requested_path, std::string_view content) {
  std::string ext = extension_of(requested_path);
  if (ext == "svg") return "image/svg+xml";
  auto starts = [&](std::string_view sig) { return content.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  // WebP and WAV share the RIFF container; the four bytes at offset 8 tell them apart.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WAVE") return "audio/wav";
  // An MP3 without an ID3 tag starts with a frame sync of eleven set bits. A JPEG also starts with
  // FF, but its second byte D8 masked with E0 gives C0, so it passes on to its own test below.
  if (starts("ID3") || (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
                        (static_cast<unsigned char>(content[1]) & 0xE0) == 0xE0))
    return "audio/mpeg";
  if (starts("OggS")) return "audio/ogg";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  if (starts("GIF8")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},        {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"}, {"png", "image/png"},
      {"webp", "image/webp"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"ico", "image/x-icon"},    {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},        {"otf", "font/otf"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (const auto& [e, type] : kByExtension)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

Response serve(const AssetCatalogue& c, const std::vector<Directive>& policy, std::string_view url_path,
               NonceSource nonce) {
  std::string path(url_path);
  // One trailing slash is removed before decoding, so "/docs/" and "/docs" are the same request
  // and "/" becomes the index page. A slash written as "%2F" is still encoded here and is not
  // removed.
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = utf8_lossy(percent_decode(path));
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // Components joined by "/" behind one leading "/"; "\" separates too.
  std::string key = "/";
  {
    std::string comp;
    bool first = true;
    // Empty components are skipped, so "a//b" and "a\b" both give "/a/b". Dot components are not
    // resolved; they are ordinary text to be looked up in the catalogue.
    auto flush = [&] {
      if (comp.empty()) return;
      if (!first) key += '/';
      key += comp;
      comp.clear();
      first = false;
    };
    for (char ch : path) {
      if (ch == '/' || ch == '\\') flush();
      else comp.push_back(ch);
    }
    flush();
  }

  // The order is the exact file, a page without its extension, a directory's index, then the front
  // page. The last one lets a path known only to the front end's own routing load the app.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  std::string found;
  std::optional<std::string> content;
  for (const auto& cand : candidates) {
    if (find(c, cand) != nullptr) {
      content = get_asset(c, cand);
      found = cand;
      break;
    }
  }
  Response r;
  // Reached when not even "/index.html" exists, or when the chosen entry fails to decompress;
  // later candidates are not tried in that case.
  if (!content) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + path;
    return r;
  }

  if (ends_with(found, ".html")) {
    std::string page = utf8_lossy(*content);
    // The nonces go into a copy, because they are valid for this response only and must not pile
    // up in the shared policy.
    auto local = policy;
    auto script_nonces = fill_nonces(page, kScriptNonce, nonce);
    // The hashes are looked up under the key that was found, not the one requested, so a page
    // reached by fallback still gets its own list.
    add_sources(local, "script-src", script_nonces, page_csp_hashes(c, found));
    auto style_nonces = fill_nonces(page, kStyleNonce, nonce);
    add_sources(local, "style-src", style_nonces, {});
    r.headers.emplace_back("Content-Security-Policy", format_policy(local));
    r.content_type = "text/html";
    r.body = std::move(page);
    return r;
  }
  r.content_type = content_type_for(key, *content);
  r.body = std::move(*content);
  return r;
}

}  // namespace sarnavel::assets
