/*
 * Performs HTTP requests over one reusable libcurl handle per Client. get, post_json and stream
 * all go through perform, which sets every option afresh, runs the transfer and turns the result
 * into a Response. During the transfer libcurl calls Transfer::on_write, which either fills the
 * Response body or feeds the caller's Sink. The handle and its options are shared by all calls on
 * a Client, so requests on it must not overlap.
 */
#include "http_client.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "peers.hpp"

namespace sarnavel::http {
namespace {

// call_once makes libcurl's global set-up run a single time, even when several threads create
// their first Client together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Line breaks become spaces and trailing spaces are dropped, so "failed\r\n" becomes "failed".
std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Covers libcurl's own codes only; perform reports a stop asked for by the sink before coming
// here.
Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Failure::connect;
    default: return Failure::other;
  }
}

}  // namespace

// The state of one perform call, living in its frame. A null sink means the body is buffered;
// `stopped` tells a callback's refusal from a real write error.
struct Client::Transfer {
  CURL* curl;
  const Sink* sink;
  std::string* body;
  bool head_sent = false;
  bool stopped = false;

  // Hands the final response's head to the sink once.
  bool send_head() {
    if (head_sent) return true;
    // Set before the callback runs, so on_head is not called again for later chunks or after the
    // transfer.
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports -1 for an unknown length, which becomes nullopt; 0 is a real announced
    // length.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (sink->on_head && !sink->on_head(status, announced)) stopped = true;
    return !stopped;
  }

  // Must be static, since libcurl calls it through a plain function pointer and hands the Transfer
  // back as self_ptr. Returning n accepts the whole piece; CURL_WRITEFUNC_ERROR makes the transfer
  // fail.
  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    if (self->sink == nullptr) {
      self->body->append(data, n);
      return n;
    }
    if (!self->send_head()) return CURL_WRITEFUNC_ERROR;
    if (self->sink->on_chunk && !self->sink->on_chunk(std::string_view(data, n))) {
      self->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
};

std::unique_ptr<Client> Client::create(Options options, std::string* error) {
  global_init();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    if (error != nullptr) *error = "could not create an HTTP client";
    return nullptr;
  }
  return std::unique_ptr<Client>(new Client(curl, options));
}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

Response Client::get(const std::string& url, const Headers& headers) {
  return perform(url, headers, nullptr, nullptr);
}

Response Client::post_json(const std::string& url, const std::string& json_text, const Headers& headers) {
  Headers all = headers;
  // Added to a copy, after the caller's own headers, so the caller's list is unchanged.
  all.emplace_back("Content-Type", "application/json");
  return perform(url, all, &json_text, nullptr);
}

Response Client::stream(const std::string& url, const Headers& headers, const Sink& sink) {
  return perform(url, headers, nullptr, &sink);
}

Response Client::perform(const std::string& url, const Headers& headers, const std::string* post_body,
                         const Sink* sink) {
  CURL* curl = static_cast<CURL*>(handle_);
  // Clears the previous request's options, such as its POST body, but keeps live connections and
  // the DNS cache for reuse.
  curl_easy_reset(curl);
  Response out;
  Transfer transfer{curl, sink, &out.body};
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef SARNAVEL_TEST_BUILD
  if (const auto& ca = service_hosts().ca_file; !ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
#endif
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total.count()));
  // Without a connect limit of its own, connecting may use up the whole total time.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect.value_or(options_.total).count()));
  if (options_.follow_https_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Limits redirects alone: a first address may be http, but a redirect to http makes the
    // request fail.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  // Send the body at once rather than waiting for "100 Continue".
  if (post_body != nullptr) header_list = curl_slist_append(header_list, "Expect:");
  if (header_list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  if (post_body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so post_body must outlive the transfer. The explicit size
    // allows zero bytes in the body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }

  CURLcode code = curl_easy_perform(curl);
  // With an empty body on_write never ran, so the head is delivered here. A refusal now turns a
  // finished transfer into an aborted one.
  if (code == CURLE_OK && sink != nullptr && !transfer.send_head()) code = CURLE_WRITE_ERROR;

  // Read after failures too, so a response that broke off midway keeps its status and announced
  // length.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) out.content_length = static_cast<std::uint64_t>(length);
  if (code != CURLE_OK) {
    out.failure = transfer.stopped ? Failure::aborted : classify(code);
    // The buffer holds the more detailed text but may be empty, in which case the code's general
    // description is used.
    out.error = one_line(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  // Freed only now because libcurl uses the list during the transfer without copying it.
  curl_slist_free_all(header_list);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return out;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string status_line(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A linear search over the table; a status without an entry, such as 599, falls through to the
  // line below.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace sarnavel::http
