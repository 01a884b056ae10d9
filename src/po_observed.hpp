// Observed payouts: per asset and expiry bucket, the lowest and latest
// payout this application has seen on real order answers ("open") and on
// settled deals ("settle"), kept in "observed_payouts.json" in the
// application data folder so that the payout gate can distrust a listed
// payout that deals do not get.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sarnavel {

struct Observed {
  std::int64_t pct = 0;  // lowest percent seen
  double at = 0;         // Unix seconds of the latest observation
  std::uint64_t n = 0;   // how many
  std::string source;    // "open" or "settle", of the latest
  std::optional<std::int64_t> last;  // percent of the latest
  bool operator==(const Observed&) const = default;
};

// Observation key ("EURUSD_OTC@60") to record.
using ObservedMap = std::map<std::string, Observed>;

inline constexpr std::string_view kObservedFileName = "observed_payouts.json";

// 0 for none or 0 s; then 20, 30, 60, 180, 300, 600, else 900.
std::int64_t payout_bucket(std::optional<std::int64_t> duration);
// The clean asset name, "@", the bucket.
std::string observation_key(std::string_view asset, std::optional<std::int64_t> duration);

// The file's map; nothing when it is not one well-formed map of records
// (objects or [pct, at, n, source, last] arrays; a key named twice anywhere
// spoils the file).
std::optional<ObservedMap> read_observed_payouts(std::string_view bytes);
// Pretty-printed with two-space indents and no trailing newline.
std::string observed_payouts_text(const ObservedMap& map);

// One observation at `now` (Unix seconds); percents outside 50..100 and
// empty asset names are ignored. False when nothing changed.
bool add_observation(ObservedMap& map, std::string_view asset, std::optional<std::int64_t> duration,
                     std::int64_t percent, std::string_view source, double now);

// The latest figure ("last", else "pct") in 50..100 of an "open" or
// "settle" record of the asset in any bucket, made within 45 minutes.
std::optional<std::int64_t> realized_payout_in(const ObservedMap& map, std::string_view clean_name, double now);

// The store inside the engine core. Loaded from the file at first use;
// every accepted observation rewrites the file whole. Saves are serialised
// and each goes through its own temporary file, flushed and renamed, so the
// file always holds one whole map, never an older one over a newer.
class ObservedStore {
 public:
  // The first path set stays.
  void set_path_once(std::filesystem::path path);
  std::optional<std::filesystem::path> path() const;

  // A save of the whole map as it stood after one accepted observation.
  struct Save {
    std::uint64_t generation = 0;
    std::string text;
    std::filesystem::path path;
  };

  // Remembers one observation in memory and answers the file save it calls
  // for (nothing when the observation was ignored or there is no path). The
  // engine runs the save off the network threads.
  std::optional<Save> remember(std::string_view asset, std::optional<std::int64_t> duration, std::int64_t percent,
                               std::string_view source);
  // Writes a save unless a newer one is on disk already; failures are dropped.
  void write(const Save& save);
  // remember, then write on this thread.
  void record(std::string_view asset, std::optional<std::int64_t> duration, std::int64_t percent,
              std::string_view source);
  // The lowest percent of the asset's bucket for `duration` seconds.
  std::optional<std::int64_t> lowest(std::string_view asset, std::int64_t duration);
  std::optional<std::int64_t> realized(std::string_view clean_name);
  ObservedMap snapshot();

 private:
  void load_locked();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  ObservedMap map_;
  bool loaded_ = false;
  std::uint64_t generation_ = 0;

  std::mutex save_mutex_;
  std::uint64_t saved_generation_ = 0;
};

// Unix seconds with a fraction; 0 before 1970.
double unix_seconds_now();

}  // namespace sarnavel
