// The broker link: one WebSocket connection over TLS to the broker's
// trading servers per session id, logged in with the pasted session id.
//
// A connection is a strand with two tasks: the reader answers the Engine.IO /
// Socket.IO handshake, keeps the connection's state (asset table, balance)
// and broadcasts every incoming event; the writer sends queued frames and the
// keep-alive 42["ps"] every 15 s. When the reader stops (the broker's "41",
// a close or a failed socket) the connection is closed and the writer stops.
// Nothing reconnects by itself: the session cache opens a new connection at
// the next request that needs one.
//
// The order engine uses: SessionCache::get_or_connect, PoSession, send_event,
// PoClient::subscribe (the broadcast), wait_balance and the state's assets.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "peers.hpp"
#include "platform/runtime.hpp"
#include "po_channels.hpp"
#include "po_frames.hpp"

namespace sarnavel {

// A value or one line of failure text.
template <class T>
class Result {
 public:
  Result() : error_("no result") {}
  static Result success(T value) {
    Result r;
    r.value_.emplace(std::move(value));
    r.error_.clear();
    return r;
  }
  static Result failure(std::string text) {
    Result r;
    r.error_ = std::move(text);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  static Result success() { return Result(); }
  static Result failure(std::string text) {
    Result r;
    r.error_ = std::move(text);
    return r;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

inline constexpr std::string_view kWebsocketClosed = "websocket is closed";

// The handle of one live connection. Moved, never copied; releasing it
// queues a close frame (while the queue is open).
class PoClient {
 public:
  PoClient() = default;
  PoClient(FrameSender outgoing, std::shared_ptr<Guarded<PoClientState>> state, EventSender events, bool is_demo);
  PoClient(PoClient&&) noexcept = default;
  PoClient& operator=(PoClient&& other) noexcept;
  PoClient(const PoClient&) = delete;
  PoClient& operator=(const PoClient&) = delete;
  ~PoClient();

  // A receiver of every event broadcast from now on.
  EventReceiver subscribe() const { return events.subscribe(); }
  // Queues a close frame; the connection ends when the broker answers it.
  void close() const;

  FrameSender outgoing;                            // frames for the writer
  std::shared_ptr<Guarded<PoClientState>> state;  // what the connection learned
  EventSender events;                              // incoming events, 256 kept
  bool is_demo = false;                            // account kind of the session id
};

// Queues one Socket.IO event: 42[name] or 42[name,payload] in compact JSON
// with keys in byte order. Fails only with "websocket is closed".
Result<void> send_event(const FrameSender& outgoing, std::string_view name, const json& payload = nullptr);
// The same, with a flag that tells whether the writer has started on the
// frame (it may have reached the broker) or dropped it unsent.
Result<std::shared_ptr<const std::atomic<bool>>> send_tracked_event(const FrameSender& outgoing, std::string_view name,
                                                                    const json& payload);

// A cached, logged-in connection with the order engine's per-connection data.
struct PoSession {
  explicit PoSession(PoClient c);

  Guarded<std::optional<std::string>> symbol;    // the asset last chosen with changeSymbol
  Guarded<std::optional<std::string>> currency;  // the account currency from order answers
  AsyncMutex order_lock;                         // held for one order exchange
  PoClient client;
};

// Where the trading servers are, by account kind, tried in order.
struct BrokerServers {
  std::vector<std::string> demo;
  std::vector<std::string> real;
  std::string origin;         // the Origin header
  std::string extra_ca_file;  // one more trusted CA; honoured by the test build only
};

BrokerServers broker_servers(const ServiceHosts& hosts);
// The servers of the running process (service_hosts()).
BrokerServers broker_servers();

inline constexpr auto kConnectWait = std::chrono::seconds(12);
inline constexpr auto kLoginWait = std::chrono::seconds(12);
inline constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
inline constexpr auto kAssetWait = std::chrono::seconds(4);

// What the reader does with each incoming event: updates the state (asset
// table, balance), then broadcasts the event unless it is a stream update.
void dispatch_event(Guarded<PoClientState>& state, const EventSender& events, PoEvent event);

// Reads the pasted session id and logs in on the first server of its
// account kind that accepts it; the last server's failure text otherwise.
Task<Result<PoClient>> connect_any_server(std::string ssid, BrokerServers servers);

// One server: handshake (12 s), then the login answer (12 s).
Task<Result<PoClient>> connect_and_login(std::string url, std::string auth_text, bool is_demo,
                                         BrokerServers servers);

// How long a session id whose login the broker refused is not logged in
// again: warm-ups, the warm loop, balance probes and orders all take the
// refusal as it was, so a refused session id cannot storm the broker.
inline constexpr auto kRefusedLoginPause = std::chrono::seconds(60);

// Whether a login refused a moment ago is tried again at once (a session id
// the user has just saved) or only after the pause.
enum class LoginRetry { after_pause, now };

// At most one logged-in connection per session id (trimmed). Connects are
// serialised: the lock is held across a whole connect and its asset wait.
class SessionCache {
 public:
  using ServerSource = std::function<BrokerServers()>;
  explicit SessionCache(ServerSource servers = [] { return broker_servers(); });

  // The cached usable session of `ssid`, or a new one that has just logged
  // in (and waited up to 4 s for its first asset table). Within the pause
  // after a refused login, the refusal is answered without connecting.
  Task<Result<std::shared_ptr<PoSession>>> get_or_connect(std::string ssid,
                                                          LoginRetry retry = LoginRetry::after_pause);

  // Tests shorten the pause after a refused login.
  void set_refused_login_pause(Clock::duration pause) {
    refused_pause_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
  }

  // Drops the cached connection of `ssid` and queues its close frame, even
  // while others still hold the session. A missing entry is no failure.
  Task<void> remove(std::string ssid);

 private:
  ServerSource servers_;
  AsyncMutex lock_;
  std::unordered_map<std::string, std::shared_ptr<PoSession>> sessions_;
  // When the broker last refused each session id's login; under `lock_`.
  std::unordered_map<std::string, Clock::time_point> refused_;
  std::atomic<std::int64_t> refused_pause_ms_{
      std::chrono::duration_cast<std::chrono::milliseconds>(kRefusedLoginPause).count()};
};

// The connection's balance as soon as one is known (however old), or
// nothing after `timeout`; a zero time-out still looks once.
Task<std::optional<double>> wait_balance(const PoClient& client, Clock::duration timeout);

// Runs `task` on the network run time and waits for it on this thread.
// Never call it from a thread of the run time's io context.
template <class T>
T block_on(Task<T> task) {
  return asio::co_spawn(platform::runtime().io(), std::move(task), asio::use_future).get();
}

}  // namespace sarnavel
