/*
 * Asks the broker for closed deals over a fresh connection and gathers the answers into one sorted
 * list. The fetch collects matching events until they go quiet or the overall limit passes. The
 * command looks up the saved session id and then blocks its own thread on the fetch, so it must
 * not run on a thread of the network run time.
 */
#include "po_history.hpp"

#include <map>
#include <vector>

#include "po_records.hpp"
#include "ssid_vault.hpp"

namespace sarnavel {

Task<Result<json>> fetch_closed_deals(std::string ssid, AccountKind account, BrokerServers servers) {
  auto connected = co_await connect_any_server(std::move(ssid), std::move(servers));
  if (!connected.ok()) co_return Result<json>::failure(connected.error());
  PoClient client = std::move(connected).value();

  // Subscribing must come before the request, since a receiver sees only events broadcast after it
  // was made.
  EventReceiver receiver = client.subscribe();
  (void)send_event(client.outgoing, "updateClosedDeals");
  const auto overall = Clock::now() + kClosedDealsWait;
  // Empty until the first matching event; until then only the overall limit applies.
  std::optional<Clock::time_point> quiet;

  // By deal id, a later summary replacing an earlier one in its place.
  std::vector<json> summaries;
  std::map<std::string, std::size_t> index;
  for (;;) {
    Received r = co_await receiver.receive_until(quiet && *quiet < overall ? *quiet : overall);
    if (r.kind == Received::Kind::lagged) continue;
    // A time-out, a closed channel or a disconnect ends the collecting but is no failure: what was
    // gathered so far is returned as success.
    if (r.kind != Received::Kind::event) break;
    const PoEvent& e = *r.event;
    if (e.name == "disconnect") break;
    if (e.name != "successcloseOrder" && e.name != "updateClosedDeals") continue;
    for (const json& record : closed_deals_of(e.payload)) {
      auto summary = closed_deal_summary(record);
      if (!summary) continue;
      const std::string id = (*summary)["id"].get<std::string>();
      if (auto it = index.find(id); it != index.end()) {
        summaries[it->second] = std::move(*summary);
      } else {
        index.emplace(id, summaries.size());
        summaries.push_back(std::move(*summary));
      }
    }
    // Each matching event restarts the quiet time, even one without a usable record.
    quiet = Clock::now() + kClosedDealsQuiet;
  }
  // Releasing the client (at the end of this scope) queues its close frame.

  sort_deals_by_close_ms(summaries);
  co_return Result<json>::success(json{{"account", std::string(account_name(account))}, {"deals", summaries}});
}

Outcome cmd_po_closed_deals(Call& call) {
  const std::string account = call.args.text("account");
  const std::optional<AccountKind> kind = parse_account(account);
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  VaultFolder folder = ssid_folder();
  if (!folder) return Outcome::fail(folder.error);
  SsidLookup saved = load_bot_ssid(folder.path, *kind);
  if (!saved.error.empty()) return Outcome::fail(saved.error);
  if (!saved.ssid)
    return Outcome::fail("No " + std::string(account_name(*kind)) +
                         " SSID saved. Connect Pocket Option under Live desk first.");
  Result<json> deals = block_on(fetch_closed_deals(std::move(*saved.ssid), *kind, broker_servers()));
  if (!deals.ok()) return Outcome::fail(deals.error());
  return Outcome::ok(deals.value());
}

}  // namespace sarnavel
