// Google sign-in through the user's own browser: the maker's sign-in page
// sends the browser back to a one-shot listener on 127.0.0.1 with a handle.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace sarnavel {

Outcome cmd_google_sign_in(Call& call);

struct LoopbackTimings {
  std::chrono::milliseconds deadline{300'000};       // from the browser's opening
  std::chrono::milliseconds per_connection{5'000};   // to read one request line
};

// The whole sign-in: the handle text, or a failure text. Tests pass shorter
// timings; the command uses the defaults.
Outcome google_sign_in(const AppHandle& app, const std::string& state, const LoopbackTimings& timings = {});

// The first value of `key` in a URL query, form-decoded; nullopt when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// What the loopback page answers to a request whose first line is `line`.
struct LoopbackAnswer {
  std::string status;                 // "200 OK", "400 Bad Request", "404 Not Found"
  std::string body;
  std::optional<std::string> handle;  // set with "200 OK"
};
LoopbackAnswer answer_request_line(std::string_view line, std::string_view state);

// The bytes sent back to the browser for `status` and `body`.
std::string loopback_response(std::string_view status, std::string_view body);

}  // namespace sarnavel
