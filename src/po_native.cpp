#include "po_native.hpp"

#include <cmath>
#include <iostream>
#include <mutex>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "po_logic.hpp"
#include "po_records.hpp"
#include "stage_stamps.hpp"
#include "po_symbols.hpp"
#include "ssid_text.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

std::atomic<std::uint64_t> g_order_counter{0};

std::string text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t latency_ms(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

Executor io_executor() { return platform::runtime().io().get_executor(); }

Task<void> sleep_until(Clock::time_point when) {
  if (Clock::now() >= when) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

// Observations are kept in memory at once; the file is written on the
// blocking pool so that no order waits for a disk flush.
void remember_payout(const std::shared_ptr<EngineCore>& core, std::string_view asset,
                     std::optional<std::int64_t> duration, std::int64_t percent, std::string_view source) {
  auto save = core->observed.remember(asset, duration, percent, source);
  if (!save) return;
  asio::post(platform::runtime().blocking(), [core, save = std::move(*save)] { core->observed.write(save); });
}

Task<json> classified(EngineCore& core, const std::string& ssid, const std::string& text) {
  ClassifiedError c = classify_failure(text);
  if (c.drop_session) co_await close_session(core, ssid);
  co_return c.reply;
}

// The answer of an accepted order, or nothing when its payload names no deal.
std::optional<json> placed_answer(PoSession& session, const json& payload, const std::string& code,
                                  const std::string& side, double amount, std::uint32_t duration,
                                  Clock::time_point start) {
  std::optional<std::string> deal_id = payload.is_object() ? accepted_deal_id(payload) : std::nullopt;
  if (!deal_id) return std::nullopt;
  if (auto c = payload.find("currency"); c != payload.end() && c->is_string()) *session.currency.lock() = c->get<std::string>();
  return json{
      {"success", true},
      {"deal_id", *deal_id},
      {"deal", payload},
      {"asset", code},
      {"side", side},
      {"amount", finite_or_null(amount)},
      {"duration_sec", duration},
      {"settle_at", settle_at_ms(unix_seconds_now(), duration)},
      {"latency_ms", latency_ms(start)},
  };
}

// The broker took the order but named no deal: it is open all the same, and
// "taken" says so to whoever hears the answer, in time or late.
json no_deal_id(const std::string& code, Clock::time_point start) {
  return {{"success", false}, {"error", kNoDealId}, {"asset", code}, {"latency_ms", latency_ms(start)}, {"taken", true}};
}

// The window was closed before anything of the order could open: nothing
// more is sent, connected or logged in for it.
json held_back_answer() { return {{"success", false}, {"error", kOrderNotSent}, {"held_back", true}}; }

// What the trade path adds to an accepted order's answer.
struct GateNotes {
  std::int64_t payout = 0;
  std::int64_t min_payout = 0;
  std::optional<std::string_view> gate_source;
  std::optional<double> smart_from;  // when the stake was sized
  double stake = 0;
};

void add_gate_notes(json& answer, const GateNotes& notes) {
  answer["payout"] = notes.payout;
  answer["min_payout"] = notes.min_payout;
  answer["gate_source"] = notes.gate_source ? json(std::string(*notes.gate_source)) : json(nullptr);
  if (notes.smart_from) {
    answer["smart_from"] = finite_or_null(*notes.smart_from);
    answer["amount"] = notes.stake;
  }
}

// An accepted order shows the payout it really got: remember it.
void remember_open_payout(const std::shared_ptr<EngineCore>& core, const json& answer, const std::string& asset,
                          std::uint32_t duration) {
  auto deal = answer.find("deal");
  if (deal == answer.end()) return;
  auto pct = payout_percent_of(*deal);
  if (!pct) return;
  auto a = answer.find("asset");
  const std::string name = a != answer.end() && a->is_string() ? a->get<std::string>() : asset;
  remember_payout(core, name, duration, *pct, "open");
}

// The listeners of one request's late answers. Each reports its end here:
// an acceptance goes to the trading state at once (saying whether more may
// follow), and only the last one to end without an acceptance tells it to
// forget the request. Every message is marked as a late one.
class LateListeners {
 public:
  explicit LateListeners(std::size_t count) : open_(count) {}

  void finish(const MessageSink& sink, json message, bool accepted, const std::optional<json>& request_id) {
    std::lock_guard lock(mutex_);
    if (open_ > 0) --open_;
    if (!accepted && open_ > 0) return;
    if (accepted && open_ > 0) message["late_watch"] = true;
    message["late"] = true;
    if (request_id) message["id"] = *request_id;
    sink(message);
  }

 private:
  std::mutex mutex_;
  std::size_t open_;
};

// Everything a late acceptance needs to be answered and watched like an
// order answered in time.
struct LateOrder {
  std::shared_ptr<EngineCore> core;
  std::shared_ptr<PoSession> session;
  std::string ssid;
  UnansweredOrder order;
  std::optional<json> request_id;
  Clock::time_point start;
  std::string code;
  std::string side;
  double stake = 0;
  std::string asset;  // as requested
  std::uint32_t requested_duration = 0;
  GateNotes notes;
  MessageSink sink;
  std::shared_ptr<LateListeners> listeners;
};

Task<void> await_late_order(LateOrder late) {
  bool finished = false;  // this listener has reported its end
  const auto finish = [&](json message, bool accepted) {
    finished = true;
    late.listeners->finish(late.sink, std::move(message), accepted, late.request_id);
  };
  // Nobody waits on this task: should it fail, its end is reported all the
  // same, or the request would be listened for by no one and never forgotten.
  try {
    const auto deadline = Clock::now() + kLateOrderWait;
    json message;
    for (;;) {
      Received r = co_await late.order.receiver->receive_until(deadline);
      if (r.kind == Received::Kind::lagged) continue;
      if (r.kind != Received::Kind::event) break;
      const PoEvent& e = *r.event;
      // Only an answer that names this order's number: a refusal without one
      // belongs to whatever order is waiting now.
      if (!request_id_matches(e.payload, late.order.request_id)) {
        if (e.name == "disconnect") break;
        continue;
      }
      if (e.name == "successopenOrder") {
        auto answer = placed_answer(*late.session, e.payload, late.code, late.side, late.stake, late.order.duration,
                                    late.start);
        if (!answer) {
          // Taken without a deal id: the order is open all the same. It is
          // reported as placed, and no watch can follow it.
          finish(no_deal_id(late.code, late.start), true);
          co_return;
        }
        add_gate_notes(*answer, late.notes);
        remember_open_payout(late.core, *answer, late.asset, late.requested_duration);
        finish(*answer, true);
        spawn_deal_watch(late.core, late.session, late.ssid, *answer, late.sink);
        co_return;
      }
      if (e.name == "failopenOrder") {
        message = {{"success", false}, {"error", order_refusal_text(e.payload)}};
        break;
      }
    }
    // The last listener's end tells the trading state to forget the request.
    if (message.is_null()) message = {{"success", false}, {"error", kNoOrderAnswer}};
    finish(std::move(message), false);
  } catch (const std::exception& e) {
    std::cerr << "late order watch failed: " << e.what() << std::endl;
    if (!finished) finish({{"success", false}, {"error", kNoOrderAnswer}}, false);
  } catch (...) {
    std::cerr << "late order watch failed" << std::endl;
    if (!finished) finish({{"success", false}, {"error", kNoOrderAnswer}}, false);
  }
}

// ---- commands ----------------------------------------------------------------------

Task<json> warm(std::shared_ptr<EngineCore> core, const std::string& ssid, const json& request) {
  const auto start = Clock::now();
  auto session = co_await core->session_cache.get_or_connect(ssid);
  if (!session.ok()) co_return co_await classified(*core, ssid, session.error());
  PoSession& s = *session.value();

  json asset = nullptr;
  const std::string currency(trim_white(text_of(request, "currency")));
  if (!currency.empty()) {
    auto code = change_symbol(s, currency);
    if (code.ok()) asset = code.value();
  }
  auto balance = co_await wait_balance(s.client, kOrderBalanceWait);
  std::string account_currency = s.client.is_demo ? "USD" : "EUR";
  if (auto known = *s.currency.lock()) account_currency = *known;
  co_return json{
      {"success", true},
      {"warmed", true},
      {"online", true},
      {"asset", asset},
      {"balance", balance && std::isfinite(*balance) ? json(*balance) : json(nullptr)},
      {"currency", account_currency},
      {"latency_ms", latency_ms(start)},
  };
}

Task<json> trade(std::shared_ptr<EngineCore> core, const std::string& ssid, const json& request,
                 const std::optional<json>& request_id, MessageSink sink, std::shared_ptr<SendWindow> window) {
  stamps::mark_order(stamps::Stage::engine_start);
  const auto start = Clock::now();
  const TradeRequest t = read_trade_request(request);
  if (!(std::isfinite(t.amount) && t.amount > 0)) co_return json{{"success", false}, {"error", "invalid amount"}};
  auto action = order_action(t.side);
  if (!action) co_return json{{"success", false}, {"error", "side must be BUY or SELL"}};

  if (window && window->closed()) co_return held_back_answer();
  auto connected = co_await core->session_cache.get_or_connect(ssid);
  if (!connected.ok()) co_return co_await classified(*core, ssid, connected.error());
  std::shared_ptr<PoSession> session = connected.value();
  stamps::mark_order(stamps::Stage::session_ready);

  // One snapshot of the asset table serves the payout lookup and the asset
  // change of the order right after it.
  std::shared_ptr<const AssetTable> assets = asset_snapshot(*session);
  const json lookup = resolve_payout(core->observed, *assets, t.asset, t.duration);
  const bool lookup_ok = lookup.value("success", json(false)) == json(true);
  std::int64_t lookup_payout = 0;
  if (auto p = lookup.find("payout"); p != lookup.end()) {
    if (p->is_number_unsigned())
      lookup_payout = p->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) ? p->get<std::int64_t>() : 0;
    else if (p->is_number_integer())
      lookup_payout = p->get<std::int64_t>();
  }
  std::optional<std::int64_t> lookup_catalog;
  if (auto c = lookup.find("catalog_payout"); c != lookup.end() && c->is_number_integer()) {
    if (!c->is_number_unsigned() || c->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      lookup_catalog = c->get<std::int64_t>();
  }

  auto gate = gate_figure(lookup_ok, lookup_payout, lookup_catalog, t);
  if (!gate) {
    const std::string why = lookup.contains("error") && lookup["error"].is_string() ? lookup["error"].get<std::string>()
                                                                                    : std::string("unknown");
    co_return json{{"success", false},
                   {"error", "payout lookup failed: " + why},
                   {"min_payout", t.minimum},
                   {"latency_ms", latency_ms(start)}};
  }

  const CoverSizing cover = size_cover(t.amount, gate->figure, t);
  if (!(cover.effective_minimum == 0 || gate->figure >= cover.effective_minimum)) {
    const auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
    const auto from_lookup = [&](const char* key) { return lookup.contains(key) ? lookup[key] : json(nullptr); };
    co_return json{
        {"success", false},
        {"error", payout_below_text(gate->figure, t.minimum)},
        {"payout", gate->figure},
        {"catalog_payout", from_lookup("catalog_payout")},
        {"observed_payout", from_lookup("observed_payout")},
        {"signal_payout", opt_int(t.signal_payout)},
        {"list_payout", opt_int(t.list_payout)},
        {"gate_source", gate->source ? json(std::string(*gate->source)) : json(nullptr)},
        {"min_payout", t.minimum},
        {"currency", t.asset},
        {"duration_sec", t.duration},
        {"latency_ms", latency_ms(start)},
    };
  }

  OrderRequest order{start,      session,     t.asset, std::string(*action), t.side, cover.stake,
                     t.duration, std::move(window), assets};
  OrderOutcome outcome = co_await open_order(order);
  if (!outcome.answer.ok() && is_disconnect_error(outcome.answer.error())) {
    // The connection died under the order: one fresh connection, one more
    // try, unless the order was withdrawn meanwhile.
    co_await close_session(*core, ssid);
    if (order.window && order.window->closed()) co_return held_back_answer();
    auto again = co_await core->session_cache.get_or_connect(ssid);
    if (!again.ok()) co_return co_await classified(*core, ssid, again.error());
    session = again.value();
    order.session = session;
    order.assets.reset();  // a new connection has a table of its own
    outcome = co_await open_order(order);
  }
  if (!outcome.answer.ok()) co_return co_await classified(*core, ssid, outcome.answer.error());

  json answer = std::move(outcome.answer).value();
  spawn_deal_watch(core, session, ssid, answer, sink);

  GateNotes notes{gate->figure, t.minimum, gate->source, std::nullopt, cover.stake};
  if (cover.sized) notes.smart_from = cover.smart_from;
  if (answer.value("success", json(false)) == json(true)) {
    add_gate_notes(answer, notes);
    remember_open_payout(core, answer, t.asset, t.duration);
  }
  if (!outcome.unanswered.empty()) {
    // Attempts that may still open at the broker: their acceptances are
    // followed and reported like any placement, also after a refusal.
    const std::string code = answer.contains("asset") && answer["asset"].is_string() ? answer["asset"].get<std::string>()
                                                                                      : t.asset;
    auto listeners = std::make_shared<LateListeners>(outcome.unanswered.size());
    for (UnansweredOrder& attempt : outcome.unanswered) {
      LateOrder late{core,        session, ssid,       std::move(attempt), request_id, start, code, t.side,
                     cover.stake, t.asset, t.duration, notes,              sink,       listeners};
      asio::co_spawn(io_executor(), await_late_order(std::move(late)), asio::detached);
    }
    answer["late_watch"] = true;
  }
  co_return answer;
}

}  // namespace

std::uint64_t unix_ms_now() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Task<json> handle_engine_command(json request, std::shared_ptr<EngineCore> core, MessageSink sink,
                                 std::shared_ptr<SendWindow> window) {
  std::optional<json> id;
  if (request.is_object())
    if (auto it = request.find("id"); it != request.end()) id = *it;
  const std::string cmd = text::ascii_lower(trim_white(text_of(request, "cmd")));
  const std::string ssid(trim_white(text_of(request, "ssid")));

  json reply;
  if (cmd == "ping") {
    reply = {{"success", true}, {"pong", true}};
  } else if (ssid.empty()) {
    reply = {{"success", false}, {"error", "missing ssid"}};
  } else if (cmd == "warm") {
    reply = co_await warm(core, ssid, request);
  } else if (cmd == "close") {
    co_await close_session(*core, ssid);
    reply = {{"success", true}, {"closed", true}};
  } else if (cmd == "trade") {
    reply = co_await trade(core, ssid, request, id, std::move(sink), std::move(window));
  } else {
    reply = {{"success", false}, {"error", "unknown cmd: " + cmd}};
  }
  if (id) reply["id"] = *id;
  co_return reply;
}

// ---- payouts ---------------------------------------------------------------------

std::shared_ptr<const AssetTable> asset_snapshot(const PoSession& session) {
  return session.client.state->lock()->assets;
}

json resolve_payout(ObservedStore& observed, Guarded<PoClientState>& state, const std::string& asset,
                    std::uint32_t duration) {
  std::shared_ptr<const AssetTable> table = state.lock()->assets;
  return resolve_payout(observed, *table, asset, duration);
}

json resolve_payout(ObservedStore& observed, const AssetTable& table, const std::string& asset,
                    std::uint32_t duration) {
  if (table.empty()) return {{"success", false}, {"error", "empty payout map"}, {"currency", asset}};
  AssetCode code = resolve_asset(asset, table);
  if (!code.ok()) return {{"success", false}, {"error", "asset map failed: " + code.error}, {"currency", asset}};
  auto entry = table.find(code.code);
  if (entry == table.end())
    return {{"success", false}, {"error", "no payout for " + code.code}, {"currency", asset}, {"asset", code.code}};

  const std::int64_t catalog = round_saturating(entry->second.payout);
  const std::optional<std::int64_t> seen = observed.lowest(code.code, duration);
  const std::int64_t base = seen && *seen < catalog ? *seen : catalog;
  const std::optional<std::int64_t> realized = observed.realized(clean_asset_name(code.code));
  const std::int64_t payout = realized && *realized > base ? *realized : base;
  return {
      {"success", true},
      {"currency", asset},
      {"asset", code.code},
      {"payout", payout},
      {"realized_payout", realized ? json(*realized) : json(nullptr)},
      {"catalog_payout", catalog},
      {"observed_payout", seen ? json(*seen) : json(nullptr)},
      {"duration_sec", duration},
  };
}

// ---- asset selection ---------------------------------------------------------------

Result<std::string> change_symbol(PoSession& session, const std::string& requested) {
  return change_symbol(session, requested, *asset_snapshot(session));
}

Result<std::string> change_symbol(PoSession& session, const std::string& requested, const AssetTable& table) {
  AssetCode code = resolve_asset(requested, table);
  if (!code.ok()) return Result<std::string>::failure(code.error);
  auto slot = session.symbol.lock();
  if (*slot == code.code) return Result<std::string>::success(code.code);
  auto sent = send_event(session.client.outgoing, "changeSymbol", json{{"asset", code.code}, {"period", 60}});
  if (!sent.ok()) return Result<std::string>::failure(sent.error());
  *slot = code.code;
  return Result<std::string>::success(code.code);
}

// ---- orders ------------------------------------------------------------------------

std::uint64_t next_order_request_id() {
  return order_request_id(unix_ms_now(), g_order_counter.fetch_add(1, std::memory_order_relaxed));
}

Task<OrderOutcome> open_order(OrderRequest in) {
  using Answer = Result<json>;
  PoSession& session = *in.session;
  // A free lock is taken at once, without a round through the run time's queue.
  std::optional<AsyncMutex::Guard> held = session.order_lock.try_lock();
  if (!held) held = co_await session.order_lock.lock();

  auto code_result = in.assets ? change_symbol(session, in.asset, *in.assets) : change_symbol(session, in.asset);
  if (!code_result.ok()) co_return OrderOutcome{Answer::failure(code_result.error()), {}};
  const std::string code = code_result.value();

  auto balance = co_await wait_balance(session.client, kOrderBalanceWait);
  if (!balance || !std::isfinite(*balance) || *balance <= 0)
    co_return OrderOutcome{Answer::success(json{{"success", false}, {"error", "balance unavailable"}}), {}};
  if (in.amount >= *balance) {
    co_return OrderOutcome{
        Answer::success(json{{"success", false},
                             {"error", "insufficient balance: " + plain_number(in.amount) + " >= " + plain_number(*balance)},
                             {"balance", *balance},
                             {"amount", finite_or_null(in.amount)},
                             {"asset", code}}),
        {}};
  }

  std::uint32_t duration_sec = in.duration;
  std::string last_error;
  std::vector<UnansweredOrder> unanswered;
  bool left_unanswered = false;  // the last attempt went out and got no answer
  bool refused_unnamed = false;  // the last attempt's refusal named no order
  bool held_back = false;        // the window kept this attempt's frame back
  for (std::uint32_t expiry : expiry_candidates(in.duration)) {
    duration_sec = expiry;
    if (in.window && !in.window->claim_send()) {
      last_error = kOrderNotSent;
      held_back = true;
      break;
    }
    auto receiver = std::make_shared<EventReceiver>(session.client.subscribe());
    const std::uint64_t request_id = next_order_request_id();
    json frame = {
        {"action", in.action},
        {"amount", finite_or_null(in.amount)},
        {"asset", code},
        {"isDemo", session.client.is_demo ? 1 : 0},
        {"optionType", 100},
        {"requestId", request_id},
        {"time", expiry},
    };
    std::string error;
    auto sent = send_tracked_event(session.client.outgoing, "openOrder", frame);
    stamps::mark_order(stamps::Stage::frame_queued);
    if (!sent.ok()) {
      error = sent.error();
    } else {
      const auto deadline = Clock::now() + kOrderAnswerWait;
      for (;;) {
        Received r = co_await receiver->receive_until(deadline);
        if (r.kind == Received::Kind::lagged) continue;
        if (r.kind != Received::Kind::event) {
          error = kNoOrderAnswer;
          unanswered.push_back(UnansweredOrder{receiver, request_id, expiry});
          left_unanswered = true;
          break;
        }
        const PoEvent& e = *r.event;
        if (e.name == "successopenOrder" && request_id_matches(e.payload, request_id)) {
          stamps::mark_order(stamps::Stage::ack_seen);
          auto answer = placed_answer(session, e.payload, code, in.side, in.amount, expiry, in.start);
          co_return OrderOutcome{Answer::success(answer ? std::move(*answer) : no_deal_id(code, in.start)),
                                 std::move(unanswered)};
        }
        if (e.name == "failopenOrder" && request_id_matches(e.payload, request_id)) {
          error = order_refusal_text(e.payload);
          break;
        }
        if (e.name == "failopenOrder" && (!e.payload.is_object() || !e.payload.contains("requestId"))) {
          error = order_refusal_text(e.payload);
          // A refusal that names no order is taken as this one's, but it may
          // have been meant for another: this order may still open, so an
          // acceptance of its number must still be seen, and no other
          // expiry is tried for it (that would be a second order).
          unanswered.push_back(UnansweredOrder{receiver, request_id, expiry});
          refused_unnamed = true;
          break;
        }
        if (e.name == "disconnect") {
          error = kOrderConnectionClosed;
          // Once the frame has gone out the broker may have opened the
          // order: sending it again on a new connection could open it twice.
          // It is answered like an order the broker left unanswered.
          if (sent.value()->load()) {
            unanswered.push_back(UnansweredOrder{receiver, request_id, expiry});
            left_unanswered = true;
          }
          break;
        }
      }
    }
    // A dead connection: the trade path tries once more on a new one, and
    // nothing of this one can still answer. Unless an earlier attempt,
    // refused without its number, may have opened after all: then nothing
    // is sent again and the order counts as unanswered.
    if (is_disconnect_error(error) && !left_unanswered) {
      if (unanswered.empty()) co_return OrderOutcome{Answer::failure(error), {}};
      left_unanswered = true;
    }
    last_error = error;
    if (left_unanswered || refused_unnamed || !is_expiry_refusal(error)) break;
  }

  json answer = {
      {"success", false},
      {"error", last_error.empty() ? std::string(kNoDealId) : last_error},
      {"asset", code},
      {"side", in.side},
      {"amount", finite_or_null(in.amount)},
      {"duration_sec", duration_sec},
      {"latency_ms", latency_ms(in.start)},
  };
  // The frame left and nothing came back: the order may be open at the
  // broker. The page must not place it again as after a refusal.
  if (left_unanswered) answer["pending"] = true;
  // Whatever left before it was refused by its own number: nothing is open.
  if (held_back) answer["held_back"] = true;
  co_return OrderOutcome{Answer::success(std::move(answer)), std::move(unanswered)};
}

Task<void> close_session(EngineCore& core, const std::string& ssid) { co_await core.session_cache.remove(ssid); }

namespace {
Task<void> watch_deal_to_its_end(WatchInputs in);
}  // namespace

void spawn_deal_watch(std::shared_ptr<EngineCore> core, std::shared_ptr<PoSession> session, std::string ssid,
                      const json& answer, MessageSink sink) {
  if (!answer.is_object()) return;
  auto id = answer.find("deal_id");
  if (id == answer.end() || !id->is_string()) return;
  std::uint64_t settle_at = 0;
  if (auto s = answer.find("settle_at"); s != answer.end() && s->is_number_unsigned()) settle_at = s->get<std::uint64_t>();
  WatchInputs in{std::move(core), std::move(session), std::move(ssid), id->get<std::string>(), settle_at, std::move(sink)};
  asio::co_spawn(io_executor(), watch_deal_to_its_end(std::move(in)), asio::detached);
}

// ---- deal watch --------------------------------------------------------------------

namespace {

// Nobody waits on a watch: should it fail on the way, it gives up as one that
// saw no close, so that the trading state stops tracking its deal.
Task<void> watch_deal_to_its_end(WatchInputs in) {
  const std::string deal_id = in.deal_id;
  const MessageSink sink = in.sink;
  std::string failure;
  try {
    co_await watch_deal(std::move(in));
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  std::cerr << "deal watch failed: " << failure << std::endl;
  try {
    sink(deal_watch_error(deal_id));
  } catch (const std::exception& e) {
    std::cerr << "deal watch failed: " << e.what() << std::endl;
  }
}

bool carries_closed_deals(const PoEvent& e) { return e.name == "successcloseOrder" || e.name == "updateClosedDeals"; }

std::optional<json> settle(const WatchInputs& in, const json& payload, std::string_view source,
                           Clock::time_point start) {
  auto s = settlement_from(payload, in.deal_id, source, latency_ms(start));
  if (!s) return std::nullopt;
  if (s->observed) remember_payout(in.core, s->observed->asset, s->observed->duration, s->observed->percent, "settle");
  return std::move(s->message);
}

}  // namespace

Task<void> watch_deal(WatchInputs in) {
  const auto start = Clock::now();
  const std::uint64_t now_ms = unix_ms_now();
  const auto delay = std::chrono::milliseconds(in.settle_at > now_ms ? in.settle_at - now_ms : 0);
  const auto settle_instant = start + delay;
  const auto first_poll = settle_instant + kFirstPollAfterClose;
  const auto deadline = settle_instant + kWatchGivesUpAfterClose;

  EventReceiver receiver = in.session->client.subscribe();
  bool polling = false;
  bool connection_lost = false;
  for (;;) {
    Received r = co_await receiver.receive_until(polling ? deadline : std::min(first_poll, deadline));
    if (r.kind == Received::Kind::lagged) continue;
    if (r.kind == Received::Kind::ended) {
      connection_lost = true;
      break;
    }
    if (r.kind == Received::Kind::timeout) {
      if (!polling && Clock::now() < deadline) {
        (void)send_event(in.session->client.outgoing, "updateClosedDeals");
        polling = true;
        continue;
      }
      break;
    }
    const PoEvent& e = *r.event;
    if (carries_closed_deals(e)) {
      if (auto message = settle(in, e.payload, e.name, start)) {
        in.sink(*message);
        co_return;
      }
    } else if (e.name == "disconnect") {
      connection_lost = true;
      break;
    }
  }
  if (connection_lost) co_await sleep_until(settle_instant);

  // The final poll, over whatever connection the cache holds now.
  auto connected = co_await in.core->session_cache.get_or_connect(in.ssid);
  if (connected.ok()) {
    std::shared_ptr<PoSession> poll = connected.value();
    EventReceiver last = poll->client.subscribe();
    (void)send_event(poll->client.outgoing, "updateClosedDeals");
    const auto window_end = Clock::now() + kFinalPollWindow;
    for (;;) {
      Received r = co_await last.receive_until(window_end);
      if (r.kind != Received::Kind::event) break;
      if (!carries_closed_deals(*r.event)) continue;
      if (auto message = settle(in, r.event->payload, "ssid_closed", start)) {
        in.sink(*message);
        co_return;
      }
    }
  }
  in.sink(deal_watch_error(in.deal_id));
}

}  // namespace sarnavel
