// The command envelope: what a handler receives and what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace sarnavel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A command's one answer: a JSON value on success, or one line of text that
// rejects the page's call.
class Outcome {
 public:
  static Outcome ok() { return Outcome(true, "null"); }
  static Outcome ok(const json& value) { return Outcome(true, value.dump()); }
  static Outcome ok(const ordered_json& value) { return Outcome(true, value.dump()); }
  static Outcome fail(std::string text) { return Outcome(false, std::move(text)); }

  bool success() const { return success_; }
  // Success: the answer's JSON text. Failure: the failure text itself.
  const std::string& body() const { return body_; }
  // What the bridge sends: JSON text either way (a failure as a JSON string).
  std::string wire() const { return success_ ? body_ : json(body_).dump(); }

 private:
  Outcome(bool success, std::string body) : success_(success), body_(std::move(body)) {}
  bool success_;
  std::string body_;
};

// A reader failure; the dispatcher turns it into the call's failure.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request's payload: named arguments as one JSON value, or raw bytes
// with the request headers beside them.
struct Payload {
  bool is_bytes = false;
  json value;               // when !is_bytes
  std::string bytes;        // when is_bytes
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
};

// Typed readers of a command's arguments, by exact camelCase key.
class Args {
 public:
  Args(std::string command, Payload payload) : command_(std::move(command)), payload_(std::move(payload)) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  json value(std::string_view key) const;

  // The raw-body form (save_share_png).
  bool is_bytes() const { return payload_.is_bytes; }
  const std::string& bytes() const { return payload_.bytes; }
  std::optional<std::string> header(std::string_view name) const;

  const std::string& command() const { return command_; }

 private:
  // Present, non-null value for `key`; nullopt for absent/null/not-an-object.
  // Throws the bytes-payload error when the payload is raw bytes.
  const json* find(std::string_view key, bool* present_null) const;
  const json& required(std::string_view key) const;
  [[noreturn]] void type_error(std::string_view key, std::string_view reason) const;

  std::string command_;
  Payload payload_;
};

// One page call as a handler sees it.
struct Call {
  std::string command;
  std::string window;  // label of the calling window, from the native web view
  Args args;
  AppHandle app;
  // Its number in the order the loop dispatched calls, from 1; 0 for a call
  // that was not dispatched (a handler run directly).
  std::uint64_t sequence = 0;
};

// The next call's number; the dispatcher takes one per call, on the loop.
std::uint64_t next_call_sequence();
// The number of the last call dispatched: every call numbered up to it was
// dispatched before now, whether or not it has started.
std::uint64_t last_call_sequence();

// Where a command runs.
enum class Mode {
  loop,  // inline on the event-loop thread
  task,  // as a task on the run time
  pool,  // as a task whose body runs on the blocking pool
};

using Handler = Outcome (*)(Call&);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Handler handler;
};

}  // namespace sarnavel
