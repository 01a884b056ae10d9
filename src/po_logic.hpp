// The order engine's arithmetic and rules, as plain functions over plain
// data: reading a trade request, the payout gate, the cover-loss stake, the
// expiry times to try, order request numbers, failure classification, and
// the place command's checks and answer. Nothing here touches the network,
// a file or a clock; callers pass "now" in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace sarnavel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---- numbers -------------------------------------------------------------------

// Rounds half away from zero to a signed 64-bit integer, saturating at the
// ends; NaN gives 0.
std::int64_t round_saturating(double value);
// Truncates toward zero, saturating; NaN gives 0.
std::int64_t truncate_saturating(double value);
// A JSON number of any kind, or a text that reads as a decimal number after
// trimming.
std::optional<double> number_or_text(const json& value);
// The shortest text that reads back to `value`, without exponent and without
// a fraction for whole values ("50", "42.5").
std::string plain_number(double value);

// ---- the trade request ---------------------------------------------------------

inline constexpr std::int64_t kDefaultMinPayout = 90;

// One payout figure under either of two spellings: a JSON integer (a larger
// unsigned value saturates), a float (truncated) or a text of optionally
// signed decimal digits. The second spelling is read when the first is
// absent or does not count.
std::optional<std::int64_t> number_field_of(const json& request, std::string_view first, std::string_view second);

// "min_payout" (or, only when that is absent, "minPayout"): rounded, below 1
// reads as 0, otherwise clamped to 50..92; 90 when absent or unreadable.
std::int64_t read_min_payout(const json& request);

struct TradeRequest {
  std::string asset;  // "currency", trimmed
  std::string side;   // trimmed, upper-cased
  double amount = 0;
  std::uint32_t duration = 0;
  std::int64_t minimum = kDefaultMinPayout;
  std::optional<std::int64_t> signal_payout;
  std::optional<std::int64_t> list_payout;
  std::optional<std::int64_t> gate_payout;
  std::optional<double> cover_loss;
  std::optional<double> cover_base;
  double cover_cap = 0;  // the largest finite double when not given
};

TradeRequest read_trade_request(const json& request);

// "call" for BUY, "put" for SELL, nothing otherwise.
std::optional<std::string_view> order_action(std::string_view side);

// A signal payout the gate may fall back on: present and, with a minimum of
// 0, above 0; otherwise at least the minimum.
bool signal_usable(const std::optional<std::int64_t>& signal, std::int64_t minimum);

// ---- the payout gate -----------------------------------------------------------

struct PayoutChoice {
  bool usable = false;
  std::int64_t figure = 0;
  std::string_view source;  // "ssid", "catalog", "edge-list", "signal" or "gate"
};

// Weighs the session's payout P against the catalogue, signal, list and gate
// figures around the floor of the minimum m.
PayoutChoice choose_payout(std::int64_t session, std::optional<std::int64_t> catalog,
                           std::optional<std::int64_t> signal, std::optional<std::int64_t> list,
                           std::optional<std::int64_t> gate, std::int64_t minimum);

struct GateFigure {
  std::int64_t figure = 0;
  std::optional<std::string_view> source;
};

// The whole gate-figure step of the trade path. `lookup_payout` and
// `lookup_catalog` are the payout lookup's figures when it succeeded;
// nothing means "stop: the payout lookup failed".
std::optional<GateFigure> gate_figure(bool lookup_ok, std::int64_t lookup_payout,
                                      std::optional<std::int64_t> lookup_catalog, const TradeRequest& request);

struct CoverSizing {
  double stake = 0;
  bool sized = false;
  double smart_from = 0;              // the stake before sizing, when sized
  std::int64_t effective_minimum = 0;
};

// The stake whose win at the gate payout returns the base stake's win plus
// the earlier losses, rounded up to the cent, when the cap allows it; and the
// minimum lowered to 60 when the stake then covers the losses.
CoverSizing size_cover(double stake, std::int64_t gate_payout, const TradeRequest& request);

// "payout {}% < {}%".
std::string payout_below_text(std::int64_t figure, std::int64_t minimum);

// ---- orders --------------------------------------------------------------------

// The expiry seconds to try for a requested duration, in order.
std::vector<std::uint32_t> expiry_candidates(std::uint32_t requested);

// The low nine digits of the Unix milliseconds and two of the sequence.
std::uint64_t order_request_id(std::uint64_t unix_ms, std::uint64_t counter);

// The payload's "requestId" is `id`, as an unsigned integer or as its
// decimal text (an optional leading "+").
bool request_id_matches(const json& payload, std::uint64_t id);

// The failure says the connection is gone.
bool is_disconnect_error(std::string_view text);

// The broker said the expiry is not acceptable; another one may be.
bool is_expiry_refusal(std::string_view text);

// The refusal text of a "failopenOrder" payload: its "error", else its
// "message" (a text as it is, anything else as compact JSON), else the whole
// payload as compact JSON.
std::string order_refusal_text(const json& payload);

