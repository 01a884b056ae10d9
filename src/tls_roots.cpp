/*
 * Makes the shared OpenSSL client contexts for the broker connection and ties a single connection
 * to the host it means to reach. The context decides which issuers are trusted; expect_host must
 * run on each SSL object before its handshake, since a valid chain alone doesn't show whose
 * certificate it is.
 */
#include "tls_roots.hpp"

#include <map>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sarnavel::tls {
namespace {

// Adds every certificate of `pem` to `store`; answers how many went in.
std::size_t add_pem_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // With no store the certificates are only counted. A store takes its own reference, so ours is
    // freed either way.
    if (store == nullptr || X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the loop ends on "no start line"
  BIO_free(bio);
  return added;
}

}  // namespace

std::size_t builtin_root_count() {
  static const std::size_t count = add_pem_certificates(nullptr, builtin_web_roots_pem());
  return count;
}

std::shared_ptr<boost::asio::ssl::context> broker_context(const std::string& extra_ca_file) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<boost::asio::ssl::context>> contexts;
  std::lock_guard lock(mutex);
  // A new key gives an empty slot, filled below under the same lock, so two callers can't build
  // the same context twice.
  auto& slot = contexts[extra_ca_file];
  if (slot) return slot;

  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  add_pem_certificates(SSL_CTX_get_cert_store(ctx->native_handle()), builtin_web_roots_pem());
#ifdef SARNAVEL_TEST_BUILD
  if (!extra_ca_file.empty()) {
    boost::system::error_code ec;
    ctx->load_verify_file(extra_ca_file, ec);  // a bad file leaves only the built-in roots
  }
#endif
  ctx->set_verify_mode(boost::asio::ssl::verify_peer);
  slot = ctx;
  return slot;
}

bool expect_host(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  // An address is matched against the certificate's IP entries, not its DNS names.
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  // A wildcard must stand for a whole label: "*" can match, "f*" can't.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace sarnavel::tls
