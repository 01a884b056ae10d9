// A small HTTPS client over libcurl for the maker's services: one request per
// call, total and connect time-outs, JSON bodies and streamed downloads.
// Server certificates are checked against the system trust store (the test
// build trusts the peers file's test CA instead); checking is never off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarnavel::http {

// Why a request got no (complete) answer.
enum class Failure {
  none,
  timeout,  // the total or connect time-out passed
  connect,  // the host could not be resolved or reached
  aborted,  // a stream callback asked to stop
  other,    // TLS, protocol, a refused redirect, ...
};

struct Response {
  long status = 0;  // the final response's status; 0 when no response head arrived
  std::string body;  // buffered requests only
  std::optional<std::uint64_t> content_length;  // as the server announced it
  Failure failure = Failure::none;
  std::string error;  // one line, the library's own text, when failure != none

  bool ok() const { return failure == Failure::none; }
  // A response head arrived (the body may still have failed).
  bool answered() const { return status != 0; }
};

struct Options {
  std::chrono::milliseconds total{30000};  // whole exchange, body included
  std::optional<std::chrono::milliseconds> connect;  // defaults to `total`
  // Follow up to 5 redirects, each only to an https:// address.
  bool follow_https_redirects = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Receives a streamed body. `on_head` runs once, when the final response's
// status and announced length are known (before the first chunk, or at the
// end for an empty body); `on_chunk` gets the body piece by piece. Either may
// return false to stop the transfer (the response then fails as `aborted`).
struct Sink {
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

class Client {
 public:
  // Null, with the reason in `error`, when the library cannot make a handle.
  static std::unique_ptr<Client> create(Options options, std::string* error = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Response get(const std::string& url, const Headers& headers = {});
  // POST with "Content-Type: application/json" and `json_text` as the body.
  Response post_json(const std::string& url, const std::string& json_text, const Headers& headers = {});
  // GET with the body handed to `sink` as it arrives (the Response has no body).
  Response stream(const std::string& url, const Headers& headers, const Sink& sink);

 private:
  struct Transfer;
  Client(void* handle, Options options) : handle_(handle), options_(options) {}
  Response perform(const std::string& url, const Headers& headers, const std::string* post_body, const Sink* sink);

  void* handle_;
  Options options_;
};

bool is_success(long status);
// The status with its standard reason phrase: "404 Not Found", or
// "599 <unknown status code>" for a status without one.
std::string status_line(long status);

}  // namespace sarnavel::http
