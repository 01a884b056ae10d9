/*
 * Keeps a map of payout percents by asset and expiry bucket in memory and mirrors it to a JSON
 * file. An observation enters through remember, which merges it into the map under mutex_ and
 * renders the whole map as text; write then puts that text on disk under save_mutex_, so lookups
 * do not wait for a save. Generation numbers taken under the first lock let write drop a text that
 * a later one has overtaken. The path has to be set before the first remember or lookup, because
 * loading is tried once, with or without a path.
 */
#include "po_observed.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "po_symbols.hpp"
#include "strict_json.hpp"

namespace sarnavel {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr double kRealizedWindowSeconds = 2700;

// The library reports unsigned numbers as integers too, so the first test has to exclude them. A
// parsed 85 is stored as unsigned and takes the second branch, -1 takes the first, and
// 9223372036854775808 gives nothing instead of wrapping negative. Fractions such as 85.0 are
// refused.
std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Fills `rec` from the fields that are present; false on a wrong type.
bool read_fields(const json* pct, const json* at, const json* n, const json* source, const json* last, Observed& rec) {
  // Percent and time are required; the other fields keep the defaults of Observed when absent.
  if (pct == nullptr || at == nullptr) return false;
  auto p = as_i64(*pct);
  if (!p || !at->is_number()) return false;
  rec.pct = *p;
  rec.at = at->get<double>();
  if (n != nullptr) {
    auto count = as_u64(*n);
    if (!count) return false;
    rec.n = *count;
  }
  if (source != nullptr) {
    if (!source->is_string()) return false;
    rec.source = source->get<std::string>();
  }
  // Null counts as absent here because observed_payouts_text writes null for a missing last. A
  // null n or source is a wrong type.
  if (last != nullptr && !last->is_null()) {
    auto l = as_i64(*last);
    if (!l) return false;
    rec.last = *l;
  }
  return true;
}

std::optional<Observed> read_record(const json& v) {
  Observed rec;
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 5) return std::nullopt;
    // Positions past the end become null pointers, so trailing elements may be left off: [85,
    // 1700000000] reads as pct 85 with n 0 and no source.
    const auto at = [&](std::size_t i) { return i < v.size() ? &v[i] : nullptr; };
    if (!read_fields(at(0), at(1), at(2), at(3), at(4), rec)) return std::nullopt;
    return rec;
  }
  if (!v.is_object()) return std::nullopt;
  const auto field = [&](const char* key) -> const json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  if (!read_fields(field("pct"), field("at"), field("n"), field("source"), field("last"), rec)) return std::nullopt;
  return rec;
}

