/*
 * Builds a JSON value from the events of nlohmann's SAX parser, so that a repeated key can end the
 * parse at the spot. An event handler that returns false stops sax_parse, and parse_strict_json
 * then answers nothing. The nesting check is a separate scan over the raw text that builds no
 * value.
 */
#include "strict_json.hpp"

#include <string>
#include <vector>

namespace sarnavel {
namespace {

using json = nlohmann::json;

// Builds the value from parser events and stops at a repeated key.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  json root;

  bool null() { return add(json(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(json(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return add(json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return add(json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return add(json(v)) != nullptr; }
  bool string(string_t& v) { return add(json(std::move(v))) != nullptr; }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  // The key arrives before its value and is held in key_ until add uses it. In {"a":1,"a":2} the
  // second "a" is already in the object, so parsing stops there.
  bool key(string_t& k) {
    if (stack_.back()->contains(k)) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Puts the value at the root, at the end of the open array or under the pending key, and answers
  // where it now lies, so that open can push that place.
  json* add(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }
  bool open(json container) {
    json* at = add(std::move(container));
    stack_.push_back(at);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // The open containers, outermost first. The pointers stay valid because a parent gains no
  // element while a child is open, so nothing moves the child.
  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

// "[[1]]" reaches depth 2: it passes with a limit of 2 and fails with 1. Both bracket kinds share
// one counter; whether they match is left to the parser.
bool json_nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

std::optional<json> parse_strict_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
  // After a failure the root may be half built, so it is dropped.
  if (!ok) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace sarnavel
