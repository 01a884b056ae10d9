#include "ssid_vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "ssid_dpapi.hpp"

namespace sarnavel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnknownPath = "unknown path";

// Serialises every read-modify-write of the vault in this process: the page
// commands on the loop thread and the balance write-back on probe threads.
std::mutex& vault_mutex() {
  static std::mutex m;
  return m;
}

// A temporary of ours: "." + a vault file's name + ".tmp-" + the suffix that
// random_suffix gives (12 lower-case hex digits, or "<pid>-<n>").
bool is_leftover_name(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp-";
  if (name.size() < 2 || name[0] != '.') return false;
  const std::size_t mark = name.find(kTmp);
  if (mark == std::string_view::npos) return false;
  const std::string_view target = name.substr(1, mark - 1);
  const std::string_view suffix = name.substr(mark + kTmp.size());
  bool known = false;
  for (auto bot : kBotSlots) {
    for (std::string_view kind : {"demo", "real"})
      known = known || target == "pocketoption_" + std::string(kind) + "_ssid_" + std::string(bot) + ".txt";
    known = known || target == "meta_" + std::string(bot) + ".json";
  }
  if (!known) return false;
  const auto all = [](std::string_view s, auto pred) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
  };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (suffix.size() == 12 && all(suffix, hex)) return true;
  const std::size_t dash = suffix.find('-');
  return dash != std::string_view::npos && all(suffix.substr(0, dash), digit) && all(suffix.substr(dash + 1), digit);
}

// A write cut short (the process killed between staging and renaming) leaves
// its temporaries behind, some holding a session id that the user has
// replaced or cleared since. They are removed the first time this process
// uses the folder; the caller holds the vault lock, so no write of ours is in
// flight, and only one process runs at a time.
void sweep_leftovers(const fs::path& folder) {
  static std::set<std::string, std::less<>> swept;  // guarded by the vault lock
  if (swept.contains(folder.native()) || !swept.insert(folder.native()).second) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_leftover_name(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// The vault lock, with the folder swept on its first use.
std::unique_lock<std::mutex> lock_vault(const fs::path& folder) {
  std::unique_lock lock(vault_mutex());
  sweep_leftovers(folder);
  return lock;
}

std::atomic<BalanceProbeHook> g_probe_hook{nullptr};
std::atomic<SsidChangeHook> g_change_hook{nullptr};

void tell_change(const AppHandle& app, AccountKind kind, SsidChange change) {
  if (SsidChangeHook hook = g_change_hook.load()) hook(app, kind, change);
}

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string kind_text(AccountKind kind) { return std::string(account_name(kind)); }

std::string no_saved_ssid(AccountKind kind) { return "No " + kind_text(kind) + " SSID saved"; }

// A vault file as read: its bytes; nothing when it is missing; `failed` when
// it stands but could not be read whole.
struct WholeFile {
  std::optional<std::string> bytes;
  bool failed = false;
};

// Read with the system calls themselves: a stream's buffer throws from deep
// inside on a read error (a folder in the file's place gives one too), and
// the caller may hold a lock that must not see an exception.
WholeFile read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno != ENOENT};
  WholeFile file{std::string(), false};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) file.failed = true;
  char buf[4096];
  while (!file.failed) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) file.failed = true;
    if (n <= 0) break;
    file.bytes->append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  // Fewer bytes than the file holds is a read cut short, not a record. (Our
  // writes replace files whole, so a file never changes size while open.)
  if (!file.failed && file.bytes->size() != static_cast<std::size_t>(st.st_size)) file.failed = true;
  if (file.failed) {
    OPENSSL_cleanse(file.bytes->data(), file.bytes->size());
    return {std::nullopt, true};
  }
  return file;
}

std::string random_suffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// ---- the last opened record of each account ------------------------------------
//
// Every order reads its session id from the vault. While the account's
// record files stand as they were when they last opened (same files, same
// size and time), the id they opened to is handed out again without another
// decryption. Any write of ours drops these copies. Guarded by the vault lock.

struct SlotStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const SlotStamp&) const = default;
};

struct OpenedRecord {
  fs::path folder;
  std::vector<SlotStamp> stamps;  // the slots up to the one that opened, then the key file
  std::string ssid;
};

