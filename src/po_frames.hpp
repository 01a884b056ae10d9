// The broker's wire format as this program speaks it: Engine.IO 4 and
// Socket.IO text packets, the binary frame that follows a "451-" packet, and
// what a connection learns from the events (asset table, balance). Pure
// functions over plain data; the socket lives in po_client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace sarnavel {

using json = nlohmann::json;

// One asset's payout (percent, as the broker sends it) and open flag.
struct AssetQuote {
  double payout = 0;
  bool active = false;
};

using AssetTable = std::unordered_map<std::string, AssetQuote>;

// What a connection has learned; shared behind the connection's state lock.
struct PoClientState {
  std::optional<double> balance;
  std::optional<std::chrono::steady_clock::time_point> balance_at;
  std::optional<std::chrono::steady_clock::time_point> assets_at;
  // Replaced whole, never changed in place: an order keeps the table it
  // took without copying some 300 rows.
  std::shared_ptr<const AssetTable> assets = std::make_shared<const AssetTable>();
  bool logged_in = false;
  bool alive = true;
};

// One incoming event; the payload is null when the broker sent none.
struct PoEvent {
  std::string name;
  json payload;
};

// One frame for a connection's writer.
struct OutgoingFrame {
  enum class Kind { text, close };
  Kind kind = Kind::text;
  std::string text;
  // When set, the writer raises it as it starts writing the frame: from then
  // on the frame may have reached the broker.
  std::shared_ptr<std::atomic<bool>> taken;

  static OutgoingFrame text_frame(std::string t) { return {Kind::text, std::move(t), nullptr}; }
  static OutgoingFrame close_frame() { return {Kind::close, {}, nullptr}; }
};

// JSON as the native core writes it: no white space, object keys in byte
// order, shortest round-trip numbers with ".0" after whole floating values;
// invalid UTF-8 in strings is replaced rather than thrown on.
std::string compact_json(const json& value);

// The Socket.IO event packet: "42" + [name] or [name, payload].
std::string event_frame(std::string_view name, const json& payload);

// Frames above this size are dropped unread.
inline constexpr std::size_t kMaxFrameBytes = 8u << 20;
// Payloads nested deeper than this are dropped as malformed.
inline constexpr int kMaxJsonDepth = 128;

// What the reader does with one frame.
struct PacketStep {
  enum class Kind {
    ignore,
    answer,     // queue `answer` ("40" or "3")
    send_auth,  // the broker accepted the Socket.IO connection
    stop,       // Socket.IO disconnect
    event,      // hand `event` to the dispatch
  };
  Kind kind = Kind::ignore;
  std::string_view answer;
  PoEvent event;
};

// Reads one connection's frames in order; remembers the name of a "451-"
// event until its binary frame arrives.
class PacketReader {
 public:
  PacketStep text(std::string_view frame);
  PacketStep binary(std::string_view bytes);
  // A frame too large to read was skipped; a binary one used up the pending name.
  void skipped(bool binary);

  const std::optional<std::string>& pending_binary_event() const { return pending_; }

 private:
  std::optional<std::string> pending_;
};

// One JSON value with nothing but white space around it; nothing for bad
// JSON or nesting deeper than kMaxJsonDepth.
std::optional<json> parse_json_value(std::string_view text);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A decimal floating-point number written as text ("90", "-1.5e3", "+2");
// nothing for anything else, including infinities and NaN.
std::optional<double> parse_decimal(std::string_view text);

// The asset table of an "updateAssets" payload: rows whose element 1 is the
// name, element 5 the payout (number or numeric text) and element 14 the open
// flag. Nothing when no row is usable.
std::optional<AssetTable> read_asset_table(const json& payload);

// The "balance" of a "successupdateBalance" payload (number or numeric text).
std::optional<double> read_balance(const json& payload);

// Events whose name begins with "updateStream" are never broadcast.
bool is_broadcast_event(std::string_view name);

// One trading server, from a "wss://host[:port][/path?query]" address. A
// bare host gets the broker's Socket.IO path.
struct ServerAddress {
  std::string host;         // without brackets for IPv6
  std::string port;         // "443" when none is given
  std::string host_header;  // the Host header value
  std::string target;       // path and query
};
std::optional<ServerAddress> parse_server_url(std::string_view url);

inline constexpr std::string_view kBrokerPath = "/socket.io/?EIO=4&transport=websocket";
inline constexpr std::string_view kBrokerUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

}  // namespace sarnavel
