/*
 * Classifies broker frames for a connection's reader, builds outgoing event text and splits server
 * addresses. PacketReader sorts text frames by their leading characters and turns events into a
 * name and a JSON payload, from which the table and balance readers then pick values. Its one
 * piece of state is the name from a "451-" packet, used up by the next binary frame, so frames
 * must be fed in the order they arrived. Text packets whose JSON cannot be read come back as
 * ignore steps, and the value readers answer unusable input with an empty optional.
 */
#include "po_frames.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "strict_json.hpp"

namespace sarnavel {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only the integer 1 counts; 1.0, "1" and true all give false.
bool is_integer_one(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
  return false;
}

// Text must be numeric from its first character to its last: parse_decimal trims nothing, so " 90"
// gives nothing.
std::optional<double> number_or_numeric_text(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string event_frame(std::string_view name, const json& payload) {
  json packet = json::array();
  packet.push_back(std::string(name));
  // Null stands for "no payload" here, so an event cannot be sent with an explicit null argument.
  if (!payload.is_null()) packet.push_back(payload);
  return "42" + compact_json(packet);
}

std::optional<json> parse_json_value(std::string_view text) {
  // Deeper nesting than the broker ever sends is refused before parsing.
  if (!json_nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  // The last argument turns parse exceptions off; bad JSON comes back as a discarded value, which
  // the next test catches.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// One-character frames are settled first, so only a bare "2" is a ping; a longer frame that starts
// with 2 falls through to ignore.
PacketStep PacketReader::text(std::string_view frame) {
  PacketStep step;
  if (frame.empty()) return step;
  if (frame.size() == 1) {
    if (frame[0] == '0') {
      step.kind = PacketStep::Kind::answer;
      step.answer = "40";
    } else if (frame[0] == '2') {
      step.kind = PacketStep::Kind::answer;
      step.answer = "3";
    }
    return step;
  }
  // The open packet's handshake data after the 0 is not read.
  if (frame[0] == '0') {
    step.kind = PacketStep::Kind::answer;
    step.answer = "40";
    return step;
  }
  if (starts_with(frame, "40")) {
    step.kind = PacketStep::Kind::send_auth;
    return step;
  }
  if (starts_with(frame, "41")) {
    step.kind = PacketStep::Kind::stop;
    return step;
  }
  if (starts_with(frame, "451-")) {
    // Only the name is read here; the payload is the next binary frame.
    pending_.reset();
    // The old name is already gone at this point, so a packet with bad JSON leaves nothing pending
    // and the next binary frame is ignored instead of being paired with an earlier event.
    auto value = parse_json_value(frame.substr(4));
    if (value && value->is_array() && !value->empty() && (*value)[0].is_string())
      pending_ = (*value)[0].get<std::string>();
    return step;
  }
  if (starts_with(frame, "42")) {
    auto value = parse_json_value(frame.substr(2));
    if (!value || !value->is_array() || value->empty() || !(*value)[0].is_string()) return step;
    step.kind = PacketStep::Kind::event;
    step.event.name = std::move((*value)[0].get_ref<std::string&>());
    // Without a second element the payload stays null; elements after the second are dropped.
    if (value->size() > 1) step.event.payload = std::move((*value)[1]);
    return step;
  }
  return step;
}

// A waiting name survives text frames in between, such as a ping, and the first binary frame takes
// it.
PacketStep PacketReader::binary(std::string_view bytes) {
  PacketStep step;
  if (!pending_) return step;
  step.kind = PacketStep::Kind::event;
  step.event.name = std::move(*pending_);
  // Moving out of an optional leaves it engaged, so this reset is what marks the name as used.
  pending_.reset();
  // Bytes that are not JSON, or nest too deep, still produce the event, with their text as a JSON
  // string.
  if (auto value = parse_json_value(bytes))
    step.event.payload = std::move(*value);
  else
    step.event.payload = lossy_utf8(bytes);
  return step;
}

void PacketReader::skipped(bool binary) {
  if (binary) pending_.reset();
}

std::string lossy_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Continuation bytes needed, and the allowed range of the first one
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (lead == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each one is replaced on its own.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t good = 0;
    // The bound on n ends a sequence that is cut off by the end of the text; it then counts as
    // broken.
    while (good < need && i + 1 + good < n) {
      const auto c = static_cast<unsigned char>(s[i + 1 + good]);
      const unsigned char l = good == 0 ? lo : 0x80, h = good == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++good;
    }
    if (good == need) {
      out.append(s.substr(i, need + 1));
    } else {
      // The longest valid start of a sequence becomes one replacement.
      out.append(kReplacement);
    }
    // For E2 82 41, good is 1, so i moves by 2 and the 41 is read afresh as "A"; the byte that
    // broke the sequence is not swallowed.
    i += 1 + good;
  }
  return out;
}

std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // from_chars takes no plus sign, so it is stripped by hand; without this test "+-5" would pass
    // as -5.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The end test refuses trailing text such as "90%", isfinite refuses the "inf" and "nan" that
  // from_chars accepts, and 1e999 fails through ec.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An unusable row is skipped without spoiling the others, and of two rows with the same name the
// later one stays.
std::optional<AssetTable> read_asset_table(const json& payload) {
  if (!payload.is_array()) return std::nullopt;
  AssetTable table;
  for (const auto& row : payload) {
    if (!row.is_array() || row.size() < 6 || !row[1].is_string()) continue;
    auto payout = number_or_numeric_text(row[5]);
    if (!payout) continue;
    // A row too short to have the flag counts as open. When the flag is there, only true or the
    // integer 1 means open.
    const bool active = row.size() < 15 || (row[14].is_boolean() && row[14].get<bool>()) || is_integer_one(row[14]);
    table.insert_or_assign(row[1].get<std::string>(), AssetQuote{*payout, active});
  }
  if (table.empty()) return std::nullopt;
  return table;
}

// A missing key, a null and unreadable text all give nothing, never 0.
std::optional<double> read_balance(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("balance");
  if (it == payload.end()) return std::nullopt;
  return number_or_numeric_text(*it);
}

bool is_broadcast_event(std::string_view name) { return !starts_with(name, "updateStream"); }

std::optional<ServerAddress> parse_server_url(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // A fragment is dropped, whether it starts the tail or follows a path or query.
  if (!tail.empty() && tail[0] == '#') tail = {};
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);

  ServerAddress out;
  std::string_view host_in_url;
  std::string_view port;
  if (authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    // The brackets stay for the header only: "[::1]:8443" gives host "::1" and header
    // "[::1]:8443".
    host_in_url = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    } else {
      port = "443";
    }
  } else {
    const std::size_t colon = authority.find(':');
    host_in_url = authority.substr(0, colon);
    out.host = std::string(host_in_url);
    port = colon == std::string_view::npos ? std::string_view("443") : authority.substr(colon + 1);
  }
  // "host:" fails here because an empty port is not digits. The limit of five digits keeps the
  // number within an int.
  if (out.host.empty() || !is_digits(port) || port.size() > 5) return std::nullopt;
  int port_number = 0;
  std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (port_number < 1 || port_number > 65535) return std::nullopt;
  // Writing the parsed number back drops leading zeros, so "0443" becomes "443" and the header
  // leaves the port out.
  out.port = std::to_string(port_number);
  out.host_header = std::string(host_in_url) + (out.port == "443" ? "" : ":" + out.port);
  if (tail.empty() || tail == "/")
    out.target = std::string(kBrokerPath);
  else if (tail[0] == '?')
    out.target = "/" + std::string(tail);
  else
    out.target = std::string(tail);
  return out;
}

}  // namespace sarnavel