std::optional<OpenedRecord>& opened_record(AccountKind kind) {
  static std::optional<OpenedRecord> demo, real;
  return kind == AccountKind::real ? real : demo;
}

void forget_opened_records() {
  for (AccountKind kind : {AccountKind::demo, AccountKind::real}) {
    auto& slot = opened_record(kind);
    if (slot) OPENSSL_cleanse(slot->ssid.data(), slot->ssid.size());
    slot.reset();
  }
}

SlotStamp stamp_of(const fs::path& path) {
  SlotStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return stamp;
}

// What a commit did: the files it replaced, in staging order, before the
// first failure (0: nothing changed), and that failure's text.
struct Committed {
  std::string error;  // empty when every staged file was replaced
  std::size_t renamed = 0;
};

// Files replaced as one step: each is written to a private temporary next to
// its target and flushed; commit renames them all over their targets. What is
// not committed is removed.
class StagedWrites {
 public:
  StagedWrites() = default;
  StagedWrites(const StagedWrites&) = delete;
  ~StagedWrites() { discard(); }

  std::string stage(const fs::path& target, std::string_view bytes) {
    fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + random_suffix());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno_text(errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(tmp.c_str());
      return errno_text(err);
    }
    staged_.push_back({std::move(tmp), target});
    return {};
  }

  // Renames the staged files over their targets in the order they were
  // staged, and stops at the first that fails.
  Committed commit() {
    forget_opened_records();
    Committed done;
    std::set<fs::path> folders;
    for (auto& item : staged_) {
      if (::rename(item.tmp.c_str(), item.target.c_str()) != 0) {
        done.error = errno_text(errno);
        break;
      }
      item.done = true;
      ++done.renamed;
      folders.insert(item.target.parent_path());
    }
    // Make the renames themselves durable.
    for (const auto& dir : folders) {
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
    }
    discard();
    return done;
  }

 private:
  void discard() {
    for (const auto& item : staged_)
      if (!item.done) ::unlink(item.tmp.c_str());
    staged_.clear();
  }

  struct Item {
    fs::path tmp, target;
    bool done = false;
  };
  std::vector<Item> staged_;
};

// ---- metadata -------------------------------------------------------------------

constexpr const char* kMetaKeys[] = {"account",         "demo_currency",   "real_currency", "demo_balance",
                                     "real_balance",    "demo_balance_at", "real_balance_at", "balance_error"};

bool is_meta_key(const std::string& key) {
  for (const char* k : kMetaKeys)
    if (key == k) return true;
  return false;
}

ordered_json text_or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json integer_or_null(const std::optional<std::int64_t>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

std::optional<MetaFile> meta_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  MetaFile m;
  bool ok = true;
  const auto text = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) ok = false;
    else out = it->get<std::string>();
  };
  const auto number = [&](const char* key, std::optional<double>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number()) ok = false;
    else out = it->get<double>();
  };
  const auto integer = [&](const char* key, std::optional<std::int64_t>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ok = false;
    else if (!it->is_number_integer()) ok = false;
    else out = it->get<std::int64_t>();
  };
  text("account", m.account);
  text("demo_currency", m.demo_currency);
  text("real_currency", m.real_currency);
  number("demo_balance", m.demo_balance);
  number("real_balance", m.real_balance);
  integer("demo_balance_at", m.demo_balance_at);
  integer("real_balance_at", m.real_balance_at);
  text("balance_error", m.balance_error);
  if (!ok) return std::nullopt;
  return m;
}

std::int64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// ---- record walks (the caller holds the vault lock) ---------------------------

void migrate_locked(const fs::path& folder, std::string_view bot, AccountKind kind) {
  const fs::path path = ssid_record_path(folder, kind, bot);
  RecordRead text = read_ssid_file(path);
  if (!text.record || is_protected_record(*text.record)) return;
  auto plain = unprotect_ssid(*text.record);
  if (!plain) return;
  ProtectedRecord rec = protect_ssid(*plain);
  if (!rec.error.empty()) return;
  auto back = unprotect_ssid(rec.record);
  if (!back || *back != *plain) return;
  StagedWrites w;
  if (w.stage(path, rec.record).empty()) w.commit();
}

SsidLookup open_slot(const fs::path& folder, std::string_view bot, AccountKind kind) {
  RecordRead text = read_ssid_file(ssid_record_path(folder, kind, bot));
  if (!text.record) return {std::nullopt, std::move(text.error)};
  return {unprotect_ssid(*text.record), {}};
}