// The deal id of an accepted order's payload: "id" as a text, or an integral
// number as its decimal text; nothing otherwise.
std::optional<std::string> accepted_deal_id(const json& payload);

// trunc((unix_seconds + max(duration, 1)) * 1000), clamped to 0..2^64-1.
std::uint64_t settle_at_ms(double unix_seconds, std::uint32_t duration);

// A connection or order failure as the engine replies it: "online" and
// "connected" false unless the text names an asset problem, "expired" when it
// names an expired or unauthorised session. `drop_session` tells the caller
// to close the cached connection.
struct ClassifiedError {
  json reply;
  bool drop_session = false;
};
ClassifiedError classify_failure(const std::string& text);

// ---- the place command ---------------------------------------------------------

inline constexpr double kStakeCap = 1000;
inline constexpr std::size_t kPlacesPerWindow = 20;
inline constexpr auto kPlaceWindow = std::chrono::seconds(60);
inline constexpr double kCoverCap = 1000.0;
inline constexpr std::string_view kWorkerTimeout = "worker timeout";
inline constexpr std::string_view kWorkerTimeoutForPage = "worker timeout (not retried \u2014 check PO opened)";
// An order whose connection closed once its frame had left.
inline constexpr std::string_view kConnectionClosedForPage =
    "websocket connection closed (not retried \u2014 check PO opened)";

// "BUY" or "SELL" from any case with blanks around; nothing otherwise.
std::optional<std::string> normalise_side(std::string_view side);
// The refusal of a stake that is not above 0 or is above the cap.
std::optional<std::string> stake_refusal(double amount);
std::string rate_limit_text();

// Drops instants at least 60 whole seconds old; refuses when 20 remain,
// otherwise records `now`.
bool admit_place(std::deque<std::chrono::steady_clock::time_point>& recent, std::chrono::steady_clock::time_point now);

// 90 when absent, 0 for 0, else clamped to 50..92.
std::int64_t place_min_payout(std::optional<std::uint32_t> requested);

// ---- order references ------------------------------------------------------------

inline constexpr std::size_t kOrderRefMax = 64;
inline constexpr std::size_t kRememberedOrderRefs = 1024;
inline constexpr std::string_view kBadOrderRef = "orderRef must be 1 to 64 letters, digits or . _ : -";
inline constexpr std::string_view kOrderRefUsed = "order not sent: its reference was already used";

// 1 to 64 characters of A-Z, a-z, 0-9 and . _ : -
bool is_order_ref(std::string_view ref);

// The references of the latest places, so that none names two orders; the
// oldest is forgotten once kRememberedOrderRefs are kept.
class OrderRefs {
 public:
  bool contains(const std::string& ref) const { return kept_.contains(ref); }
  void add(const std::string& ref);
  void remove(const std::string& ref);
  void clear();

 private:
  std::deque<std::string> order_;
  std::unordered_set<std::string> kept_;
};

struct PlaceArgs {
  std::string bot_id;
  std::string currency;
  std::string side;  // normalised
  double amount = 0;
  std::uint32_t duration = 0;  // as given; 0 means 60
  std::uint32_t attempt = 0;   // as given; 0 means 1
  std::optional<std::uint32_t> min_payout;
  std::optional<std::uint32_t> signal_payout;
  std::optional<std::uint32_t> list_payout;
  std::optional<double> cover_loss;
  std::optional<double> cover_base;
};

// The engine's "trade" request for one place.
json build_trade_request(const PlaceArgs& args, const std::string& ssid);

struct PlaceResult {
  bool success = false;
  std::optional<std::string> deal_id;
  std::optional<std::string> error;
  std::optional<double> amount;
  std::optional<std::string> side;
  std::optional<std::string> currency;
  std::optional<std::uint64_t> latency_ms;
  std::string via = "worker";
  // The expiry of the order's last attempt (the accepted one when placed);
  // written as "durationSec" only when the engine named it.
  std::optional<std::uint64_t> duration_sec;
  // A refusal the broker may still take back with an acceptance, which the
  // engine goes on listening for: written as "lateWatch" only when set, and
  // never sent again by the page.
  bool late_watch = false;
  // The order may be open at the broker (it is when placed), so the page
  // must never send it again; false only when it certainly did not open.
  // Always written, as "mayBeOpen".
  bool may_be_open = false;
  // The place's reference for its order, repeated in its late reports;
  // written as "orderRef" (null when no order was prepared).
  std::optional<std::string> order_ref;
};

// The page's view of an engine reply. An unanswered order (the front door's
// time-out, or an order the broker has not answered yet) reads as the
// worker time-out the page does not retry, or, when its connection closed,
// as the closed connection it was. A refusal while the engine still listens
// for this order's acceptance keeps its text and says so.
PlaceResult place_result_of(const json& reply);
ordered_json write_place_result(const PlaceResult& result);

// A deal id written by the broker or the engine: a text as it is, an
// integral number as its decimal text.
std::optional<std::string> deal_id_text(const json& value);

}  // namespace sarnavel
