// The session-id vault: the broker session id of each account kind, kept
// protected for the current user in the "po-ssid" folder of the application
// data folder, with a small account-metadata file per house-bot slot, and the
// four page commands that work on it on the loop thread.
//
// Files: "pocketoption_<kind>_ssid_<bot>.txt" (one protected record; the
// three slots of a kind hold the same session id, each protected on its own)
// and "meta_<bot>.json" (a MetaFile, kept alike for the three slots). The
// folder is private to the user (0700) and so is every file (0600). Every
// write goes to a temporary file in the folder, is flushed and renamed over
// the old file; the three slots are staged first and renamed together. One
// process-wide lock covers every read-modify-write of the vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command.hpp"
#include "ssid_text.hpp"

namespace sarnavel {

// The house-bot slots, in the order every walk takes them.
inline constexpr std::string_view kBotSlots[] = {"bot1", "bot2", "bot3"};

// ---- files -------------------------------------------------------------------

struct VaultFolder {
  std::filesystem::path path;
  std::string error;  // "unknown path" or the system's text; empty on success
  explicit operator bool() const { return error.empty(); }
};

// The vault folder, created (with its parents) when missing.
VaultFolder ssid_folder();

// "pocketoption_<kind>_ssid_<bot>.txt" in the folder.
std::filesystem::path ssid_record_path(const std::filesystem::path& folder, AccountKind kind, std::string_view bot);
// "meta_<bot>.json" in the folder.
std::filesystem::path meta_path(const std::filesystem::path& folder, std::string_view bot);

// What a failed read of the vault's records answers, to the pages and to a
// place alike.
inline constexpr std::string_view kSsidUnreadable = "the saved session id could not be read";

// A record file as read: its trimmed text; nothing when it is missing, not
// UTF-8 or blank; or, when it stands but could not be read whole (an I/O
// error, a folder in its place, fewer bytes than it holds), no text and
// kSsidUnreadable in `error`: what it holds is then unknown, not absent.
struct RecordRead {
  std::optional<std::string> record;
  std::string error;
};
RecordRead read_ssid_file(const std::filesystem::path& path);

// Replaces the file with exactly `bytes` (atomically, mode 0600); "" or the
// system's error text.
std::string write_ssid_file(const std::filesystem::path& path, std::string_view bytes);

// Rewrites a legacy clear-text record of the slot in the protected form once
// the new record is proven to open to the same session id. Reports nothing.
void migrate_ssid_file(const std::filesystem::path& folder, std::string_view bot, AccountKind kind);

// The account metadata of one slot.
struct MetaFile {
  std::optional<std::string> account;  // "demo" or "real": the account chosen last
  std::optional<std::string> demo_currency;
  std::optional<std::string> real_currency;
  std::optional<double> demo_balance;
  std::optional<double> real_balance;
  std::optional<std::int64_t> demo_balance_at;  // Unix milliseconds
  std::optional<std::int64_t> real_balance_at;
  std::optional<std::string> balance_error;  // the last balance probe's failure
  bool operator==(const MetaFile&) const = default;
};

// The slot's metadata; every field absent when the file is missing, cannot be
// read or is not exactly one well-formed MetaFile object.
MetaFile read_meta_file(const std::filesystem::path& folder, std::string_view bot);
// The file's text: every key, in field order, indented by two spaces.
std::string meta_file_text(const MetaFile& meta);
// Replaces the slot's metadata file; "" or the system's error text.
std::string write_meta_file(const std::filesystem::path& folder, std::string_view bot, const MetaFile& meta);

// ---- lookups -----------------------------------------------------------------

// A kind's session id as the vault holds it: the id, none, or kSsidUnreadable
// in `error` when a record that decides it could not be read.
struct SsidLookup {
  std::optional<std::string> ssid;
  std::string error;
  bool operator==(const SsidLookup&) const = default;
};

// The session id of an account kind: the first slot, bot1 to bot3, whose
// record opens (legacy records are migrated on the way); none when none
// does. A slot before that one that cannot be read makes it unknown: a later
// slot may hold an id the first one has replaced. The one lookup orders,
// warm-ups, holds, closed deals, the treasury start and the balance refresh
// use.
SsidLookup load_bot_ssid(const std::filesystem::path& folder, AccountKind kind);

// What the pages see of the vault.
struct VaultStatus {
  bool has_demo = false;
  bool has_real = false;
  std::optional<std::string> account;
  std::optional<std::string> demo_masked;
  std::optional<std::string> real_masked;
  std::optional<std::string> demo_currency;
  std::optional<std::string> real_currency;
  std::optional<double> demo_balance;
  std::optional<double> real_balance;
  std::optional<std::string> balance_error;
};

struct VaultStatusResult {
  VaultStatus status;
  std::string error;  // the folder's error or kSsidUnreadable; empty on success
};

// Walks the three slots (migrating legacy records) and sums them up; fails
// when a record that decides a kind's session id cannot be read.
VaultStatusResult read_vault_summary(const std::filesystem::path& folder);

// ssid_folder, then read_vault_summary.
VaultStatusResult vault_status();

// {hasDemo, hasReal, account, demoMasked, realMasked, demoCurrency,
// realCurrency, demoBalance, realBalance, balanceError}; absent or
// non-finite values are null.
ordered_json write_vault_status(const VaultStatus& status);

// ---- the balance probe's side ------------------------------------------------

struct ProbedBalance {
  double balance = 0;
  std::optional<std::string> currency;
};
// A balance, or the probe's failure text.
using BalanceProbeResult = std::variant<ProbedBalance, std::string>;

// Records a probe's result in the three slots' metadata, under the vault
// lock: a balance sets the kind's balance, its time (now) and its currency
// when one is given, and clears balance_error; a failure text sets
// balance_error only. Nothing is written, and false is answered, when the
// kind's stored session id is no longer `ssid` (cleared or replaced while the
// probe ran). Write failures are ignored.
bool store_bot_balances(const std::filesystem::path& folder, AccountKind kind, std::string_view ssid,
                        const BalanceProbeResult& result);

// Runs on a thread of its own after each successful save: probe the saved
// session id's balance and store it with store_bot_balances. `currency` is
// the one read from the pasted text.
using BalanceProbeHook = void (*)(AppHandle app, std::string ssid, AccountKind kind,
                                  std::optional<std::string> currency);

// Installs the probe that ssid_save starts; none (the default) starts nothing.
void set_balance_probe_hook(BalanceProbeHook hook);

// ---- what the vault's changes reach ------------------------------------------

enum class SsidChange { replaced, cleared };

// Runs on the saving or clearing thread, after the vault lock is let go, once
// ssid_save has put a record of another session id than the one in force in
// place, or ssid_clear has removed a record: also when either failed after
// that, and never when it failed before it (nothing renamed, nothing
// removed).
using SsidChangeHook = void (*)(const AppHandle& app, AccountKind kind, SsidChange change);

// Installs the hook; none (the default) tells nobody.
void set_ssid_change_hook(SsidChangeHook hook);

// ---- page commands (loop thread) ---------------------------------------------

struct SsidSaveReply {
  bool ok = false;
  AccountKind account = AccountKind::demo;
  std::string masked;
  std::optional<std::string> currency;
  std::optional<std::string> error;
};

// {ok, account, masked, currency, error}.
ordered_json write_save_reply(const SsidSaveReply& reply);

// ssid_status {botId} -> VaultStatus
Outcome cmd_ssid_status(Call& call);
// ssid_save {botId, account, ssid} -> SsidSaveReply
Outcome cmd_ssid_save(Call& call);
// ssid_clear {botId, account} -> null
Outcome cmd_ssid_clear(Call& call);
// ssid_set_account {botId, account} -> null
Outcome cmd_ssid_set_account(Call& call);

}  // namespace sarnavel
