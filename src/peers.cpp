/*
 * Assembles the service addresses the process uses. release_hosts fills them from the built-in
 * configuration tables, and parse_test_peers starts from that same set and overrides it with the
 * keys of a JSON object. service_hosts chooses between the two on first use and keeps the result.
 * Only a build with SARNAVEL_TEST_BUILD looks at the environment variable.
 */
#include "peers.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config_tables.hpp"

namespace sarnavel {
namespace {

std::string release_host(std::string_view role) {
  for (const auto& h : config::release_hosts())
    if (h.role == role) return std::string(h.value);
  // An unknown role gives an empty string, not an error.
  return {};
}

ServiceHosts release_hosts() {
  ServiceHosts s;
  s.site_host = release_host("siteHost");
  s.site = "https://" + s.site_host;
  s.api = "https://" + release_host("apiHost");
  s.updates = s.site;
  s.signal_feed = "wss://" + s.site_host + "/ws";
  s.tape = s.api + "/tape";
  s.broker_origin = release_host("brokerOrigin");
  for (auto u : config::release_broker_demo()) s.broker_demo.emplace_back(u);
  for (auto u : config::release_broker_real()) s.broker_real.emplace_back(u);
  s.update_public_key = release_host("updatePublicKey");
  return s;
}

std::string host_of(const std::string& url) {
  auto p = url.find("://");
  std::string rest = p == std::string::npos ? url : url.substr(p + 3);
  auto end = rest.find_first_of(":/");
  return end == std::string::npos ? rest : rest.substr(0, end);
}

}  // namespace

ServiceHosts parse_test_peers(const std::string& json_text) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into the function's own error.
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("test peers file is not a JSON object");
  ServiceHosts s = release_hosts();
  // An absent key keeps the value already in place; a key of the wrong type throws.
  auto str = [&](const char* key, std::string& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_string()) throw std::runtime_error(std::string("test peers key ") + key + " must be a string");
    out = j[key].get<std::string>();
  };
  auto list = [&](const char* key, std::vector<std::string>& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_array()) throw std::runtime_error(std::string("test peers key ") + key + " must be a list");
    // A given list replaces the built-in one instead of adding to it, so an empty array leaves no
    // entries.
    out.clear();
    for (auto& v : j[key]) {
      if (!v.is_string()) throw std::runtime_error(std::string("test peers key ") + key + " must list strings");
      out.push_back(v.get<std::string>());
    }
  };
  str("site", s.site);
  s.updates = s.site;
  s.signal_feed = "wss://" + s.site.substr(s.site.find("://") + 3) + "/ws";
  str("api", s.api);
  s.tape = s.api + "/tape";
  str("updates", s.updates);
  str("signalFeed", s.signal_feed);
  str("tape", s.tape);
  str("brokerOrigin", s.broker_origin);
  list("brokerDemo", s.broker_demo);
  list("brokerReal", s.broker_real);
  str("caFile", s.ca_file);
  str("webCertFile", s.web_cert_file);
  str("updatePublicKey", s.update_public_key);
  // Taken from the final site, so an override is reflected here without its port.
  s.site_host = host_of(s.site);
  return s;
}

const ServiceHosts& service_hosts() {
  // Initialised once, even with several threads calling; later changes to the environment have no
  // effect.
  static const ServiceHosts hosts = [] {
#ifdef SARNAVEL_TEST_BUILD
    // An empty variable counts as unset.
    if (const char* file = std::getenv("SARNAVEL_TEST_PEERS"); file != nullptr && *file != '\0') {
      std::ifstream in(file);
      if (!in) {
        std::cerr << "cannot read SARNAVEL_TEST_PEERS file " << file << "\n";
        std::abort();
      }
      std::stringstream ss;
      ss << in.rdbuf();
      try {
        return parse_test_peers(ss.str());
      } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        // A bad file ends the process, so a test run does not fall back to the release hosts.
        std::abort();
      }
    }
#endif
    return release_hosts();
  }();
  return hosts;
}

}  // namespace sarnavel
