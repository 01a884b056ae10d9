#include "po_trade.hpp"

#include <cmath>
#include <iostream>
#include <thread>

#include <boost/asio/detached.hpp>

#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "po_logic.hpp"
#include "stage_stamps.hpp"
#include "ssid_vault.hpp"

namespace sarnavel {
namespace {

using std::chrono::steady_clock;

const json& timeout_answer() {
  static const json answer = {{"success", false}, {"pending", true}, {"error", kWorkerTimeout}};
  return answer;
}

// A place given up on before its order frame left: no order can exist, so
// this is an ordinary failure, not the time-out answer the page must not
// retry.
const json& not_sent_answer() {
  static const json answer = {{"success", false}, {"error", kOrderNotSent}};
  return answer;
}

std::optional<std::uint64_t> message_id(const json& message) {
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool is_true(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The stake an answer says was placed; the asked-for one when it says none.
double placed_amount(const json& answer, double asked) {
  auto it = answer.find("amount");
  if (it != answer.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && v > 0) return v;
  }
  return asked;
}

// A late answer with its context, under the state lock: a success that
// names a deal is tracked and answers the "po-late-placed" payload, and so
// does an acceptance without a deal id (with a null one, and nothing to
// track); anything else reaches nobody.
std::optional<json> track_late_answer(PoTradeState& state, const LatePlaceContext& context, const json& answer) {
  const auto payload = [&](json deal_id) {
    json p{
        {"amount", std::isfinite(context.amount) ? json(context.amount) : json(nullptr)},
        {"attempt", context.attempt},
        {"botId", context.bot_id},
        {"dealId", std::move(deal_id)},
    };
    if (context.order_ref) p["orderRef"] = *context.order_ref;
    return p;
  };
  if (is_true(answer, "taken")) return payload(nullptr);
  if (!is_true(answer, "success")) return std::nullopt;
  auto id = answer.find("deal_id");
  if (id == answer.end()) id = answer.find("dealId");
  if (id == answer.end()) return std::nullopt;
  const std::string deal_id = id->is_string() ? id->get<std::string>() : compact_json(*id);
  state.deals[deal_id] =
      TrackedDeal{context.bot_id, context.attempt, placed_amount(answer, context.amount), context.order_ref};
  return payload(deal_id);
}

void emit_late(PoTradeState& state, const json& payload) {
  if (auto app = current_app_handle(state)) emit_late_placed(*app, payload);
}

bool is_settlement(const json& message) {
  if (auto e = message.find("event"); e != message.end() && e->is_string() && e->get<std::string>() == "deal_settled")
    return true;
  auto pending = message.find("pending");
  return message.contains("deal_id") && pending != message.end() && pending->is_boolean() && !pending->get<bool>() &&
         message.contains("outcome");
}

bool is_watch_error(const json& message) {
  auto e = message.find("event");
  return e != message.end() && e->is_string() && e->get<std::string>() == "deal_watch_error";
}

// "deal_id" when present (it must then be a text), else "dealId".
std::optional<std::string> settled_deal_id(const json& message) {
  const json* v = nullptr;
  if (auto it = message.find("deal_id"); it != message.end()) v = &*it;
  else if (auto it2 = message.find("dealId"); it2 != message.end()) v = &*it2;
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// The reply of a request whose engine task failed instead of answering:
// nothing more of it leaves, and when its frame had left already, its order
// may be open, as after a time-out.
json engine_failed_reply(std::string_view what, SendWindow& window, const json& id) {
  json reply = {{"success", false}, {"error", "the order engine failed: " + std::string(what)}, {"id", id}};
  if (!window.close()) reply["pending"] = true;
  return reply;
}

// Every request is answered, also when its engine task fails: its caller
// would otherwise wait out its time-out for nothing.
Task<void> run_engine_task(json request, std::shared_ptr<EngineCore> core, MessageSink sink,
                           std::shared_ptr<PoTradeState> state, std::shared_ptr<SendWindow> window) {
  json id;
  if (auto it = request.find("id"); it != request.end()) id = *it;
  json reply;
  try {
    reply = co_await state->engine_handler(std::move(request), std::move(core), std::move(sink), window);
  } catch (const std::exception& e) {
    reply = engine_failed_reply(e.what(), *window, id);
  } catch (...) {
    reply = engine_failed_reply("unknown failure", *window, id);
  }
  deliver_engine_message(*state, reply);
}

std::shared_ptr<PoTradeState> trade_state(const Call& call) {
  auto state = call.app.state<PoTradeState>();
  if (!state) throw std::runtime_error("state not managed for the trading state");
  return state;
}

json warm_request(const std::string& ssid) { return {{"cmd", "warm"}, {"ssid", ssid}}; }

SsidLookup stored_ssid(AccountKind kind) {
  VaultFolder folder = ssid_folder();
  if (!folder) return {std::nullopt, folder.error};
  return load_bot_ssid(folder.path, kind);
}

SsidLookup saved_ssid(const PoTradeState& state, AccountKind kind) {
  return state.saved_ssid ? state.saved_ssid(kind) : stored_ssid(kind);
}

SsidLookup saved_ssid(const PoTradeState& state, const std::filesystem::path& folder, AccountKind kind) {
  return state.saved_ssid ? state.saved_ssid(kind) : load_bot_ssid(folder, kind);
}

// ---- live places ---------------------------------------------------------------------

// Gives a place its reference (the caller's, or the next "order-N" free) and
// makes it live; withdrawn already when a withdrawal of its kind came after
// its call was dispatched (number `sequence`, 0 when it was not). Fails when
// the caller's reference names a live place or one used before.
Result<std::shared_ptr<LivePlace>> enter_place(PoTradeState& state, const std::optional<std::string>& given,
                                               AccountKind kind, steady_clock::time_point deadline,
                                               std::uint64_t sequence) {
  using Entered = Result<std::shared_ptr<LivePlace>>;
  auto guard = state.places_lock.lock();
  if (guard.poisoned()) return Entered::failure(std::string(kPoisonedLock));
  const auto taken = [&](const std::string& ref) {
    return state.used_order_refs.contains(ref) || state.live_places.contains(ref);
  };
  std::string ref;
  if (given) {
    if (taken(*given)) return Entered::failure(std::string(kOrderRefUsed));
    ref = *given;
  } else {
    // A name withdrawn ahead of its place is that place's, not a new one's.
    do ref = "order-" + std::to_string(++state.next_order_ref);
    while (taken(ref) || state.withdrawn_refs.contains(ref));
  }
  auto place = std::make_shared<LivePlace>(ref, kind, deadline);
  if (auto mark = state.withdrawn_upto.find(kind);
      sequence != 0 && mark != state.withdrawn_upto.end() && sequence <= mark->second.first)
    place->withdraw(mark->second.second);
  // The withdrawal that came ahead of this place is spent on it.
  if (state.withdrawn_refs.contains(ref)) {
    place->withdraw(kBotSwitchedOff);
    state.withdrawn_refs.remove(ref);
  }
  state.live_places.emplace(std::move(ref), place);
  return Entered::success(std::move(place));
}

// A live place stops being one when its command answers.
class LeavePlace {
 public:
  LeavePlace(PoTradeState& state, std::shared_ptr<LivePlace> place) : state_(state), place_(std::move(place)) {}
  LeavePlace(const LeavePlace&) = delete;
  ~LeavePlace() {
    auto guard = state_.places_lock.lock();
    if (auto it = state_.live_places.find(place_->order_ref); it != state_.live_places.end() && it->second == place_)
      state_.live_places.erase(it);
  }

 private:
  PoTradeState& state_;
  std::shared_ptr<LivePlace> place_;
};

Outcome not_sent(std::string_view why, const std::string& order_ref) {
  PlaceResult result;
  result.error = std::string(why);
  result.order_ref = order_ref;
  return Outcome::ok(write_place_result(result));
}

// A place that failed while it held the place lock. Nothing more of it
// leaves; when nothing had, the call fails as any other; when its frame had
// left, its order may be open and the page must not place it again.
Outcome failed_in_turn(LivePlace& place, std::string_view what) {
  std::string text = "background task failed: " + std::string(what);
  if (place.window->close()) return Outcome::fail(std::move(text));
  PlaceResult result;
  result.error = std::move(text);
  result.may_be_open = true;
  result.order_ref = place.order_ref;
  return Outcome::ok(write_place_result(result));
}

// The session id for the order, read once the place holds the place lock:
// the one the place was called with, or nothing after withdrawing the place
// (cleared, changed or unreadable meanwhile).
std::optional<std::string> ssid_for_order(const PoTradeState& state, const std::filesystem::path& folder,
                                          LivePlace& place, const std::string& at_call) {
  try {
    SsidLookup now = saved_ssid(state, folder, place.kind);
    if (!now.error.empty()) place.withdraw(now.error);
    else if (!now.ssid) place.withdraw(kSsidCleared);
    else if (*now.ssid != at_call) place.withdraw(kSsidChanged);
    if (place.withdrawn()) return std::nullopt;
    return now.ssid;
  } catch (const platform::KeyringNoAnswer& e) {
    place.withdraw(e.what());
    return std::nullopt;
  }
}

}  // namespace

// ---- the front door ----------------------------------------------------------------

void attach_app_handle(PoTradeState& state, AppHandle app) {
  if (!platform::roaming_app_data().empty())
    state.engine->observed.set_path_once(platform::app_data_dir() / kObservedFileName);
  auto guard = state.app_lock.lock();
  if (guard.poisoned()) return;
  state.app_handle = std::move(app);
}

std::optional<AppHandle> current_app_handle(PoTradeState& state) {
  auto guard = state.app_lock.lock();
  if (guard.poisoned()) return std::nullopt;
  return state.app_handle;
}

void emit_late_placed(const AppHandle& app, const json& payload) {
  try {
    app.emit("po-late-placed", compact_json(payload));
  } catch (const std::exception&) {
  }
}

void emit_deal_settled(const AppHandle& app, const ordered_json& record) {
  try {
    app.emit("po-deal-settled", record.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  } catch (const std::exception&) {
  }
}

Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request, std::uint32_t timeout_ms,
                            std::optional<LatePlaceContext> context) {
  return engine_request(state, std::move(request), steady_clock::now() + std::chrono::milliseconds(timeout_ms),
                        std::move(context));
}

namespace {

// One request with its own send window and reply slot; the caller waits
// until the window's time.
Result<json> request_engine(const std::shared_ptr<PoTradeState>& state, json request,
                            const std::shared_ptr<SendWindow>& window, const std::shared_ptr<ReplySlot>& reply,
                            std::optional<LatePlaceContext> context) {
  const steady_clock::time_point deadline = window->close_at();
  std::uint64_t id = 0;
  {
    auto guard = state->state_lock.lock();
    if (guard.poisoned()) return Result<json>::failure(std::string(kPoisonedLock));
    id = ++state->next_id;
    if (!request.is_object()) return Result<json>::failure("payload must be object");
    request["id"] = id;
    state->pending[id] = PendingRequest{reply, context};
  }

  MessageSink sink = [state](const json& message) { deliver_engine_message(*state, message); };
  asio::co_spawn(platform::runtime().io(),
                 run_engine_task(std::move(request), state->engine, std::move(sink), state, window), asio::detached);
  stamps::mark(stamps::Stage::engine_posted);

  if (auto answer = reply->wait_until(deadline)) {
    stamps::mark(stamps::Stage::handler_woke);
    return Result<json>::success(std::move(*answer));
  }
  if (state->after_unanswered_wait) state->after_unanswered_wait();

  std::optional<json> late_payload;
  std::vector<json> early;
  bool never_sent = false;
  {
    auto guard = state->state_lock.lock();
    if (!guard.poisoned()) {
      if (auto it = state->pending.find(id); it != state->pending.end()) {
        early = std::move(it->second.early);
        state->pending.erase(it);
        // Closing the window settles it: either the order frame has left and
        // may still open, or it never will.
        never_sent = context && window->close();
        if (context && !never_sent) state->late[id] = *context;
      } else if (auto answer = reply->take(); answer && context) {
        // The reply came between the end of the wait and now: the caller has
        // given up, so it counts as a late answer, not as lost.
        late_payload = track_late_answer(*state, *context, *answer);
      }
    }
  }
  if (late_payload) emit_late(*state, *late_payload);
  for (const json& message : early) deliver_engine_message(*state, message);
  return Result<json>::success(never_sent ? not_sent_answer() : timeout_answer());
}

}  // namespace

Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request,
                            steady_clock::time_point deadline, std::optional<LatePlaceContext> context) {
  return request_engine(state, std::move(request), std::make_shared<SendWindow>(deadline),
                        std::make_shared<ReplySlot>(), std::move(context));
}

Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request, const LivePlace& place,
                            LatePlaceContext context) {
  return request_engine(state, std::move(request), place.window, place.reply, std::move(context));
}

void withdraw_places(PoTradeState& state, std::string_view why, std::optional<AccountKind> kind) {
  std::vector<std::shared_ptr<LivePlace>> places;
  {
    // Also under a poisoned lock: a withdrawal only stops orders, and the
    // map itself stays whole.
    auto guard = state.places_lock.lock();
    const std::uint64_t upto = last_call_sequence();
    for (AccountKind k : {AccountKind::demo, AccountKind::real})
      if (!kind || k == *kind) state.withdrawn_upto[k] = {upto, std::string(why)};
    // Names withdrawn ahead of their places belong to what ends here; a
    // later place of such a name is another order.
    state.withdrawn_refs.clear();
    for (const auto& [ref, place] : state.live_places)
      if (!kind || place->kind == *kind) places.push_back(place);
  }
  for (const auto& place : places) place->withdraw(why);
  state.place_lock.wake_waiters();
}

bool withdraw_place(PoTradeState& state, const std::string& order_ref, std::string_view why) {
  std::shared_ptr<LivePlace> place;
  {
    auto guard = state.places_lock.lock();
    if (auto it = state.live_places.find(order_ref); it != state.live_places.end()) {
      place = it->second;
    } else if (!state.used_order_refs.contains(order_ref)) {
      // Its call has not reached us yet (or never will): it sends nothing
      // when it does, unless its session ends or its session id changes
      // first (withdraw_places).
      state.withdrawn_refs.add(order_ref);
      return true;
    }
  }
  if (!place || !place->withdraw(why)) return false;
  state.place_lock.wake_waiters();
  return true;
}

void withdraw_places_after_vault_change(const AppHandle& app, AccountKind kind, SsidChange change) {
  auto state = app.state<PoTradeState>();
  if (!state) return;
  withdraw_places(*state, change == SsidChange::replaced ? kSsidChanged : kSsidCleared, kind);
}

void deliver_engine_message(PoTradeState& state, const json& message) {
  if (!message.is_object()) return;

  if (auto id = message_id(message)) {
    std::optional<json> late_payload;
    std::vector<json> early;
    {
      auto guard = state.state_lock.lock();
      if (guard.poisoned()) return;
      if (auto it = state.pending.find(*id); it != state.pending.end()) {
        if (is_true(message, "late")) {
          // A late answer is never the reply: it waits for the reply to go.
          it->second.early.push_back(message);
          return;
        }
        PendingRequest waiting = std::move(it->second);
        state.pending.erase(it);
        // An order still unanswered at the broker, or an attempt it may still
        // accept: its caller hears the reply now, and a late answer may
        // follow under this id.
        if (waiting.context && (is_true(message, "pending") || is_true(message, "late_watch")))
          state.late[*id] = *waiting.context;
        stamps::mark_order(stamps::Stage::engine_reply);
        waiting.reply->send(message);
        early = std::move(waiting.early);
      } else if (auto l = state.late.find(*id); l != state.late.end() && !is_true(message, "pending")) {
        // (A pending reply after the caller gave up changes nothing: the
        // order is still listened for and its context must stay. So does a
        // message that says more may follow.)
        LatePlaceContext context = l->second;
        if (!is_true(message, "late_watch")) state.late.erase(l);
        late_payload = track_late_answer(state, context, message);
      }
    }
    if (late_payload) emit_late(state, *late_payload);
    for (const json& m : early) deliver_engine_message(state, m);
  }

  if (is_watch_error(message)) {
    // The watch gave up: nothing will settle the deal any more.
    if (auto deal = settled_deal_id(message)) {
      auto guard = state.state_lock.lock();
      if (!guard.poisoned()) state.deals.erase(*deal);
    }
    return;
  }
  if (!is_settlement(message)) return;
  auto deal_id = settled_deal_id(message);
  if (!deal_id) return;
  std::optional<TrackedDeal> deal;
  {
    auto guard = state.state_lock.lock();
    if (guard.poisoned()) return;
    if (auto it = state.deals.find(*deal_id); it != state.deals.end()) {
      deal = std::move(it->second);
      state.deals.erase(it);
    }
  }
  if (!deal) return;
  auto app = current_app_handle(state);
  if (!app) return;
  ordered_json record = ordered_json::object();
  record["botId"] = deal->bot_id;
  record["dealId"] = *deal_id;
  auto outcome = message.find("outcome");
  record["outcome"] = outcome != message.end() && outcome->is_string() ? ordered_json(outcome->get<std::string>())
                                                                       : ordered_json(nullptr);
  auto profit = message.find("profit");
  record["profit"] =
      profit != message.end() && profit->is_number() ? ordered_json(profit->get<double>()) : ordered_json(nullptr);
  record["attempt"] = deal->attempt;
  record["amount"] = std::isfinite(deal->amount) ? ordered_json(deal->amount) : ordered_json(nullptr);
  record["orderRef"] = deal->order_ref ? ordered_json(*deal->order_ref) : ordered_json(nullptr);
  emit_deal_settled(*app, record);
}

// ---- commands ----------------------------------------------------------------------

namespace {

// A place's part while it holds the place lock: its session id as it reads
// now, its order and the answer.
Outcome place_in_turn(const std::shared_ptr<PoTradeState>& state, const std::filesystem::path& folder,
                      LivePlace& place, const std::string& at_call, const PlaceArgs& a) {
  const std::string& order_ref = place.order_ref;
  std::optional<std::string> ssid = ssid_for_order(*state, folder, place, at_call);
  if (!ssid) return not_sent(place.withdrawn().value_or(std::string(kOrderNotSent)), order_ref);
  const std::uint32_t attempt = a.attempt == 0 ? 1 : a.attempt;
  Result<json> reply = engine_request(state, build_trade_request(a, *ssid), place,
                                      LatePlaceContext{a.bot_id, attempt, a.amount, order_ref});
  if (!reply.ok()) return Outcome::fail(reply.error());
  // Withdrawn before its frame left: whatever the engine said, nothing went out.
  if (auto why = place.withdrawn()) return not_sent(*why, order_ref);

  PlaceResult result = place_result_of(reply.value());
  result.order_ref = order_ref;
  // Withdrawn after its frame left, and the engine held back what would have
  // followed it: when nothing that left can be open, nothing was placed.
  if (auto why = place.stopped(); why && !result.may_be_open && is_true(reply.value(), "held_back"))
    return not_sent(*why, order_ref);
  if (result.success && result.deal_id) {
    auto guard = state->state_lock.lock();
    if (!guard.poisoned())
      state->deals[*result.deal_id] = TrackedDeal{a.bot_id, attempt, placed_amount(reply.value(), a.amount), order_ref};
  }
  return Outcome::ok(write_place_result(result));
}

}  // namespace

Outcome cmd_po_place(Call& call) {
  // The caller waits from now, not from when this place gets its turn.
  const auto called_at = steady_clock::now();
  auto state = trade_state(call);
  const auto deadline = called_at + state->place_wait;
  PlaceArgs a;
  a.bot_id = call.args.text("botId");
  const std::string account = call.args.text("account");
  a.currency = call.args.text("currency");
  const std::string side = call.args.text("side");
  a.amount = call.args.number("amount");
  a.duration = call.args.u32("duration");
  a.attempt = call.args.u32("attempt");
  a.min_payout = call.args.opt_u32("minPayout");
  a.signal_payout = call.args.opt_u32("signalPayout");
  a.list_payout = call.args.opt_u32("listPayout");
  a.cover_loss = call.args.opt_number("coverLoss");
  a.cover_base = call.args.opt_number("coverBase");
  const std::optional<std::string> given_ref = call.args.opt_text("orderRef");
  if (given_ref && !is_order_ref(*given_ref)) return Outcome::fail(std::string(kBadOrderRef));
  stamps::mark(stamps::Stage::checked);

  attach_app_handle(*state, call.app);
  const std::optional<AccountKind> kind = parse_account(account);
  if (!kind) return Outcome::fail(std::string(kBadAccount));
  // From here on the place can be withdrawn, and every answer of it names
  // its reference.
  Result<std::shared_ptr<LivePlace>> entered = enter_place(*state, given_ref, *kind, deadline, call.sequence);
  if (!entered.ok()) return Outcome::fail(entered.error());
  LivePlace& place = *entered.value();
  const std::string& order_ref = place.order_ref;
  const LeavePlace leave(*state, entered.value());
  if (auto why = place.withdrawn()) return not_sent(*why, order_ref);
  stamps::mark(stamps::Stage::attached);
  VaultFolder folder = ssid_folder();
  stamps::mark(stamps::Stage::folder_found);
  if (!folder) return Outcome::fail(folder.error);
  // Only to fail fast: the order takes the session id as it stands once
  // this place has its turn.
  const SsidLookup at_call = saved_ssid(*state, folder.path, *kind);
  stamps::mark(stamps::Stage::vault_read);
  if (!at_call.error.empty()) return Outcome::fail(at_call.error);
  if (!at_call.ssid)
    return Outcome::fail("No " + std::string(account_name(*kind)) + " SSID saved \u2014 connect in header");
  std::optional<std::string> normalised = normalise_side(side);
  if (!normalised) return Outcome::fail("side must be BUY or SELL");
  a.side = *normalised;
  if (auto refusal = stake_refusal(a.amount)) return Outcome::fail(*refusal);
  if (auto why = place.withdrawn()) return not_sent(*why, order_ref);
  {
    auto guard = state->recent_lock.lock();
    if (guard.poisoned()) return Outcome::fail(std::string(kPoisonedLock));
    // Counted before the order is sent: a place that fails later still counts.
    if (!admit_place(state->recent_places, steady_clock::now())) return Outcome::fail(rate_limit_text());
  }
  {
    auto guard = state->places_lock.lock();
    if (guard.poisoned()) return Outcome::fail(std::string(kPoisonedLock));
    state->used_order_refs.add(order_ref);
  }

  // Places queue here one behind the other, and the caller's wait runs from
  // its call: a place still queued when it ends, or withdrawn meanwhile,
  // sends nothing.
  std::optional<PlaceLock::Guard> turn =
      state->place_lock.lock_until(deadline, [&place] { return place.withdrawn().has_value(); });
  if (!turn) return not_sent(place.withdrawn().value_or(std::string(kOrderNotSent)), order_ref);
  if (turn->poisoned()) return Outcome::fail(std::string(kPoisonedLock));
  // Whatever fails from here on is answered while the place lock is still
  // held, so that it is let go as ever, not poisoned for the places after.
  try {
    return place_in_turn(state, folder.path, place, *at_call.ssid, a);
  } catch (const std::exception& e) {
    return failed_in_turn(place, e.what());
  } catch (...) {
    return failed_in_turn(place, "unknown failure");
  }
}

Outcome cmd_po_place_withdraw(Call& call) {
  const std::string order_ref = call.args.text("orderRef");
  // Checked as a place's own reference is: no name that no place can have
  // is kept.
  if (!is_order_ref(order_ref)) return Outcome::fail(std::string(kBadOrderRef));
  return Outcome::ok(json(withdraw_place(*trade_state(call), order_ref, kBotSwitchedOff)));
}

Outcome cmd_po_session_end(Call& call) {
  withdraw_places(*trade_state(call), kSessionEnded);
  return Outcome::ok(json(true));
}

Outcome cmd_po_warm(Call& call) {
  auto state = trade_state(call);
  const std::optional<std::string> account = call.args.opt_text("account");
  const std::optional<std::string> currency = call.args.opt_text("currency");

  VaultFolder folder = ssid_folder();
  if (!folder) return Outcome::fail(folder.error);
  VaultStatusResult status = vault_status();
  if (!status.error.empty()) return Outcome::fail(status.error);
  std::optional<AccountKind> kind = account ? parse_account(*account) : std::nullopt;
  if (!kind && status.status.account) kind = parse_account(*status.status.account);
  SsidLookup saved = load_bot_ssid(folder.path, kind.value_or(AccountKind::demo));
  if (!saved.error.empty()) return Outcome::fail(saved.error);
  if (!saved.ssid) return Outcome::ok(json(true));  // nothing to warm

  json request = warm_request(*saved.ssid);
  if (currency) {
    const std::string asset(trim_white(*currency));
    if (!asset.empty()) request["currency"] = asset;
  }
  Result<json> reply = engine_request(state, std::move(request), kWarmTimeoutMs);
  if (!reply.ok()) return Outcome::fail(reply.error());
  return Outcome::ok(json(reply.value().is_object() && is_true(reply.value(), "success")));
}

Outcome cmd_po_hold_start(Call& call) {
  auto state = trade_state(call);
  const std::optional<std::string> account = call.args.opt_text("account");
  attach_app_handle(*state, call.app);
  const AccountKind kind = (account ? parse_account(*account) : std::nullopt).value_or(AccountKind::demo);
  {
    auto guard = state->mode_lock.lock();
    if (!guard.poisoned()) state->account_mode = std::string(account_name(kind));
  }
  state->hold_active = true;
  try {
    if (SsidLookup saved = saved_ssid(*state, kind); saved.ssid)
      (void)engine_request(state, warm_request(*saved.ssid), kWarmTimeoutMs);
  } catch (const std::exception&) {
    // A slow keyring or an unreadable vault only skips this warm-up: the
    // loop below tries again on every pass.
  }

  bool idle = false;
  if (state->warm_thread_running.compare_exchange_strong(idle, true)) {
    try {
      std::thread([state, app = call.app] { run_warm_loop(state, app, state->warm_every); }).detach();
    } catch (...) {
      // No loop runs, so a later hold may start one, and no hold is on.
      state->hold_active = false;
      state->warm_thread_running = false;
      throw;
    }
  }
  return Outcome::ok(json(true));
}

Outcome cmd_po_hold_stop(Call& call) {
  trade_state(call)->hold_active = false;
  return Outcome::ok(json(true));
}

Outcome cmd_po_native_probe(Call& call) {
  (void)call.args.opt_u64("seconds");
  (void)call.args.opt_text("tradeAsset");
  (void)call.args.opt_u32("tradeTime");
  return Outcome::fail("dev builds only");
}

namespace {

// One pass of the warm loop: the held account's connection is warmed, unless
// an order is being placed.
void warm_held_account(const std::shared_ptr<PoTradeState>& state) {
  std::string account = "demo";
  {
    auto guard = state->mode_lock.lock();
    if (!guard.poisoned()) account = state->account_mode;
  }
  SsidLookup saved;
  try {
    saved = saved_ssid(*state, parse_account(account).value_or(AccountKind::demo));
  } catch (const platform::KeyringNoAnswer&) {
    return;  // the keyring is slow to answer: this pass is skipped
  }
  if (!saved.ssid) return;  // none saved, or the vault cannot be read now
  // An order in flight holds the place lock; this pass stands aside.
  if (auto place = state->place_lock.try_lock(); place && !place->poisoned()) {
    place->unlock();
    (void)engine_request(state, warm_request(*saved.ssid), kWarmTimeoutMs);
  }
}

}  // namespace

void run_warm_loop(std::shared_ptr<PoTradeState> state, AppHandle app, std::chrono::milliseconds every) {
  (void)app;  // kept for as long as the loop runs, like the state
  // Nobody waits for this thread: a pass that fails is skipped, and said once
  // on the error stream until a pass goes through again.
  std::string failing;
  const auto skipped = [&](std::string what) {
    if (what != failing) std::cerr << "warm loop: a pass failed: " << what << std::endl;
    failing = std::move(what);
  };
  while (state->hold_active) {
    std::this_thread::sleep_for(every);
    if (!state->hold_active) break;
    try {
      warm_held_account(state);
      failing.clear();
    } catch (const std::exception& e) {
      skipped(e.what());
    } catch (...) {
      skipped("unknown failure");
    }
  }
  state->warm_thread_running = false;
}

}  // namespace sarnavel
