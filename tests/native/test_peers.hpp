// The shared test peers: one fake maker site (tests/fakes/maker-site.mjs) per
// test process, started by a global test environment before any test runs,
// with a SARNAVEL_TEST_PEERS file that points the site, API and update hosts
// at it, trusts its test CA and carries the test update key.
//
// Use it from any test: `auto& site = sarnavel::testing::fake_site();` then
// script routes and read back requests. Tests that need the peers should
// begin with SARNAVEL_REQUIRE_PEERS(); (skips in a build without test peers).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sarnavel::testing {

class FakeSite {
 public:
  int port = 0;       // HTTPS
  int http_port = 0;  // the plain-HTTP twin
  std::string ca_file;
  std::string update_public_key;  // base64 of the raw 32 bytes

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port); }

  // Sets the answers of `method` `path` (no query; "*" for any method): used
  // in order, the last repeating. See maker-site.mjs for the reply shapes.
  void route(std::string_view method, std::string_view path, const nlohmann::json& replies) const;
  // Forgets routes and requests and drops stalled connections.
  void reset() const;
  // Every request the site has seen since the last reset, oldest first.
  nlohmann::json requests() const;
  // Requests for one path (any method, either scheme).
  nlohmann::json requests_for(std::string_view path) const;
  // The feed signature of (version, sha256) with the test update key.
  std::string sign_update(std::string_view version, std::string_view sha256, std::string_view platform = "linux") const;
};

// Lets another fixture (a broker fake, say) add or change keys of the peers
// file before it is written. Call it during static initialisation:
//   static const int kBrokerPeers = sarnavel::testing::add_peers_extension(...);
int add_peers_extension(std::function<void(nlohmann::json& peers)> extend);

// True when the fake site runs (the test build, with node available).
bool peers_available();
// The running fake site (only valid when peers_available()).
const FakeSite& fake_site();
// The folder of the current test process's scratch files.
std::string scratch_dir();

// The value of one request header, case-insensitive; "" when absent.
std::string header_of(const nlohmann::json& request, std::string_view name);

}  // namespace sarnavel::testing

#define SARNAVEL_REQUIRE_PEERS()                                                       \
  do {                                                                                 \
    if (!::sarnavel::testing::peers_available()) GTEST_SKIP() << "no test peers here"; \
  } while (0)
