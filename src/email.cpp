/*
 * Relays sign-in steps and support messages to web endpoints, and reports how long a stored Gmail
 * token still lasts. The commands gather arguments, address or path, and time limit or clock, then
 * pass them to functions that take all of these as parameters. A sign-in refusal travels as a
 * successful outcome whose object has `ok` false, while a support refusal is a failed outcome with
 * one line of text. The token check reads a local note and makes no request.
 */
#include "email.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "config_tables.hpp"
#include "http_client.hpp"
#include "peers.hpp"
#include "platform/folders.hpp"
#include "strict_json.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;

// A step becomes the last part of the request path, so `relay_auth_step` sends only these exact
// lower-case names.
constexpr std::string_view kSteps[] = {"start", "verify", "resend", "totp", "google", "2fa"};

// Texts of a sign-in failure that mean the service's mail sending is down.
constexpr std::string_view kMailFaults[] = {"gmail", "worker secrets", "email_not_configured", "gmail_auth_failed",
                                            "verification email is not configured"};
constexpr char kConstruction[] = "Going through construction \u2014 wait a while, then try again.";

http::Options timeouts(std::chrono::milliseconds total) {
  http::Options options;
  options.total = total;
  return options;
}

bool is_unreachable(http::Failure f) { return f == http::Failure::timeout || f == http::Failure::connect; }

// The reply's own message goes through unless it contains one of `kMailFaults`. The search runs on
// lowered text, so entries in that table must be lower case. A missing or non-text message gives
// the status line instead.
std::string sign_in_message(const json& reply, long status) {
  auto it = reply.find("message");
  if (it == reply.end() || !it->is_string()) return "Sign-in failed (" + http::status_line(status) + ")";
  const auto& message = it->get_ref<const std::string&>();
  std::string lowered = text::ascii_lower(message);
  for (auto pattern : kMailFaults)
    if (lowered.find(pattern) != std::string::npos) return kConstruction;
  return message;
}

struct WorkerResponse {
  std::optional<bool> ok;
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// The support endpoint's reply; nullopt when it is not one.
std::optional<WorkerResponse> read_worker_response(const std::string& body) {
  auto doc = parse_strict_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  WorkerResponse out;
  // Null counts as absent and unknown keys are ignored, but a known key of the wrong type rejects
  // the whole reply.
  for (const auto& [key, value] : doc->items()) {
    if (value.is_null()) continue;
    if (key == "ok") {
      if (!value.is_boolean()) return std::nullopt;
      out.ok = value.get<bool>();
    } else if (key == "error" || key == "message") {
      if (!value.is_string()) return std::nullopt;
      (key == "error" ? out.error : out.message) = value.get<std::string>();
    }
  }
  return out;
}

std::optional<std::int64_t> whole_ms(const json& note, const char* key) {
  auto it = note.find(key);
  if (it == note.end()) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too, so this test comes first: a value
  // above the int64 maximum would otherwise turn negative. Numbers written like 1.5 or 1.7e12 are
  // floats and give nullopt.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The whole file as UTF-8 text; nullopt when it is missing, not a readable
// regular file, or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat st {};
  bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  // A zero-byte read marks the end. An interrupted read is repeated, and any other error discards
  // what was read; the descriptor is closed either way.
  while (good) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      good = n == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!good || !g_utf8_validate(content.data(), static_cast<gssize>(content.size()), nullptr)) return std::nullopt;
  return content;
}

ordered_json token_status(bool present, std::optional<std::int64_t> expires, std::optional<double> days_left,
                          bool warn, std::optional<std::string> message) {
  ordered_json out;
  out["present"] = present;
  out["expiresAtMs"] = expires ? ordered_json(*expires) : ordered_json(nullptr);
  out["daysLeft"] = days_left ? ordered_json(*days_left) : ordered_json(nullptr);
  out["warn"] = warn;
  out["message"] = message ? ordered_json(*message) : ordered_json(nullptr);
  return out;
}

}  // namespace

Outcome relay_auth_step(const std::string& site, const std::string& step, const json& body,
                        std::chrono::milliseconds timeout) {
  bool allowed = false;
  for (auto s : kSteps) allowed = allowed || s == step;
  if (!allowed) return Outcome::fail("bad step");

  std::string error;
  auto client = http::Client::create(timeouts(timeout), &error);
  if (!client) return Outcome::fail(error);
  http::Response response = client->post_json(site + "/api/auth/otp/" + step, body.dump());
  if (!response.answered()) {
    if (is_unreachable(response.failure)) return Outcome::fail("Could not reach the sign-in server. Check your connection.");
    return Outcome::fail(response.error);
  }

  // A body cut short or not JSON reads as an object with nothing but `ok` false.
  json reply = response.ok() ? json::parse(response.body, nullptr, false) : json::object();
  // Setting `ok` and `message` further down needs an object; on an array or a string it would
  // throw.
  if (reply.is_discarded() || !reply.is_object()) reply = json::object();
  // Success needs both a success status and a boolean true: a 200 whose `ok` is the text "true" is
  // treated as a refusal.
  auto ok = reply.find("ok");
  if (http::is_success(response.status) && ok != reply.end() && ok->is_boolean() && ok->get<bool>())
    return Outcome::ok(reply);
  std::string message = sign_in_message(reply, response.status);
  // Other fields of the refusal are kept for the page. The outcome itself is ok because the server
  // did answer; failed outcomes are left for a bad step or a request that got no answer.
  reply["ok"] = false;
  reply["message"] = std::move(message);
  return Outcome::ok(reply);
}

