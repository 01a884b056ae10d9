// The broker balance of a stored session id: the probe over the session
// cache, the page command that refreshes it, and the probe after a save.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "command.hpp"
#include "engine_core.hpp"
#include "ssid_vault.hpp"

namespace sarnavel {

inline constexpr auto kProbeLimit = std::chrono::seconds(25);
inline constexpr auto kProbeBalanceWait = std::chrono::seconds(6);
inline constexpr std::string_view kNoBalance = "Pocket Option sent no balance";
inline constexpr std::string_view kProbeTimedOut = "Pocket Option did not answer in time";

// Within 25 s: takes or opens the session id's connection through the cache
// (its failure texts pass through) and waits up to 6 s for the balance. The
// connection stays cached.
Task<BalanceProbeResult> probe_balance(std::shared_ptr<EngineCore> core, std::string ssid,
                                       LoginRetry retry = LoginRetry::after_pause);

// The thread body ssid_save starts: probes the saved session id and records
// the balance (or the failure) in the account metadata. `currency` is the one
// read from the pasted text, used when the connection knows none.
void refresh_balance_after_save(AppHandle app, std::string ssid, AccountKind kind,
                                std::optional<std::string> currency);

// ssid_refresh_balance {botId, account?} -> VaultStatus; runs on the blocking pool.
Outcome cmd_ssid_refresh_balance(Call& call);

}  // namespace sarnavel
