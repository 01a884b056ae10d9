// The order engine's core: what every engine task shares. It is created
// once with the shared trading state and lives until the process ends.
#pragma once

#include <utility>

#include "po_client.hpp"
#include "po_observed.hpp"

namespace sarnavel {

struct EngineCore {
  explicit EngineCore(SessionCache::ServerSource servers = [] { return broker_servers(); })
      : session_cache(std::move(servers)) {}

  // The broker connections by session id.
  SessionCache session_cache;
  // The payouts seen on orders and settlements ("observed_payouts.json").
  ObservedStore observed;
};

}  // namespace sarnavel
