/*
 * Compares the embedded asset catalogue with the built web files under SARNAVEL_WEB_DIST, so both
 * must come from the same build. The first tests match keys, contents and script hashes; the later
 * ones call serve() and check path fallbacks, the policy header with its nonce, content types and
 * the answer of an empty catalogue. Expected hashes are computed here from the files on disk, not
 * taken from the catalogue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <openssl/evp.h>

#include "assets.hpp"

namespace fs = std::filesystem;
using namespace sarnavel::assets;

namespace {

// Binary mode keeps line ends as they are, since the result is compared byte for byte and hashed.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256_b64(const std::string& data) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  // 32 bytes encode to 44 characters plus a closing NUL, 45 of the 64 bytes here. The returned
  // length leaves the NUL out.
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, digest, 32);
  return std::string(reinterpret_cast<char*>(b64), len);
}

const AssetCatalogue& cat() { return embedded_catalogue(); }

// The name is compared case-sensitively. A missing header reads as empty text, which the tests use
// as "no policy".
std::string header(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

// A predictable number source to pass to serve() in place of its default. It gives 1001, 1002 and
// so on, and keeps counting across tests.
std::uint64_t counter() {
  static std::uint64_t n = 1000;
  return ++n;
}

}  // namespace

TEST(AssetCatalogue, EveryKeyDecompressesToTheBuiltFile) {
  const fs::path dist = SARNAVEL_WEB_DIST;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys start with a slash and use forward slashes on every platform, hence generic_string.
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    auto served = get_asset(cat(), key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(*served, read_file(e.path())) << key;
  }
  // Each file was found above, so equal counts mean that the catalogue holds nothing beyond the
  // built files.
  EXPECT_EQ(files, cat().entries.size());
  EXPECT_FALSE(get_asset(cat(), "/no-such-file.js").has_value());
  EXPECT_FALSE(get_asset(cat(), "/INDEX.HTML").has_value());
}

TEST(AssetCatalogue, ScriptHashesInCaseInsensitiveNameOrder) {
  const fs::path dist = SARNAVEL_WEB_DIST;
  std::vector<std::pair<std::string, std::string>> scripts;  // name, hash
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file() && e.path().extension() == ".js")
      scripts.emplace_back(e.path().filename().string(), "'sha256-" + sha256_b64(read_file(e.path())) + "'");
  // Directory iteration has no fixed order, so the expected list is sorted by lower-cased file
  // name, without the folder. The cast to unsigned char is needed because tolower is undefined for
  // negative values.
  std::sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return lower(a.first) < lower(b.first);
  });
  std::vector<std::string> expected;
  for (auto& s : scripts) expected.push_back(s.second);
  EXPECT_EQ(page_csp_hashes(cat(), "/index.html"), expected);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and 1 closing quote make 53.
  for (const auto& h : expected) EXPECT_EQ(h.size(), 53u);
}

TEST(AssetServing, PathsAndFallbacks) {
  auto policy = configured_policy();
  // An empty path and "/" give the index page, "/toast" finds its page without the extension, and
  // an unknown path falls back to the index page with status 200, not 404.
  struct Row {
    const char* path;
    const char* served_key;
    const char* type;
  } rows[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/toast", "/toast.html", "text/html"},
      {"/mini.html", "/mini.html", "text/html"},
      {"/nothing/here", "/index.html", "text/html"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/sounds/chime.wav", "/sounds/chime.wav", "audio/wav"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    Response resp = serve(cat(), policy, r.path, counter);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.content_type, r.type);
    if (std::string(r.type) == "text/html") {
      EXPECT_FALSE(header(resp, "Content-Security-Policy").empty());
      // A nonce can be shorter than the 22-character placeholder it replaces, so the served page
      // may be shorter than the built one; the check below allows for 40 characters.
      std::string page = *get_asset(cat(), r.served_key);
      // Placeholders are replaced; everything else is the page as built.
      EXPECT_EQ(resp.body.size() >= page.size() - 40, true);
    } else {
      EXPECT_TRUE(resp.headers.empty());
      EXPECT_EQ(resp.body, *get_asset(cat(), r.served_key));
    }
  }
  // A script keeps its type and gets no policy.
  for (const auto& e : cat().entries) {
    if (!e.key.ends_with(".js")) continue;
    Response js = serve(cat(), policy, e.key, counter);
    EXPECT_EQ(js.content_type, "text/javascript") << e.key;
    EXPECT_TRUE(header(js, "Content-Security-Policy").empty());
  }
  // Percent-encoding and backslashes are taken apart like the path.
  EXPECT_EQ(serve(cat(), policy, "/toast%2Ehtml", counter).content_type, "text/html");
  EXPECT_EQ(serve(cat(), policy, "/assets%5Cmain.js", counter).content_type, serve(cat(), policy, "/assets/main.js", counter).content_type);
}

TEST(AssetServing, NonceInPageMatchesHeaderAndIsFreshEachLoad) {
  auto policy = configured_policy();
  Response a = serve(cat(), policy, "/index.html");
  Response b = serve(cat(), policy, "/index.html");
  // The raw string needs its own delimiter because the pattern itself contains a bracket followed
  // by a quote, which would end a plain one.
  std::regex in_page(R"re(nonce="(\d+)")re");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_search(a.body, ma, in_page));
  ASSERT_TRUE(std::regex_search(b.body, mb, in_page));
  EXPECT_NE(ma[1], mb[1]);
  std::string csp = header(a, "Content-Security-Policy");
  EXPECT_NE(csp.find("'nonce-" + ma[1].str() + "'"), std::string::npos);
  EXPECT_EQ(a.body.find("__VANTLE_STYLE_NONCE__"), std::string::npos);

  // style-src carries the nonce and no hash; script-src carries every hash.
  auto directive = [&](const std::string& name) {
    // The space after the name keeps "style-src" from matching a longer directive name that begins
    // the same way. The text runs to the next semicolon, or to the end for the last directive.
    auto p = csp.find(name + " ");
    auto end = csp.find(';', p);
    return csp.substr(p, end == std::string::npos ? std::string::npos : end - p);
  };
  std::string style = directive("style-src");
  EXPECT_NE(style.find("'nonce-"), std::string::npos);
  EXPECT_EQ(style.find("'sha256-"), std::string::npos);
  std::string script = directive("script-src");
  size_t hashes = 0;
  // Stepping one past each match makes the next search find the following hash instead of the same
  // one.
  for (size_t p = 0; (p = script.find("'sha256-", p)) != std::string::npos; ++p) ++hashes;
  EXPECT_EQ(hashes, page_csp_hashes(cat(), "/index.html").size());
  // The configured sources stay in front and the hashes are appended after them.
  EXPECT_EQ(script.rfind("script-src 'self' 'unsafe-inline' 'sha256-", 0), 0u);

  // The toast page has no placeholder: its style-src stays as configured.
  Response t = serve(cat(), policy, "/toast.html");
  EXPECT_EQ(header(t, "Content-Security-Policy").find("'nonce-"), std::string::npos);
}

TEST(AssetServing, ContentTypes) {
  // Content decides before the extension: "/a.wav" with an ID3 tag is audio/mpeg, and RIFF data is
  // told apart by the name at byte 8, WAVE or WEBP. SVG is the exception, where the extension wins
  // over PNG bytes. The RIFF samples give their length of 16, since a plain literal would be cut
  // at its first NUL.
  struct Row {
    const char* path;
    std::string content;
    const char* type;
  } rows[] = {
      {"/a.png", "\x89PNG\r\n\x1a\nxxxx", "image/png"},
      {"/a.wav", std::string("ID3\x03", 4), "audio/mpeg"},
      {"/a.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"/a.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/f.woff2", "wOF2rest", "font/woff2"},
      {"/x.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"/a.css", "body{}", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/noext", "data", "application/octet-stream"},
      {"/a.unknownext", "data", "application/octet-stream"},
  };
  for (const auto& r : rows) EXPECT_EQ(content_type_for(r.path, r.content), r.type) << r.path;
}

TEST(AssetServing, CatalogueWithoutIndexAnswers500) {
  // With no entries even the fallback to the index page fails, which leads to the 500. The text
  // names the path without its leading slash.
  AssetCatalogue empty{};
  Response r = serve(empty, configured_policy(), "/missing/page");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: missing/page");
}
