/*
 * Turns a written asset name into a broker code in two stages. resolve_asset first reduces the
 * request to an OTC flag, a leading-hash flag and a bare key, and builds spellings from them in
 * order of preference. Each spelling then goes through find_in_table, which compares more and more
 * loosely, and finish writes the hit in code form. With no hit, the code is built from the request
 * alone. clean_asset_name is separate and never consults the table.
 */
#include "po_symbols.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "ssid_text.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

// Company names the pages and signals use for stocks, after clean-up.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kCompanies{{
    {"APPLE", "AAPL"},     {"MICROSOFT", "MSFT"}, {"GOOGLE", "GOOGL"},          {"ALPHABET", "GOOGL"},
    {"AMAZON", "AMZN"},    {"TESLA", "TSLA"},     {"NVIDIA", "NVDA"},           {"NETFLIX", "NFLX"},
    {"FACEBOOK", "FB"},    {"EXXON", "XOM"},      {"MCDONALDS", "MCD"},         {"MCDONALD", "MCD"},
    {"CISCO", "CSCO"},     {"INTEL", "INTC"},     {"JOHNSON", "JNJ"},           {"BOEING", "BA"},
    {"AMERICANEXPRESS", "AXP"}, {"META", "FB"},
}};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Changes ASCII letters only; other bytes pass through, so the length stays the same and offsets
// still fit.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// `chars` is a set of single characters, not a substring to look for.
std::string without(std::string_view s, std::string_view chars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Some maximal run of ASCII letters and digits is exactly "OTC".
bool has_otc_word(std::string_view up) {
  // An underscore ends a run, so "EURUSD_OTC" has the word, while "EURUSDOTC" is one long run and
  // does not.
  std::size_t i = 0;
  while (i < up.size()) {
    if (!is_alnum(up[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < up.size() && is_alnum(up[j])) ++j;
    if (up.substr(i, j - i) == "OTC") return true;
    i = j;
  }
  return false;
}

// The loosest spelling compared: "#EUR/USD OTC" and "eurusd_otc" both become "eurusd".
std::string compact_key(std::string_view name) { return without(normalize_asset_key(name), "/ -"); }

// The table's names that `wanted` selects, sorted in byte order.
template <class Pred>
std::vector<std::string> collect(const AssetTable& table, Pred pred) {
  // Sorting makes the pick among several matches independent of the table's iteration order.
  std::vector<std::string> names;
  for (const auto& [name, quote] : table)
    if (pred(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Breaks a tie between names that match equally loosely. `names` must not be empty, since the last
// resort is its first entry.
std::string choose(const std::vector<std::string>& names, std::string_view candidate) {
  const std::string want = lower(candidate);
  for (const auto& n : names)
    if (lower(n) == want) return n;
  // A dashed candidate prefers a dashed name; one without a dash prefers a stock-style name with a
  // leading '#'.
  if (normalize_asset_key(candidate).find('-') != std::string::npos) {
    for (const auto& n : names)
      if (n.find('-') != std::string::npos) return n;
  } else {
    for (const auto& n : names)
      if (!n.empty() && n.front() == '#') return n;
  }
  return names.front();
}

// Tries exact, case-blind, normalized, compact and finally coin-only matches, and stops at the
// first step that finds something. From the normalized step on the OTC ending is ignored, so
// "EURUSD_otc" can find a listed "EURUSD", and the reverse.
std::optional<std::string> find_in_table(const AssetTable& table, std::string_view c) {
  if (table.count(std::string(c))) return std::string(c);
  const std::string want = lower(c);
  {
    auto same_case = collect(table, [&](const std::string& n) { return lower(n) == want; });
    if (!same_case.empty()) return same_case.front();
  }
  const std::string loose = normalize_asset_key(c);
  if (auto names = collect(table, [&](const std::string& n) { return normalize_asset_key(n) == loose; });
      !names.empty())
    return choose(names, c);
  const std::string compact = without(loose, "/ -");
  if (auto names = collect(table, [&](const std::string& n) { return compact_key(n) == compact; }); !names.empty())
    return choose(names, c);
  // Drops the quote currency, so "btcusdt" and "btcusd" both look for "btc". The size checks leave
  // at least one character for the coin.
  std::optional<std::string> coin;
  if (ends_with(compact, "usd") && compact.size() >= 4)
    coin = compact.substr(0, compact.size() - 3);
  else if (ends_with(compact, "usdt") && compact.size() >= 5)
    coin = compact.substr(0, compact.size() - 4);
  if (coin) {
    if (auto names = collect(table, [&](const std::string& n) { return compact_key(n) == *coin; }); !names.empty())
      return choose(names, c);
  }
  return std::nullopt;
}

// A listed name's own OTC mark wins over the request: "EUR/USD OTC" gives "EURUSD_otc" even when
// `otc` is false. A name already ending in "_otc" is returned as listed; any other gets the ending
// only when `otc` is set.
std::string finish(std::string_view found, bool otc) {
  std::string_view t = trim_white(found);
  if (ends_with(upper(t), " OTC"))
    return without(trim_white(t.substr(0, t.size() - 4)), "/ ") + "_otc";
  if (ends_with(lower(t), "_otc")) return std::string(t);
  return without(t, "/ ") + (otc ? "_otc" : "");
}

}  // namespace

std::string normalize_asset_key(std::string_view name) {
  std::string s = lower(trim_white(name));
  // Both endings are tested in turn, so "eurusd otc_otc" loses the two of them.
  if (s.size() > 3 && ends_with(s, "_otc")) s.resize(s.size() - 4);
  if (s.size() >= 4 && ends_with(s, " otc")) {
    s.resize(s.size() - 4);
    s = std::string(trim_white(s));
  }
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  return s.substr(hashes);
}

AssetCode resolve_asset(std::string_view requested, const AssetTable& table) {
  const std::string_view raw_in = trim_white(requested);
  if (raw_in.empty()) return {{}, "currency is required"};
  const std::string up = upper(raw_in);

  const bool otc = has_otc_word(up) || ends_with(up, "_OTC");

  // The marker is cut off here because `otc` already remembers it; sfx puts it back in the
  // broker's form.
  std::string base = up;
  const std::string_view tail_trimmed = trim_end(up);
  if (ends_with(tail_trimmed, "_OTC"))
    base = std::string(trim_white(tail_trimmed.substr(0, tail_trimmed.size() - 4)));
  else if (ends_with(tail_trimmed, "OTC"))
    base = std::string(trim_white(tail_trimmed.substr(0, tail_trimmed.size() - 3)));

  const bool hash = !base.empty() && base.front() == '#';
  std::size_t hashes = 0;
  while (hashes < base.size() && base[hashes] == '#') ++hashes;
  // `raw` keeps dashes and `key` drops them: "BRK-B" gives "BRK-B" and "BRKB". Both are needed, as
  // the table may list either form.
  std::string raw = without(std::string_view(base).substr(hashes), "/ ");
  std::string key = without(raw, "-");
  // Reached by input that is only markers, such as "#" or "OTC". The message quotes the request
  // untrimmed.
  if (key.empty()) return {{}, "invalid currency: " + std::string(requested)};
  // Names are compared without spaces, slashes and dashes, so "American Express" matches and
  // becomes "AXP". Replacing `raw` too means the ticker no longer counts as dashed.
  for (const auto& [name, code] : kCompanies) {
    if (key == name) {
      key = raw = std::string(code);
      break;
    }
  }
  const bool dashed = raw.find('-') != std::string::npos;

  const auto sfx = [otc](const std::string& x) { return otc ? x + "_otc" : x; };
  std::optional<std::string> coin;
  const std::string key_lower = lower(key);
  // The length checks keep the coin from being empty: "USDT" and "USD" on their own yield none.
  if (ends_with(key_lower, "usdt") && key.size() > 4)
    coin = key.substr(0, key.size() - 4);
  else if (ends_with(key_lower, "usd") && key.size() >= 4)
    coin = key.substr(0, key.size() - 3);

  // Order is preference: dashed forms first, then the requested market, then the bare key and "
  // OTC" spellings, then the coin. Repeats only cost another lookup.
  std::vector<std::string> candidates;
  const auto add = [&](bool when, std::string c) {
    if (when) candidates.push_back(std::move(c));
  };
  add(dashed, hash ? "#" + sfx(raw) : sfx(raw));
  add(dashed, "#" + sfx(raw));
  add(dashed, sfx(raw));
  add(true, hash ? "#" + sfx(key) : sfx(key));
  add(true, "#" + sfx(key));
  add(true, sfx(key));
  add(dashed, raw);
  add(true, key);
  add(true, "#" + key);
  add(true, key + " OTC");
  add(true, "#" + key + " OTC");
  add(dashed, raw + " OTC");
  if (coin) {
    add(true, sfx(*coin));
    add(true, "#" + sfx(*coin));
    add(true, *coin);
  }

  if (!table.empty()) {
    // Each candidate passes through every matching step before the next is tried, so a loose match
    // of an early one beats an exact match of a later one.
    for (const auto& c : candidates) {
      const std::string_view t = trim_white(c);
      if (t.empty()) continue;
      if (auto found = find_in_table(table, t)) return {finish(*found, otc), {}};
    }
  }

  // Nothing listed fits: send the name the broker most likely uses.
  if (otc) {
    if (hash && dashed) return {"#" + raw + "_otc", {}};
    if (dashed) return {raw + "_otc", {}};
    if (hash) return {"#" + key + "_otc", {}};
    return {key + "_otc", {}};
  }
  // Unlike the OTC fallback, this one drops dashes: "#BRK-B" is sent as "#BRKB".
  return {hash ? "#" + key : key, {}};
}

std::string clean_asset_name(std::string_view asset) {
  std::string s = without(upper(trim_white(asset)), " #-/");
  // Folding "_OTC" into "OTC" first lets the next loop remove the underscore along with the
  // marker, also in mid-name.
  for (std::size_t at = s.find("_OTC"); at != std::string::npos; at = s.find("_OTC", at)) s.replace(at, 4, "OTC");
  for (std::size_t at = s.find("OTC"); at != std::string::npos; at = s.find("OTC", at)) s.erase(at, 3);
  while (!s.empty() && s.back() == '_') s.pop_back();
  // Input made only of markers, such as "OTC", must not turn into a bare "_OTC" key.
  if (s.empty()) return s;
  return s + "_OTC";
}

}  // namespace sarnavel
