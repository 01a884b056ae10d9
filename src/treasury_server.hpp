// Hands a Treasury run description to the maker's hub, which then trades
// for the user with the session id stored for the chosen account.
#pragma once

#include <chrono>

#include "command.hpp"

namespace sarnavel {

inline constexpr auto kTreasuryTimeout = std::chrono::seconds(20);

// treasury_server_start {account, idToken, run} -> the hub's JSON answer
Outcome cmd_treasury_server_start(Call& call);

}  // namespace sarnavel