// The first slot whose record opens, without migrating anything; unknown
// when a slot before it cannot be read.
SsidLookup first_open_slot(const fs::path& folder, AccountKind kind) {
  for (auto bot : kBotSlots)
    if (SsidLookup slot = open_slot(folder, bot, kind); slot.ssid || !slot.error.empty()) return slot;
  return {};
}

VaultStatusResult summary_locked(const fs::path& folder) {
  SsidLookup demo, real;
  MetaFile kept;
  const auto keep = [](auto& into, const auto& from) {
    if (!into && from) into = from;
  };
  const auto settled = [](const SsidLookup& l) { return l.ssid || !l.error.empty(); };
  for (auto bot : kBotSlots) {
    migrate_locked(folder, bot, AccountKind::demo);
    migrate_locked(folder, bot, AccountKind::real);
    if (!settled(demo)) demo = open_slot(folder, bot, AccountKind::demo);
    if (!settled(real)) real = open_slot(folder, bot, AccountKind::real);
    MetaFile m = read_meta_file(folder, bot);
    keep(kept.account, m.account);
    keep(kept.demo_currency, m.demo_currency);
    keep(kept.real_currency, m.real_currency);
    keep(kept.demo_balance, m.demo_balance);
    keep(kept.real_balance, m.real_balance);
    keep(kept.balance_error, m.balance_error);
  }
  if (!demo.error.empty() || !real.error.empty()) return {{}, std::string(kSsidUnreadable)};
  VaultStatus s;
  s.has_demo = demo.ssid.has_value();
  s.has_real = real.ssid.has_value();
  if (kept.account == "demo" && s.has_demo)
    s.account = "demo";
  else if (kept.account == "real" && s.has_real)
    s.account = "real";
  else if (s.has_demo)
    s.account = "demo";
  else if (s.has_real)
    s.account = "real";
  if (demo.ssid) s.demo_masked = mask_ssid(*demo.ssid);
  if (real.ssid) s.real_masked = mask_ssid(*real.ssid);
  s.demo_currency = kept.demo_currency;
  s.real_currency = kept.real_currency;
  s.demo_balance = kept.demo_balance;
  s.real_balance = kept.real_balance;
  s.balance_error = kept.balance_error;
  return {std::move(s), {}};
}

// The slot's metadata; nothing when its file is missing or unusable.
std::optional<MetaFile> read_meta_slot(const fs::path& folder, std::string_view bot);

// The metadata every write starts from: the first slot whose file reads.
// Writes rename the slots in order, so after a write cut short the first
// slot holds the newest state; a later slot that fell behind is brought back
// into agreement by the next write, which stages the same text for all three.
MetaFile current_meta(const fs::path& folder) {
  for (auto bot : kBotSlots)
    if (auto m = read_meta_slot(folder, bot)) return *m;
  return {};
}

// Lets `change` edit the current metadata and stages it for the three slots.
template <class Change>
std::string stage_meta_update(StagedWrites& w, const fs::path& folder, Change change) {
  MetaFile m = current_meta(folder);
  change(m);
  const std::string text = meta_file_text(m);
  for (auto bot : kBotSlots)
    if (auto e = w.stage(meta_path(folder, bot), text); !e.empty()) return e;
  return {};
}

std::optional<std::string>& currency_of(MetaFile& m, AccountKind kind) {
  return kind == AccountKind::demo ? m.demo_currency : m.real_currency;
}

// ---- commands -----------------------------------------------------------------

struct SaveResult {
  std::optional<SsidSaveReply> reply;
  std::string error;
};

