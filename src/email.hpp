// The account service's mail-facing commands: the sign-in relay, support
// messages and the operator's mail-token status.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "command.hpp"

namespace sarnavel {

// Page commands.
Outcome cmd_auth_otp(Call& call);
Outcome cmd_send_support_message(Call& call);
Outcome cmd_gmail_token_watch_status(Call& call);

// One sign-in step against `site` ("https://host[:port]"): the service's
// object (ok true, or brought to ok false with a message), or a failure text.
Outcome relay_auth_step(const std::string& site, const std::string& step, const json& body,
                        std::chrono::milliseconds timeout);

struct SupportMessage {
  std::string message, email, name, kind;
};
// The treated message (trimmed, e-mail lower-cased, name and kind defaulted).
SupportMessage treat_support_message(const SupportMessage& raw);
// Sends an already treated message to `endpoint`; null or a failure text.
Outcome send_support(const std::string& endpoint, const SupportMessage& treated, std::chrono::milliseconds timeout);

// The mail-token status read from the note file `note` at `now_ms` (Unix
// milliseconds).
ordered_json gmail_token_status(const std::filesystem::path& note, std::int64_t now_ms);

}  // namespace sarnavel
