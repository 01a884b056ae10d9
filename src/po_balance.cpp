/*
 * Probes the broker for a session id's balance and records the outcome in the vault. probe_balance
 * runs probe_steps under one overall deadline; the refresh after a save and the page command both
 * block their thread on it, then hand the result, balance or error text alike, to
 * store_bot_balances.
 */
#include "po_balance.hpp"

#include <variant>

#include "platform/data_protection.hpp"
#include "po_trade.hpp"

namespace sarnavel {
namespace {

// The parameters are taken by value so that the coroutine owns them while suspended; the shared
// pointer keeps the engine core alive until the steps end.
Task<BalanceProbeResult> probe_steps(std::shared_ptr<EngineCore> core, std::string ssid, LoginRetry retry) {
  auto session = co_await core->session_cache.get_or_connect(std::move(ssid), retry);
  if (!session.ok()) co_return session.error();
  // This wait runs inside the overall limit: if connecting took 21 s of the 25, about 4 s remain
  // here, not 6.
  auto balance = co_await wait_balance(session.value()->client, kProbeBalanceWait);
  if (!balance) co_return std::string(kNoBalance);
  co_return ProbedBalance{*balance, *session.value()->currency.lock()};
}

}  // namespace

Task<BalanceProbeResult> probe_balance(std::shared_ptr<EngineCore> core, std::string ssid, LoginRetry retry) {
  auto done = co_await finish_by(Clock::now() + kProbeLimit, probe_steps(std::move(core), std::move(ssid), retry));
  if (!done) co_return std::string(kProbeTimedOut);
  co_return std::move(*done);
}

void refresh_balance_after_save(AppHandle app, std::string ssid, AccountKind kind,
                                std::optional<std::string> currency) {
  VaultFolder folder = ssid_folder();
  if (!folder) return;
  auto trade = app.state<PoTradeState>();
  if (!trade) return;
  // A session id just saved is a change: it is tried even if the broker
  // refused the same text a moment ago.
  BalanceProbeResult result = block_on(probe_balance(trade->engine, ssid, LoginRetry::now));
  // Only a successful probe without a currency is filled in; an error text is stored unchanged.
  if (auto* probed = std::get_if<ProbedBalance>(&result); probed != nullptr && !probed->currency)
    probed->currency = std::move(currency);
  try {
    store_bot_balances(folder.path, kind, ssid, result);
  } catch (const platform::KeyringNoAnswer&) {
    // The records cannot be read now; the balance shows at the next refresh.
  }
}

Outcome cmd_ssid_refresh_balance(Call& call) {
  const AppHandle app = call.app;
  call.args.text("botId");  // required, not used: the vault works on all three slots
  const std::optional<std::string> account = call.args.opt_text("account");

  VaultFolder folder = ssid_folder();
  if (!folder) return Outcome::fail(folder.error);
  const VaultStatusResult before = read_vault_summary(folder.path);
  if (!before.error.empty()) return Outcome::fail(before.error);
  // A rejected account argument is ignored, not reported.
  std::optional<AccountKind> kind = account ? parse_account(*account) : std::nullopt;
  // A missing or unparsable argument falls back to the account recorded in the vault; the command
  // fails only when neither names one.
  if (!kind && before.status.account) kind = parse_account(*before.status.account);
  if (!kind) return Outcome::fail("No SSID account to refresh");
  SsidLookup saved = load_bot_ssid(folder.path, *kind);
  if (!saved.error.empty()) return Outcome::fail(saved.error);
  if (!saved.ssid) return Outcome::fail("No " + std::string(account_name(*kind)) + " SSID saved");

  auto trade = app.state<PoTradeState>();
  if (!trade) return Outcome::fail("background task failed: no trading state");
  // Keeps the default LoginRetry::after_pause, unlike the refresh after a save, because this
  // session id is not new.
  BalanceProbeResult result = block_on(probe_balance(trade->engine, *saved.ssid));
  store_bot_balances(folder.path, *kind, *saved.ssid, result);
  // The summary is read again because `before` predates the store. A failed probe still ends in
  // ok, with the status as it now stands.
  const VaultStatusResult after = read_vault_summary(folder.path);
  if (!after.error.empty()) return Outcome::fail(after.error);
  return Outcome::ok(write_vault_status(after.status));
}

}  // namespace sarnavel
