/*
 * Turns the product tables built into the program into one Context, copying their string views
 * into strings the Context owns. The version text, the development URL and the window patterns are
 * checked on the way, and a bad one throws std::invalid_argument, so the caller gets a complete
 * Context or none. The default icon is computed pixel by pixel instead of being loaded.
 */
#include "context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "config_tables.hpp"

namespace sarnavel {
namespace {

int parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) throw std::invalid_argument("bad version number");
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) throw std::invalid_argument("bad version number");
  return v;
}

void check_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) throw std::invalid_argument("bad development URL");
  for (char c : url.substr(0, scheme_end))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      throw std::invalid_argument("bad development URL");
  if (url.size() == scheme_end + 3) throw std::invalid_argument("bad development URL");
}

}  // namespace

SemVer parse_semver(const std::string& text) {
  SemVer v;
  std::string_view s = text;
  // The build part is cut off first because it may hold a '-' itself: "1.4.2+a-b" has build "a-b"
  // and no pre. "1.4.2-rc.1+77" gives build "77", pre "rc.1" and the numbers 1, 4 and 2.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  auto d1 = s.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : s.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos) throw std::invalid_argument("bad version");
  v.major = parse_number(s.substr(0, d1));
  v.minor = parse_number(s.substr(d1 + 1, d2 - d1 - 1));
  v.patch = parse_number(s.substr(d2 + 1));
  return v;
}

std::array<std::uint8_t, 16 * 16 * 4> default_window_icon() {
  // A red disc with a light rising line: the emblem reduced to what 16 px can hold.
  std::array<std::uint8_t, 16 * 16 * 4> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      double dx = x + 0.5 - 8, dy = y + 0.5 - 8;
      double r = std::sqrt(dx * dx + dy * dy);
      // Opaque up to 6.5 pixels from the centre at (8, 8) and clear from 7.5, with a ramp between
      // that smooths the edge. Pixel (1, 7) lies about 6.52 away, so its alpha is 250.
      double a = std::clamp(7.5 - r, 0.0, 1.0);
      std::uint8_t* p = &px[(y * 16 + x) * 4];
      // The rising line: y = 11 - x * 0.6 across the middle of the disc.
      bool notch = std::abs((y + 0.5) - (11.0 - (x + 0.5) * 0.6)) < 0.9 && x >= 3 && x <= 12;
      p[0] = notch ? 255 : 226;
      p[1] = notch ? 214 : 38;
      p[2] = notch ? 214 : 52;
      p[3] = static_cast<std::uint8_t>(a * 255);
    }
  }
  return px;
}

Context build_app_context(const assets::AssetCatalogue& catalogue) {
#ifdef SARNAVEL_TEST_BUILD
  // Lets the start-up test see how a failed build ends the process.
  if (const char* f = std::getenv("SARNAVEL_TEST_FAIL_CONTEXT"); f != nullptr && *f == '1')
    throw std::runtime_error("configuration build failed on request");
#endif
  const auto& p = config::product();
  Context c;
  c.product_name = std::string(p.name);
  c.version = std::string(p.version);
  c.package_version = parse_semver(c.version);
  c.identifier = std::string(p.identifier);
  check_url(p.dev_url);
  c.dev_url = std::string(p.dev_url);
  for (const auto& set : config::window_sets())
    if (set.pattern.empty()) throw std::invalid_argument("empty window pattern");

  const auto& mw = p.main_window;
  c.main_window.label = std::string(mw.label);
  c.main_window.url = std::string(mw.url);
  c.main_window.title = std::string(mw.title);
  c.main_window.width = mw.width;
  c.main_window.height = mw.height;
  c.main_window.min_width = mw.min_width;
  c.main_window.min_height = mw.min_height;
  c.main_window.center = mw.center;
  c.main_window.resizable = mw.resizable;
  c.main_window.decorations = mw.decorations;
  for (int i = 0; i < 4; ++i) c.main_window.background[i] = mw.background[i];

  c.policy = assets::configured_policy();
  // Only the address is kept, so the catalogue must outlive the Context and its copies.
  c.catalogue = &catalogue;
  c.default_icon = default_window_icon();
  return c;
}

}  // namespace sarnavel
