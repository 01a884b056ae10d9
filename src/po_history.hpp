// The closed deals the broker reports for the user's demo or real account,
// over a connection of its own, condensed and sorted by closing time.
#pragma once

#include <chrono>
#include <string>

#include "command.hpp"
#include "po_client.hpp"
#include "ssid_text.hpp"

namespace sarnavel {

inline constexpr auto kClosedDealsWait = std::chrono::seconds(8);
inline constexpr auto kClosedDealsQuiet = std::chrono::milliseconds(1500);

// Connects with `ssid`, asks for the closed deals and collects the answers
// until 1.5 s after the last one (8 s at most): {"account", "deals"}, or the
// connect's failure text.
Task<Result<json>> fetch_closed_deals(std::string ssid, AccountKind account, BrokerServers servers);

// po_closed_deals {account} -> {account, deals}
Outcome cmd_po_closed_deals(Call& call);

}  // namespace sarnavel