// Writes `text` to its own temporary file beside `path`, flushes it to the
// disk and renames it over `path`.
bool write_whole_file(const fs::path& path, const std::string& text, std::uint64_t generation) {
  fs::path tmp = path;
  // Process id and generation keep concurrent writers apart: generation 7 in process 123 writes
  // "observed_payouts.123-7.tmp". Staying in the target's directory keeps the rename within one
  // file system, where it replaces the old file in one step.
  tmp.replace_extension("." + std::to_string(::getpid()) + "-" + std::to_string(generation) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    // A write may take fewer bytes than asked, so the loop continues from where the last one
    // stopped.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a power loss could leave the final
  // name on an incomplete file. The close below runs even after a failure, so the descriptor is
  // not leaked.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

std::int64_t payout_bucket(std::optional<std::int64_t> duration) {
  if (!duration || *duration == 0) return 0;
  const std::int64_t d = *duration;
  // Each bound is inclusive and rounds up: 45 gives 60, 300 stays 300, 301 gives 600.
  if (d <= 20) return 20;
  if (d <= 30) return 30;
  if (d <= 60) return 60;
  if (d <= 180) return 180;
  if (d <= 300) return 300;
  if (d <= 600) return 600;
  return 900;
}

// add_observation builds the same key by hand, so the two must change together or lowest will miss
// stored records.
std::string observation_key(std::string_view asset, std::optional<std::int64_t> duration) {
  return clean_asset_name(asset) + "@" + std::to_string(payout_bucket(duration));
}

std::optional<ObservedMap> read_observed_payouts(std::string_view bytes) {
  auto doc = parse_strict_json(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  ObservedMap map;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    auto rec = read_record(it.value());
    // One unreadable record rejects the whole file, so a partial map is never returned.
    if (!rec) return std::nullopt;
    map.emplace(it.key(), std::move(*rec));
  }
  return map;
}

std::string observed_payouts_text(const ObservedMap& map) {
  ordered_json doc = ordered_json::object();
  for (const auto& [key, rec] : map) {
    ordered_json r = ordered_json::object();
    r["pct"] = rec.pct;
    // JSON has no form for NaN or infinity.
    r["at"] = std::isfinite(rec.at) ? ordered_json(rec.at) : ordered_json(nullptr);
    r["n"] = rec.n;
    r["source"] = rec.source;
    r["last"] = rec.last ? ordered_json(*rec.last) : ordered_json(nullptr);
    doc[key] = std::move(r);
  }
  // The replace handler substitutes invalid UTF-8 in a key or source; the default one would throw.
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

bool add_observation(ObservedMap& map, std::string_view asset, std::optional<std::int64_t> duration,
                     std::int64_t percent, std::string_view source, double now) {
  // Both refusals come before the map is touched, so a false return leaves no empty record behind.
  if (percent < 50 || percent > 100) return false;
  const std::string name = clean_asset_name(asset);
  if (name.empty()) return false;
  auto [it, fresh] = map.try_emplace(name + "@" + std::to_string(payout_bucket(duration)));
  Observed& rec = it->second;
  // A new record starts with pct 0, which must not enter the minimum or the lowest would stay 0.
  // Observing 85, 82 and 90 leaves pct 82, last 90 and n 3.
  if (fresh) {
    rec.pct = percent;
    rec.n = 1;
  } else {
    rec.pct = std::min(rec.pct, percent);
    rec.n += 1;
  }
  rec.last = percent;
  rec.at = now;
  rec.source = std::string(source);
  return true;
}

std::optional<std::int64_t> realized_payout_in(const ObservedMap& map, std::string_view clean_name, double now) {
  if (clean_name.empty()) return std::nullopt;
  const std::string prefix = std::string(clean_name) + "@";
  std::optional<std::int64_t> best;
  double best_at = -std::numeric_limits<double>::infinity();
  // Keys with the same prefix are neighbours in the sorted map, so the scan covers just this
  // asset's buckets. The "@" in the prefix keeps "EURUSD" from matching "EURUSD_OTC@60".
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const Observed& rec = it->second;
    if (rec.source != "open" && rec.source != "settle") continue;
    const double age = now - rec.at;
    if (std::isnan(age) || !(age <= kRealizedWindowSeconds)) continue;
    const std::int64_t figure = rec.last.value_or(rec.pct);
    // Checked again because read_observed_payouts accepts any integer percent from the file.
    if (figure < 50 || figure > 100) continue;
    if (!best || rec.at > best_at) {
      best = figure;
      best_at = rec.at;
    }
  }
  return best;
}

double unix_seconds_now() {
  using namespace std::chrono;
  const double s = duration<double>(system_clock::now().time_since_epoch()).count();
  return s > 0 ? s : 0;
}

// ---- the store ------------------------------------------------------------------

void ObservedStore::set_path_once(fs::path path) {
  std::lock_guard lock(mutex_);
  if (!path_) path_ = std::move(path);
}

std::optional<fs::path> ObservedStore::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// The caller must hold mutex_. The flag is set before reading, so a missing or malformed file is
// not tried again; the map then starts empty.
void ObservedStore::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  if (!path_) return;
  std::ifstream in(*path_, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto map = read_observed_payouts(bytes)) map_ = std::move(*map);
}

std::optional<ObservedStore::Save> ObservedStore::remember(std::string_view asset,
                                                           std::optional<std::int64_t> duration,
                                                           std::int64_t percent, std::string_view source) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (!add_observation(map_, asset, duration, percent, source, unix_seconds_now())) return std::nullopt;
  // Number and text are taken under one lock, so a higher generation always holds the later map.
  ++generation_;
  if (!path_) return std::nullopt;
  return Save{generation_, observed_payouts_text(map_), *path_};
}

void ObservedStore::write(const Save& save) {
  std::lock_guard lock(save_mutex_);
  // A newer map is on disk already; this older one must not replace it.
  if (save.generation <= saved_generation_) return;
  if (write_whole_file(save.path, save.text, save.generation)) saved_generation_ = save.generation;
}

void ObservedStore::record(std::string_view asset, std::optional<std::int64_t> duration, std::int64_t percent,
                           std::string_view source) {
  if (auto save = remember(asset, duration, percent, source)) write(*save);
}

std::optional<std::int64_t> ObservedStore::lowest(std::string_view asset, std::int64_t duration) {
  const std::string key = observation_key(asset, duration);
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second.pct;
}

// The name is used as given, so it must already be clean; lowest cleans its own.
std::optional<std::int64_t> ObservedStore::realized(std::string_view clean_name) {
  std::lock_guard lock(mutex_);
  load_locked();
  return realized_payout_in(map_, clean_name, unix_seconds_now());
}

ObservedMap ObservedStore::snapshot() {
  std::lock_guard lock(mutex_);
  load_locked();
  return map_;
}

}  // namespace sarnavel