SaveResult save_ssid(const AppHandle& app, AccountKind account, std::string_view pasted) {
  SsidCheck check = normalise_ssid(pasted);
  if (!check.error.empty()) {
    SsidSaveReply refused;
    refused.ok = false;
    refused.account = account;
    refused.error = check.error;
    return {refused, {}};
  }
  // The session id itself names its account kind; the page's choice yields.
  const AccountKind kind = check.kind;
  VaultFolder folder = ssid_folder();
  if (!folder) return {std::nullopt, folder.error};
  const std::optional<std::string> currency = read_ssid_currency(check.ssid);
  bool replaced = false;
  std::string failed;  // a commit cut short may have renamed some slots already
  {
    const auto lock = lock_vault(folder.path);
    SsidLookup before = first_open_slot(folder.path, kind);
    const bool same = before.error.empty() && before.ssid == check.ssid;
    if (before.ssid) OPENSSL_cleanse(before.ssid->data(), before.ssid->size());
    StagedWrites w;
    for (auto bot : kBotSlots) {
      ProtectedRecord rec = protect_ssid(check.ssid);  // one protection per slot
      if (!rec.error.empty()) return {std::nullopt, rec.error};
      if (auto e = w.stage(ssid_record_path(folder.path, kind, bot), rec.record); !e.empty()) return {std::nullopt, e};
    }
    auto e = stage_meta_update(w, folder.path, [&](MetaFile& m) {
      m.account = kind_text(kind);
      currency_of(m, kind) = currency;
    });
    if (!e.empty()) return {std::nullopt, e};
    const Committed done = w.commit();
    // bot1's record is renamed first, and once it has been it decides the
    // kind's session id: the saved one. Nothing renamed, nothing changed.
    replaced = !same && done.renamed > 0;
    failed = done.error;
  }
  if (replaced) tell_change(app, kind, SsidChange::replaced);
  if (!failed.empty()) return {std::nullopt, failed};
  if (BalanceProbeHook hook = g_probe_hook.load()) {
    try {
      std::thread(hook, app, check.ssid, kind, currency).detach();
    } catch (const std::system_error&) {
      // No thread for the probe: the balance shows up at the next refresh.
    }
  }
  SsidSaveReply saved;
  saved.ok = true;
  saved.account = kind;
  saved.masked = mask_ssid(check.ssid);
  saved.currency = currency;
  return {saved, {}};
}

struct ClearResult {
  std::string error;  // empty on success
  // A record was removed, so the kind's session id is not the one it was:
  // also when the clear failed part-way after that.
  bool changed = false;
};

ClearResult clear_account(AccountKind kind) {
  VaultFolder folder = ssid_folder();
  if (!folder) return {folder.error};
  const auto lock = lock_vault(folder.path);
  StagedWrites w;
  auto e = stage_meta_update(w, folder.path, [&](MetaFile& m) {
    if (m.account == account_name(kind)) m.account.reset();
    if (kind == AccountKind::demo) {
      m.demo_currency.reset();
      m.demo_balance.reset();
      m.demo_balance_at.reset();
    } else {
      m.real_currency.reset();
      m.real_balance.reset();
      m.real_balance_at.reset();
    }
  });
  if (!e.empty()) return {e};
  ClearResult cleared;
  for (auto bot : kBotSlots) {
    const fs::path path = ssid_record_path(folder.path, kind, bot);
    if (::unlink(path.c_str()) == 0) {
      cleared.changed = true;
    } else if (errno != ENOENT) {
      cleared.error = errno_text(errno);
      return cleared;
    }
  }
  cleared.error = w.commit().error;
  return cleared;
}

std::string set_account(AccountKind kind) {
  VaultFolder folder = ssid_folder();
  if (!folder) return folder.error;
  const auto lock = lock_vault(folder.path);
  const SsidLookup saved = first_open_slot(folder.path, kind);
  if (!saved.error.empty()) return saved.error;
  if (!saved.ssid) return no_saved_ssid(kind);
  StagedWrites w;
  auto e = stage_meta_update(w, folder.path, [&](MetaFile& m) { m.account = kind_text(kind); });
  if (!e.empty()) return e;
  return w.commit().error;
}

}  // namespace

// ---- files ----------------------------------------------------------------------

VaultFolder ssid_folder() {
  const fs::path base = platform::app_data_dir();
  if (base.empty() || !base.is_absolute()) return {{}, std::string(kUnknownPath)};
  fs::path dir = base / "po-ssid";
  struct stat st {};
  // Every order asks: a folder that stands as it should costs one look.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0) return {std::move(dir), {}};
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return {{}, ec.message()};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {{}, errno_text(errno)};
  if (::stat(dir.c_str(), &st) != 0) return {{}, errno_text(errno)};
  if (!S_ISDIR(st.st_mode)) return {{}, errno_text(ENOTDIR)};
  // The folder is the user's alone, also when an older run made it wider.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {{}, errno_text(errno)};
  return {std::move(dir), {}};
}

