// The order engine: one JSON request in, one JSON reply out. "ping",
// "warm" (open or reuse the connection of a session id and point it at an
// asset), "close" (drop it) and "trade" (resolve the asset, gate the payout,
// size a stake that covers earlier losses, open the order, watch the deal to
// its settlement). The engine never fails as a function: refusals and broker
// errors are replies with "success" false and an "error" text.
//
// Everything here runs as coroutines on the network run time. Orders on one
// connection are serialised by the connection's order lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_core.hpp"
#include "po_client.hpp"

namespace sarnavel {

// Where the engine hands a message back to the trading state without knowing
// it: a reply, a late order answer, a deal's settlement. Callable from any
// thread, any number of times.
using MessageSink = std::function<void(const json& message)>;

inline constexpr auto kOrderAnswerWait = std::chrono::seconds(15);
inline constexpr auto kOrderBalanceWait = std::chrono::seconds(3);
// How long an order the broker has not answered within its 15 s is still
// listened for, so that a late acceptance is followed, not lost.
inline constexpr auto kLateOrderWait = std::chrono::seconds(60);
inline constexpr auto kFirstPollAfterClose = std::chrono::seconds(2);
inline constexpr auto kWatchGivesUpAfterClose = std::chrono::seconds(15);
inline constexpr auto kFinalPollWindow = std::chrono::seconds(10);

inline constexpr std::string_view kNoOrderAnswer = "PO did not answer the order in time";
inline constexpr std::string_view kOrderConnectionClosed = "websocket connection closed";
inline constexpr std::string_view kNoDealId = "PO returned no deal id";
// The request's own time-out passed before the order could be sent.
inline constexpr std::string_view kOrderNotSent = "order not sent: the request had already timed out";

// When an order frame may still leave, shared by the engine and the caller
// waiting for the answer. The engine claims each frame just before it goes
// out; the caller closes the window as it stops waiting or withdraws the
// order. Whichever comes first decides, so a caller that has given up knows
// whether an order can exist at the broker. Closing is final: no frame
// leaves after it, a retry of a frame that had left included.
class SendWindow {
 public:
  explicit SendWindow(Clock::time_point close_at = Clock::time_point::max()) : close_at_(close_at) {}

  // True when the frame may go out: the first one, and the same order's
  // next ones while the window stays open. False once the window is closed
  // or its time has passed, and then no frame leaves any more.
  bool claim_send() {
    if (Clock::now() >= close_at_) {
      close();
      return false;
    }
    int seen = kOpen;
    return state_.compare_exchange_strong(seen, kSent) || seen == kSent;
  }
  // The caller stops waiting, or withdraws the order: no frame leaves after
  // this. True when none had left before either.
  bool close() {
    int seen = kOpen;
    if (state_.compare_exchange_strong(seen, kClosed) || seen == kClosed) return true;
    if (seen == kSent) state_.compare_exchange_strong(seen, kClosedAfterSend);
    return false;
  }
  // True once closed: nothing more is to be done for a frame of it, a
  // connection or a login included.
  bool closed() const {
    const int now = state_.load();
    return now == kClosed || now == kClosedAfterSend;
  }
  Clock::time_point close_at() const { return close_at_; }

 private:
  enum : int { kOpen, kSent, kClosed, kClosedAfterSend };
  const Clock::time_point close_at_;
  std::atomic<int> state_{kOpen};
};

// Answers one engine request. No order frame leaves outside `window`: the
// caller has stopped waiting by then, and an order opened for a signal that
// has long expired is worse than none. No window: no limit. A trade whose
// window kept a frame back answers "held_back" true: nothing of it is open.
Task<json> handle_engine_command(json request, std::shared_ptr<EngineCore> core, MessageSink sink,
                                 std::shared_ptr<SendWindow> window = nullptr);

// ---- payouts ---------------------------------------------------------------------

// The payout lookup: the listed payout of the asset, lowered to the worst
// payout seen in the same duration bucket and raised again by a better one
// realised in the last 45 minutes.
json resolve_payout(ObservedStore& observed, Guarded<PoClientState>& state, const std::string& asset,
                    std::uint32_t duration);
// The same over a snapshot of the asset table already taken.
json resolve_payout(ObservedStore& observed, const AssetTable& table, const std::string& asset, std::uint32_t duration);

// A copy of the connection's asset table, taken under its lock.
std::shared_ptr<const AssetTable> asset_snapshot(const PoSession& session);

// ---- asset selection ---------------------------------------------------------------

// Resolves `requested` against the connection's asset table and sends
// "changeSymbol" when the connection is not on that asset yet.
Result<std::string> change_symbol(PoSession& session, const std::string& requested);
// The same against a snapshot already taken of this connection's table.
Result<std::string> change_symbol(PoSession& session, const std::string& requested, const AssetTable& table);

// ---- orders ------------------------------------------------------------------------

struct OrderRequest {
  Clock::time_point start;  // latency_ms counts from here
  std::shared_ptr<PoSession> session;
  std::string asset;
  std::string action;  // "call" or "put"
  std::string side;
  double amount = 0;
  std::uint32_t duration = 0;
  std::shared_ptr<SendWindow> window;  // none: no limit
  // The connection's asset table as the trade path saw it a moment ago;
  // none: take it afresh.
  std::shared_ptr<const AssetTable> assets;
};

// An order attempt that may still open at the broker, so its request number
// is listened for a while longer: the last attempt when it got no answer in
// time, or any attempt the broker refused without naming its number (that
// refusal is taken as this order's, yet the broker may still accept it).
struct UnansweredOrder {
  std::shared_ptr<EventReceiver> receiver;  // subscribed before the frame left
  std::uint64_t request_id = 0;
  std::uint32_t duration = 0;
};

struct OrderOutcome {
  // The order answer, or a failure text (the asset change failed, or the
  // connection is gone).
  Result<json> answer;
  std::vector<UnansweredOrder> unanswered;
};

Task<OrderOutcome> open_order(OrderRequest order);

// The next order request number: the low nine digits of the time in
// milliseconds and two of a process-wide sequence.
std::uint64_t next_order_request_id();

// Drops the cached connection of a session id and queues its close frame.
Task<void> close_session(EngineCore& core, const std::string& ssid);

// Starts the watch of a placed deal; nothing when the answer has no deal id.
void spawn_deal_watch(std::shared_ptr<EngineCore> core, std::shared_ptr<PoSession> session, std::string ssid,
                      const json& answer, MessageSink sink);

// ---- deal watch --------------------------------------------------------------------

struct WatchInputs {
  std::shared_ptr<EngineCore> core;
  std::shared_ptr<PoSession> session;
  std::string ssid;
  std::string deal_id;
  std::uint64_t settle_at = 0;  // Unix milliseconds; 0 when unknown
  MessageSink sink;
};

// Listens on the order's connection, asks for closed deals 2 s after the
// expected close, again 15 s after it over the cached connection, and hands
// exactly one message to the sink: the settlement, or the watch's error.
Task<void> watch_deal(WatchInputs in);

// Unix milliseconds; 0 before 1970.
std::uint64_t unix_ms_now();

}  // namespace sarnavel