Outcome cmd_auth_otp(Call& call) {
  std::string step = call.args.text("step");
  json body = call.args.value("body");
  return relay_auth_step(service_hosts().site, step, body, 25s);
}

// Tidies without refusing anything: an empty message or email is left for the command to turn
// down. A kind of " Beta " becomes "beta", "bug" becomes "support", and a blank name becomes
// "Trader".
SupportMessage treat_support_message(const SupportMessage& raw) {
  SupportMessage out;
  out.message = std::string(text::trim(raw.message));
  out.email = text::unicode_lower(text::trim(raw.email));
  out.name = std::string(text::trim(raw.name));
  if (out.name.empty()) out.name = "Trader";
  std::string kind = text::unicode_lower(text::trim(raw.kind));
  out.kind = kind == "beta" || kind == "problem" ? kind : "support";
  return out;
}

Outcome send_support(const std::string& endpoint, const SupportMessage& treated, std::chrono::milliseconds timeout) {
  std::string error;
  auto client = http::Client::create(timeouts(timeout), &error);
  if (!client) return Outcome::fail(error);
  json body = {{"email", treated.email}, {"kind", treated.kind}, {"message", treated.message}, {"name", treated.name}};
  http::Response response = client->post_json(endpoint, body.dump());
  if (!response.answered()) {
    if (is_unreachable(response.failure)) return Outcome::fail("Could not reach support. Check your connection.");
    return Outcome::fail(response.error);
  }
  std::string fallback = "Support send failed (" + http::status_line(response.status) + ")";
  if (!response.ok() || response.body.empty()) return Outcome::fail(fallback);
  auto reply = read_worker_response(response.body);
  if (!reply) return Outcome::fail(fallback);
  // An absent `ok` is an empty optional, which does not equal true, so it counts as refused. The
  // reason is then taken from `message`, next from `error`, last from the status text.
  if (http::is_success(response.status) && reply->ok == true) return Outcome::ok();
  if (reply->message) return Outcome::fail(*reply->message);
  if (reply->error) return Outcome::fail(*reply->error);
  return Outcome::fail(fallback);
}

Outcome cmd_send_support_message(Call& call) {
  SupportMessage raw;
  raw.message = call.args.text("message");
  raw.email = call.args.text("email");
  raw.name = call.args.text("name");
  raw.kind = call.args.text("kind");
  // Emptiness is tested after trimming, so a message of nothing but spaces is refused before a
  // request is made.
  SupportMessage treated = treat_support_message(raw);
  if (treated.message.empty()) return Outcome::fail("Write a message first.");
  if (treated.email.empty()) return Outcome::fail("Sign in so we can reach you.");
  const char* configured = std::getenv("SUPPORT_EMAIL_API_URL");
  // The environment variable replaces the whole address, path included, not just the host.
  std::string endpoint = configured != nullptr ? configured : service_hosts().site + "/api/support/contact";
  return send_support(endpoint, treated, 20s);
}

// A note that is missing or not UTF-8 counts as no token, text that is not JSON as a token with an
// unreadable note, and JSON without a usable expiry as a token of unknown life. None of these sets
// `warn`.
ordered_json gmail_token_status(const std::filesystem::path& note, std::int64_t now_ms) {
  auto content = read_text_file(note);
  if (!content) return token_status(false, std::nullopt, std::nullopt, false, std::nullopt);

  json doc = json::parse(*content, nullptr, false);
  if (doc.is_discarded())
    return token_status(true, std::nullopt, std::nullopt, false, "Gmail token meta is unreadable \u2014 renew with tools/gmail.");
  std::optional<std::int64_t> expiry;
  if (doc.is_object()) {
    expiry = whole_ms(doc, "expiresAtMs");
    // The second spelling is also tried when the first is present but not a whole number that
    // fits.
    if (!expiry) expiry = whole_ms(doc, "expires_at_ms");
  }
  if (!expiry) return token_status(true, std::nullopt, std::nullopt, false, std::nullopt);

  constexpr std::int64_t kDay = 86'400'000;
  // `now_ms` is held at zero or above, so the subtraction can overflow only downward.
  std::int64_t left = 0;
  // A wildly past expiry saturates instead of wrapping round to the future.
  if (__builtin_sub_overflow(*expiry, std::max<std::int64_t>(now_ms, 0), &left)) left = INT64_MIN;
  double days_left = static_cast<double>(left) / static_cast<double>(kDay);
  if (left > kDay) return token_status(true, expiry, days_left, false, std::nullopt);
  // Exactly one day left still lands here and reads "1.0"; 43,200,000 ms left reads "0.5".
  if (left > 0) {
    // to_chars writes a dot whatever the locale (GTK sets the user's at start).
    char days[64];
    auto written = std::to_chars(days, days + sizeof days, std::max(days_left, 0.0), std::chars_format::fixed, 1);
    return token_status(true, expiry, days_left, true,
                        "Gmail refresh token expires in about " + std::string(days, written.ptr) +
                            " day(s). Renew tomorrow\u2019s mail with tools/gmail.");
  }
  // `warn` stays on only for the first day after expiry: 12 hours past gives true, two days past
  // gives false, though the message is sent in both cases.
  return token_status(true, expiry, days_left, left > -kDay,
                      "Gmail refresh token looks expired \u2014 renew with tools/gmail so users can register.");
}

Outcome cmd_gmail_token_watch_status(Call&) {
  auto note = platform::roaming_app_data() / std::string(config::product().name) / "gmail-token-meta.json";
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return Outcome::ok(gmail_token_status(note, now.count()));
}

}  // namespace sarnavel