fs::path ssid_record_path(const fs::path& folder, AccountKind kind, std::string_view bot) {
  return folder / ("pocketoption_" + kind_text(kind) + "_ssid_" + std::string(bot) + ".txt");
}

fs::path meta_path(const fs::path& folder, std::string_view bot) {
  return folder / ("meta_" + std::string(bot) + ".json");
}

RecordRead read_ssid_file(const fs::path& path) {
  WholeFile file = read_whole_file(path);
  if (file.failed) return {std::nullopt, std::string(kSsidUnreadable)};
  if (!file.bytes || !is_valid_utf8(*file.bytes)) return {};
  std::string_view t = trim_white(*file.bytes);
  if (t.empty()) return {};
  return {std::string(t), {}};
}

std::string write_ssid_file(const fs::path& path, std::string_view bytes) {
  const auto lock = lock_vault(path.parent_path());
  StagedWrites w;
  if (auto e = w.stage(path, bytes); !e.empty()) return e;
  return w.commit().error;
}

void migrate_ssid_file(const fs::path& folder, std::string_view bot, AccountKind kind) {
  const auto lock = lock_vault(folder);
  migrate_locked(folder, bot, kind);
}

namespace {

std::optional<MetaFile> read_meta_slot(const fs::path& folder, std::string_view bot) {
  const std::optional<std::string> text = read_whole_file(meta_path(folder, bot)).bytes;
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  // The same known key twice makes the file unusable, as any other damage.
  std::set<std::string> seen;
  bool twice = false;
  json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_meta_key(key) && !seen.insert(key).second) twice = true;
    }
    return true;
  };
  json j = json::parse(*text, on_event, false);
  if (j.is_discarded() || twice) return std::nullopt;
  return meta_from_json(j);
}

}  // namespace

MetaFile read_meta_file(const fs::path& folder, std::string_view bot) {
  return read_meta_slot(folder, bot).value_or(MetaFile{});
}

std::string meta_file_text(const MetaFile& m) {
  ordered_json j = ordered_json::object();
  j["account"] = text_or_null(m.account);
  j["demo_currency"] = text_or_null(m.demo_currency);
  j["real_currency"] = text_or_null(m.real_currency);
  j["demo_balance"] = number_or_null(m.demo_balance);
  j["real_balance"] = number_or_null(m.real_balance);
  j["demo_balance_at"] = integer_or_null(m.demo_balance_at);
  j["real_balance_at"] = integer_or_null(m.real_balance_at);
  j["balance_error"] = text_or_null(m.balance_error);
  return j.dump(2);
}

std::string write_meta_file(const fs::path& folder, std::string_view bot, const MetaFile& meta) {
  const auto lock = lock_vault(folder);
  StagedWrites w;
  if (auto e = w.stage(meta_path(folder, bot), meta_file_text(meta)); !e.empty()) return e;
  return w.commit().error;
}

// ---- lookups ----------------------------------------------------------------------

SsidLookup load_bot_ssid(const fs::path& folder, AccountKind kind) {
  const auto lock = lock_vault(folder);
  // The first slot that opens gives the id, so the slots up to it and the
  // key file they open with decide the answer: another user's key (or a
  // replaced key file) must not see a copy opened with the old one.
  const auto stamp_upto = [&](std::size_t slots) {
    std::vector<SlotStamp> stamps;
    for (std::size_t i = 0; i < slots; ++i) stamps.push_back(stamp_of(ssid_record_path(folder, kind, kBotSlots[i])));
    stamps.push_back(stamp_of(platform::key_file_path()));
    return stamps;
  };
  auto& opened = opened_record(kind);
  if (opened && opened->folder == folder && opened->stamps == stamp_upto(opened->stamps.size() - 1))
    return {opened->ssid, {}};

  for (std::size_t i = 0; i < std::size(kBotSlots); ++i) {
    migrate_locked(folder, kBotSlots[i], kind);
    SsidLookup slot = open_slot(folder, kBotSlots[i], kind);
    if (!slot.error.empty()) return slot;
    if (slot.ssid) {
      // Stamped after any migration, so the copy matches the files as they are.
      if (opened) OPENSSL_cleanse(opened->ssid.data(), opened->ssid.size());
      opened = OpenedRecord{folder, stamp_upto(i + 1), *slot.ssid};
      return slot;
    }
  }
  return {};
}

