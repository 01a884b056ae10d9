/*
 * Reads typed arguments out of one command's payload and numbers the calls. All readers by key go
 * through Args::find, which tells a missing key, an explicit null and a real value apart. The
 * required readers throw on the first two, the optional ones return nothing for both, and value
 * passes null through. A value of the wrong type throws an ArgumentError naming key and command,
 * even from an optional reader.
 */
#include "command.hpp"

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace sarnavel {
namespace {

// Shared by all threads; the atomic increment gives each caller a different number.
std::atomic<std::uint64_t> g_call_sequence{0};

// For key "id", command "open" and reason "r" the text is "invalid args `id` for command `open`:
// r".
std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

// Describes the value actually received, for use in type errors. Arrays and objects are named
// without their content, which could be of any length.
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // A page's string is quoted only in part, escaped, so the error stays one short line.
    case json::value_t::string: return "string \"" + text::excerpt(v.get_ref<const std::string&>()) + "\"";
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

}  // namespace

// fetch_add returns the value before the increment, so the first call gets 1 and
// last_call_sequence reads 0 until then.
std::uint64_t next_call_sequence() { return g_call_sequence.fetch_add(1) + 1; }

std::uint64_t last_call_sequence() { return g_call_sequence.load(); }

// Returns null both for a missing key and for an explicit null; only present_null separates them.
// A payload that is not an object, such as a body that failed to parse, counts as having no keys,
// while a bytes payload throws. The pointer refers to the stored payload and must not outlive this
// object.
const json* Args::find(std::string_view key, bool* present_null) const {
  if (payload_.is_bytes) {
    throw ArgumentError(arg_error(key, command_,
                                  "command " + command_ + " expected a value for key " + std::string(key) +
                                      " but the IPC call used a bytes payload"));
  }
  *present_null = false;
  if (!payload_.value.is_object()) return nullptr;
  auto it = payload_.value.find(key);
  if (it == payload_.value.end()) return nullptr;
  if (it->is_null()) {
    *present_null = true;
    return nullptr;
  }
  return &*it;
}

const json& Args::required(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  // Null is tested first because find returns a null pointer for it too, and it would otherwise be
  // reported as a missing key.
  if (null) type_error(key, "invalid type: null");
  if (v == nullptr)
    throw ArgumentError(arg_error(key, command_, "command " + command_ + " missing required key " + std::string(key)));
  return *v;
}

// Never returns. The readers depend on this, as they use the checked value right after the call
// without another test.
void Args::type_error(std::string_view key, std::string_view reason) const {
  throw ArgumentError(arg_error(key, command_, reason));
}

namespace {
// Converts only if the number fits T: 4294967295 is accepted for u32, 4294967296 is not.
// Floating-point values are refused even when whole, so 3.0 is not an integer here.
template <class T>
std::optional<T> as_integer(const json& v) {
  // This test must come first, since is_number_integer is also true for unsigned values, and those
  // above the signed 64-bit range would be misread below.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Negative values are refused before the cast; for a 64-bit T, -1 would otherwise turn into
      // the largest value and pass the range test.
      if (i < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(i);
  }
  return std::nullopt;
}

// Types other than the first two are reported as "u64", so a reader for another width needs a
// branch of its own.
template <class T>
std::string integer_expectation() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}
}  // namespace

std::string Args::text(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) type_error(key, "invalid type: " + type_name(v) + ", expected a string");
  return v.get<std::string>();
}

// Null and a missing key both give nothing, but a value of another type is still an error, so a
// page's mistake is not taken for an omission.
std::optional<std::string> Args::opt_text(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) type_error(key, "invalid type: " + type_name(*v) + ", expected a string");
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) type_error(key, "invalid type: " + type_name(v) + ", expected a boolean");
  return v.get<bool>();
}

// Stamps out the required integer readers, which differ only in the range as_integer checks and
// the type named in the error.
#define SARNAVEL_INT_READER(T, NAME, OPT)                                                             \
  T Args::NAME(std::string_view key) const {                                                          \
    const json& v = required(key);                                                                    \
    auto r = as_integer<T>(v);                                                                        \
    if (!r) type_error(key, "invalid type: " + type_name(v) + ", expected " + integer_expectation<T>()); \
    return *r;                                                                                        \
  }
SARNAVEL_INT_READER(std::int32_t, i32, _)
SARNAVEL_INT_READER(std::uint32_t, u32, _)
SARNAVEL_INT_READER(std::uint64_t, u64, _)
#undef SARNAVEL_INT_READER

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  if (v == nullptr) return std::nullopt;
  // A number out of range is an error as well, not an absent value.
  auto r = as_integer<std::uint32_t>(*v);
  if (!r) type_error(key, "invalid type: " + type_name(*v) + ", expected u32");
  return r;
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  if (v == nullptr) return std::nullopt;
  auto r = as_integer<std::uint64_t>(*v);
  if (!r) type_error(key, "invalid type: " + type_name(*v) + ", expected u64");
  return r;
}

// Integers are accepted too and converted, so 3 reads as 3.0; those beyond 2^53 may lose their
// last digits.
double Args::number(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_number()) type_error(key, "invalid type: " + type_name(v) + ", expected f64");
  return v.get<double>();
}

std::optional<double> Args::opt_number(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) type_error(key, "invalid type: " + type_name(*v) + ", expected f64");
  return v->get<double>();
}

// Returns a copy of the raw JSON for callers that accept any type. Unlike in required, an explicit
// null is a valid answer; only a missing key throws.
json Args::value(std::string_view key) const {
  bool null = false;
  const json* v = find(key, &null);
  if (null) return json(nullptr);
  if (v == nullptr)
    throw ArgumentError(arg_error(key, command_, "command " + command_ + " missing required key " + std::string(key)));
  return *v;
}

// Compares names without regard to case and returns the first match. It also works with a bytes
// payload, where the readers by key throw.
std::optional<std::string> Args::header(std::string_view name) const {
  for (const auto& [k, v] : payload_.headers) {
    // Equal lengths are needed before the loop, which indexes both names with the same i.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(name[i]))) same = false;
    if (same) return v;
  }
  return std::nullopt;
}

}  // namespace sarnavel
