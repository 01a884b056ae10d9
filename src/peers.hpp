// Where the maker's services and the broker's trading servers are. The
// release build has them built in; the test build reads them once from the
// JSON file named by SARNAVEL_TEST_PEERS so tests can run fakes on loopback.
#pragma once

#include <string>
#include <vector>

namespace sarnavel {

struct ServiceHosts {
  std::string site;            // base URL of the maker's site, "https://host[:port]"
  std::string api;             // base URL of the API host
  std::string updates;         // base URL of the update feed (the site)
  std::string signal_feed;     // WebSocket URL of the signal feed
  std::string tape;            // base URL of the trade tape
  std::string broker_origin;   // Origin header for the broker
  std::vector<std::string> broker_demo;  // wss:// URLs tried in order
  std::vector<std::string> broker_real;
  std::string ca_file;         // test build only: one extra trusted CA (PEM)
  std::string web_cert_file;   // test build only: a server certificate (PEM) the web views accept for 127.0.0.1
  std::string update_public_key;  // Ed25519 public key, base64 of the raw 32 bytes
  std::string site_host;       // host name of the site, for texts
};

// The hosts in force for this process (read once, then immutable).
const ServiceHosts& service_hosts();

// Parses a test-peers file's JSON text; throws std::runtime_error with a
// one-line reason on a bad file. Exposed for tests.
ServiceHosts parse_test_peers(const std::string& json_text);

}  // namespace sarnavel
