// Trust for the broker connection: the public web roots built into the
// program (never the system store); the test build may add one test CA.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace sarnavel::tls {

// PEM text of the built-in public web roots (generated at build time).
std::string_view builtin_web_roots_pem();

// How many certificates the built-in set holds.
std::size_t builtin_root_count();

// The client context for broker connections: peer verification on, TLS 1.2
// or later, the built-in roots, and in the test build `extra_ca_file` (one
// PEM CA) as well. Made once per distinct `extra_ca_file`.
std::shared_ptr<boost::asio::ssl::context> broker_context(const std::string& extra_ca_file);

// Sets the server name (SNI, for host names only) and the name or address
// the server certificate must carry. False when OpenSSL refuses.
bool expect_host(SSL* ssl, const std::string& host);

}  // namespace sarnavel::tls
