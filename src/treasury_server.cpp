/*
 * Checks the page's request, adds the stored session id and account name to its run description
 * and posts that to the hub under the caller's token. The local checks come first, so a bad
 * account, a missing session id or a malformed run ends the command before any connection is made.
 * The hub's reply becomes one Outcome: its JSON on success, otherwise its own error text or the
 * bare status.
 */
#include "treasury_server.hpp"

#include <cstdio>

#include "http_client.hpp"
#include "peers.hpp"
#include "po_frames.hpp"
#include "ssid_vault.hpp"

namespace sarnavel {

Outcome cmd_treasury_server_start(Call& call) {
  const std::string account = call.args.text("account");
  const std::string id_token = call.args.text("idToken");
  json run = call.args.value("run");

  const std::optional<AccountKind> kind = parse_account(account);
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  VaultFolder folder = ssid_folder();
  if (!folder) return Outcome::fail(folder.error);
  SsidLookup saved = load_bot_ssid(folder.path, *kind);
  if (!saved.error.empty()) return Outcome::fail(saved.error);
  if (!saved.ssid)
    return Outcome::fail("No " + std::string(account_name(*kind)) + " SSID saved. Link Pocket Option first.");
  if (!run.is_object()) return Outcome::fail("bad run");
  // Set after the page's fields are read, so an "ssid" or "account" that came inside run is
  // overwritten.
  run["ssid"] = *saved.ssid;
  run["account"] = std::string(account_name(*kind));

  http::Options options;
  options.total = kTreasuryTimeout;
  std::string error;
  auto client = http::Client::create(options, &error);
  if (!client) return Outcome::fail(error);
  const http::Headers headers = {{"Authorization", "Bearer " + std::string(trim_white(id_token))}};
  http::Response reply = client->post_json(service_hosts().api + "/hub/treasury", compact_json(run), headers);
  if (!reply.answered()) return Outcome::fail("server unreachable: " + reply.error);

  // With exceptions off, a body that is not JSON comes back as discarded.
  ordered_json body = ordered_json::parse(reply.body, nullptr, false);
  if (http::is_success(reply.status)) {
    if (body.is_discarded()) body = ordered_json::object();
    return Outcome::ok(body);
  }
  if (!body.is_discarded() && body.is_object()) {
    auto e = body.find("error");
    if (e != body.end() && e->is_string()) return Outcome::fail(e->get<std::string>());
  }
  char status[32];
  std::snprintf(status, sizeof status, "%03ld", reply.status);
  return Outcome::fail(status);
}

}  // namespace sarnavel