VaultStatusResult read_vault_summary(const fs::path& folder) {
  const auto lock = lock_vault(folder);
  return summary_locked(folder);
}

VaultStatusResult vault_status() {
  VaultFolder folder = ssid_folder();
  if (!folder) return {{}, folder.error};
  return read_vault_summary(folder.path);
}

ordered_json write_vault_status(const VaultStatus& s) {
  ordered_json j = ordered_json::object();
  j["hasDemo"] = s.has_demo;
  j["hasReal"] = s.has_real;
  j["account"] = text_or_null(s.account);
  j["demoMasked"] = text_or_null(s.demo_masked);
  j["realMasked"] = text_or_null(s.real_masked);
  j["demoCurrency"] = text_or_null(s.demo_currency);
  j["realCurrency"] = text_or_null(s.real_currency);
  j["demoBalance"] = number_or_null(s.demo_balance);
  j["realBalance"] = number_or_null(s.real_balance);
  j["balanceError"] = text_or_null(s.balance_error);
  return j;
}

// ---- the balance probe's side --------------------------------------------------------

bool store_bot_balances(const fs::path& folder, AccountKind kind, std::string_view ssid,
                        const BalanceProbeResult& result) {
  const auto lock = lock_vault(folder);
  // A probe that outlived its session id (cleared or replaced meanwhile) must
  // not write figures for the new state of the vault.
  const SsidLookup current = first_open_slot(folder, kind);
  if (current.ssid != ssid) return false;
  const std::int64_t now = now_unix_ms();
  StagedWrites w;
  MetaFile m = current_meta(folder);
  if (const auto* probed = std::get_if<ProbedBalance>(&result)) {
    m.balance_error.reset();
    (kind == AccountKind::demo ? m.demo_balance : m.real_balance) = probed->balance;
    (kind == AccountKind::demo ? m.demo_balance_at : m.real_balance_at) = now;
    if (probed->currency) currency_of(m, kind) = probed->currency;
  } else {
    m.balance_error = std::get<std::string>(result);
  }
  const std::string text = meta_file_text(m);
  for (auto bot : kBotSlots) w.stage(meta_path(folder, bot), text);  // a slot that cannot be staged keeps its old file
  w.commit();
  return true;
}

void set_balance_probe_hook(BalanceProbeHook hook) { g_probe_hook.store(hook); }

void set_ssid_change_hook(SsidChangeHook hook) { g_change_hook.store(hook); }

// ---- page commands --------------------------------------------------------------------

ordered_json write_save_reply(const SsidSaveReply& r) {
  ordered_json j = ordered_json::object();
  j["ok"] = r.ok;
  j["account"] = kind_text(r.account);
  j["masked"] = r.masked;
  j["currency"] = text_or_null(r.currency);
  j["error"] = text_or_null(r.error);
  return j;
}

Outcome cmd_ssid_status(Call& call) {
  call.args.text("botId");  // required, not used: the vault spans all three slots
  VaultStatusResult r = vault_status();
  if (!r.error.empty()) return Outcome::fail(r.error);
  return Outcome::ok(write_vault_status(r.status));
}

Outcome cmd_ssid_save(Call& call) {
  call.args.text("botId");
  std::string account = call.args.text("account");
  std::string pasted = call.args.text("ssid");
  auto kind = parse_account(account);
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  SaveResult r = save_ssid(call.app, *kind, pasted);
  if (!r.reply) return Outcome::fail(r.error);
  return Outcome::ok(write_save_reply(*r.reply));
}

Outcome cmd_ssid_clear(Call& call) {
  call.args.text("botId");
  auto kind = parse_account(call.args.text("account"));
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  const ClearResult cleared = clear_account(*kind);
  if (cleared.changed) tell_change(call.app, *kind, SsidChange::cleared);
  if (!cleared.error.empty()) return Outcome::fail(cleared.error);
  return Outcome::ok();
}

Outcome cmd_ssid_set_account(Call& call) {
  call.args.text("botId");
  auto kind = parse_account(call.args.text("account"));
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  if (auto e = set_account(*kind); !e.empty()) return Outcome::fail(e);
  return Outcome::ok();
}

}  // namespace sarnavel
