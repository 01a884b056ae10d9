// The trading state's front door with a stand-in engine: requests by id,
// time-outs, late answers, settlements; and the trading commands' checks
// that stop before the engine.
#include "po_trade.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "platform/data_protection.hpp"
#include "fake_app.hpp"
#include "file_faults.hpp"
#include "ssid_vault.hpp"
#include "vault_test_env.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAppHandle;
using testing::page_call;

const std::string kDemoSsid = R"(42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}])";
const std::string kOtherDemoSsid = R"(42["auth",{"session":"0th3r5e5","isDemo":1,"uid":77,"platform":2}])";

// The answer of a place that sent nothing.
std::string not_sent_body(const std::string& error, const std::string& order_ref) {
  return R"({"success":false,"dealId":null,"error":)" + json(error).dump() +
         R"(,"amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":)" +
         json(order_ref).dump() + "}";
}

// Another bot's order in flight: it holds the place lock until it ends.
class OrderInFlight {
 public:
  explicit OrderInFlight(PlaceLock& lock) {
    thread_ = std::thread([this, &lock, done = release_.get_future()] {
      auto in_flight = lock.lock();
      held_.set_value();
      done.wait_for(10s);
    });
    held_.get_future().wait();
  }
  OrderInFlight(const OrderInFlight&) = delete;
  ~OrderInFlight() { end(); }
  void end() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_, held_;
  std::thread thread_;
};

// A stand-in engine: sends its order frame at once (it claims the send
// window), answers each request with `answer(request)` after
// `delay(request)` and once `hold` is off, and records what it was asked.
struct StandInEngine {
  std::function<json(const json&)> answer = [](const json& r) { return json{{"success", true}, {"id", r["id"]}}; };
  std::function<std::chrono::milliseconds(const json&)> delay = [](const json&) { return 0ms; };
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::vector<json> seen;
  std::vector<Clock::time_point> send_by;
  std::size_t sent = 0;  // frames claimed

  EngineHandler handler() {
    return [this](json request, std::shared_ptr<EngineCore>, MessageSink, std::shared_ptr<SendWindow> window) -> Task<json> {
      {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        send_by.push_back(window->close_at());
      }
      if (window->claim_send()) {
        std::lock_guard lock(mutex);
        ++sent;
      }
      asio::steady_timer t(co_await asio::this_coro::executor, delay(request));
      co_await t.async_wait(asio::use_awaitable);
      while (hold) {
        t.expires_after(1ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      co_return answer(request);
    };
  }
  std::vector<json> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::size_t frames() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class PoFrontDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state->engine_handler = engine.handler();
    app.app->states().put(state);
    attach_app_handle(*state, app.handle);
  }
  std::vector<testing::FakeApp::Event> events_named(const std::string& name) {
    std::vector<testing::FakeApp::Event> out;
    for (auto& e : app.app->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  bool wait_for(const std::function<bool()>& test, std::chrono::milliseconds limit = 3s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (test()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return test();
  }
  std::size_t deals() {
    auto g = state->state_lock.lock();
    return state->deals.size();
  }

  testing::TempProfile profile;
  StandInEngine engine;
  std::shared_ptr<PoTradeState> state = std::make_shared<PoTradeState>();
  FakeAppHandle app;
};

TEST_F(PoFrontDoorTest, NumbersRequestsAndRoutesEachReplyToItsCaller) {
  engine.delay = [](const json& r) { return r["cmd"] == "slow" ? 150ms : 0ms; };
  engine.answer = [](const json& r) { return json{{"success", true}, {"echo", r["cmd"]}, {"id", r["id"]}}; };
  auto slow = std::async(std::launch::async, [&] { return engine_request(state, {{"cmd", "slow"}, {"id", 99}}, 2000); });
  std::this_thread::sleep_for(20ms);
  auto fast = engine_request(state, {{"cmd", "fast"}}, 2000);
  auto first = slow.get();
  ASSERT_TRUE(first.ok() && fast.ok());
  EXPECT_EQ(first.value(), (json{{"success", true}, {"echo", "slow"}, {"id", 1}})) << "its own id 99 is replaced";
  EXPECT_EQ(fast.value(), (json{{"success", true}, {"echo", "fast"}, {"id", 2}}));

  auto refused = engine_request(state, json::array({1}), 100);
  EXPECT_EQ(refused.error(), "payload must be object");
  EXPECT_EQ(engine_request(state, {{"cmd", "x"}}, 2000).value()["id"], 4) << "a refused request still used an id";
}

TEST_F(PoFrontDoorTest, TimeOutAnswerThenLatePlacementAndSettlement) {
  engine.delay = [](const json&) { return 300ms; };
  engine.answer = [](const json& r) { return json{{"success", true}, {"deal_id", 123}, {"amount", 7.5}, {"id", r["id"]}}; };
  const auto before = Clock::now();
  auto r = engine_request(state, {{"cmd", "trade"}}, 100, LatePlaceContext{"bot2", 3, 5.0});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (json{{"success", false}, {"pending", true}, {"error", "worker timeout"}}));
  const auto answered = Clock::now();
  EXPECT_LT(answered - before, 250ms);
  {
    // The caller gives up 100 ms after it starts; the engine is told that moment.
    std::lock_guard lock(engine.mutex);
    EXPECT_GE(engine.send_by.at(0), before + 100ms);
    EXPECT_LE(engine.send_by.at(0), answered) << "the engine learns when the caller gives up";
  }

  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }));
  auto late = events_named("po-late-placed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].payload.dump(), R"({"amount":5.0,"attempt":3,"botId":"bot2","dealId":"123"})");

  deliver_engine_message(*state, {{"event", "deal_settled"}, {"deal_id", "123"}, {"outcome", "win"}, {"profit", 6}});
  deliver_engine_message(*state, {{"event", "deal_settled"}, {"deal_id", "123"}, {"outcome", "win"}, {"profit", 6}});
  auto settled = events_named("po-deal-settled");
  ASSERT_EQ(settled.size(), 1u) << "a second settlement of the same deal emits nothing";
  EXPECT_EQ(settled[0].payload.dump(),
            R"({"botId":"bot2","dealId":"123","outcome":"win","profit":6.0,"attempt":3,"amount":7.5,"orderRef":null})")
      << "the amount is the stake the engine placed";
}

TEST_F(PoFrontDoorTest, LateFailuresAndLateWarmUpsReachNobody) {
  engine.delay = [](const json&) { return 200ms; };
  engine.answer = [](const json& r) {
    if (r["cmd"] == "trade") return json{{"success", false}, {"error", "x"}, {"id", r["id"]}};
    return json{{"success", true}, {"deal_id", "w"}, {"id", r["id"]}};
  };
  engine_request(state, {{"cmd", "trade"}}, 50, LatePlaceContext{"bot1", 1, 5});
  engine_request(state, {{"cmd", "warm"}}, 50);
  ASSERT_TRUE(wait_for([&] {
    auto g = state->state_lock.lock();
    return state->late.empty() && state->pending.empty();
  }));
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(app.app->events().empty());
  EXPECT_EQ(deals(), 0u);
}

TEST_F(PoFrontDoorTest, AnUnansweredOrderKeepsItsContextForALateAnswer) {
  // The engine replies in time that the broker has not answered yet ...
  engine.answer = [](const json& r) {
    return json{{"success", false}, {"pending", true}, {"error", "PO did not answer the order in time"}, {"id", r["id"]}};
  };
  auto r = engine_request(state, {{"cmd", "trade"}}, 2000, LatePlaceContext{"bot3", 2, 4});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["pending"], true);
  // ... and the broker's acceptance comes later under the same id.
  deliver_engine_message(*state, {{"id", r.value()["id"]}, {"success", true}, {"dealId", "d-9"}});
  auto late = events_named("po-late-placed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].payload["dealId"], "d-9");
  EXPECT_EQ(deals(), 1u);

  // The same when the caller gave up before even the pending reply came.
  engine.delay = [](const json&) { return 100ms; };
  r = engine_request(state, {{"cmd", "trade"}}, 20, LatePlaceContext{"bot3", 1, 4});
  EXPECT_EQ(r.value()["error"], "worker timeout");
  std::this_thread::sleep_for(200ms);
  deliver_engine_message(*state, {{"id", 2}, {"success", true}, {"deal_id", "d-10"}});
  EXPECT_EQ(events_named("po-late-placed").size(), 2u);
}

// A late answer that reaches the trading state before its request's reply
// is not taken as the reply: the caller hears the engine's refusal, and the
// late acceptances follow it, the last one ending the request.
TEST_F(PoFrontDoorTest, LateAnswersThatOvertakeTheReplyFollowIt) {
  state->engine_handler = [](json request, std::shared_ptr<EngineCore>, MessageSink sink,
                             std::shared_ptr<SendWindow>) -> Task<json> {
    const json id = request["id"];
    sink({{"id", id}, {"late", true}, {"late_watch", true}, {"success", true}, {"deal_id", "early-1"}});
    sink({{"id", id}, {"late", true}, {"success", true}, {"deal_id", "early-2"}});
    co_return json{{"success", false}, {"error", "Server busy"}, {"late_watch", true}, {"id", id}};
  };
  auto r = engine_request(state, {{"cmd", "trade"}}, 2000, LatePlaceContext{"bot1", 1, 5});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["error"], "Server busy");
  ASSERT_TRUE(wait_for([&] { return events_named("po-late-placed").size() == 2; }));
  auto late = events_named("po-late-placed");
  EXPECT_EQ(late[0].payload["dealId"], "early-1");
  EXPECT_EQ(late[1].payload["dealId"], "early-2");
  EXPECT_EQ(deals(), 2u);
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->late.empty());
  EXPECT_TRUE(state->pending.empty());
}

TEST_F(PoFrontDoorTest, SettlementMessages) {
  {
    auto g = state->state_lock.lock();
    state->deals["a"] = TrackedDeal{"bot1", 1, std::nan("")};
    state->deals["b"] = TrackedDeal{"bot1", 1, 2};
    state->deals["c"] = TrackedDeal{"bot1", 1, 2};
  }
  deliver_engine_message(*state, {{"deal_id", "b"}, {"pending", true}, {"outcome", "win"}});  // not a settlement
  deliver_engine_message(*state, {{"event", "deal_settled"}, {"deal_id", ""}, {"dealId", "b"}});
  deliver_engine_message(*state, {{"event", "deal_settled"}, {"deal_id", 5}, {"dealId", "b"}});
  deliver_engine_message(*state, {{"event", "deal_settled"}, {"deal_id", "zz"}});
  EXPECT_TRUE(events_named("po-deal-settled").empty());

  deliver_engine_message(*state, {{"deal_id", "a"}, {"pending", false}, {"outcome", 3}, {"profit", "1"}});
  auto settled = events_named("po-deal-settled");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].payload.dump(),
            R"({"botId":"bot1","dealId":"a","outcome":null,"profit":null,"attempt":1,"amount":null,"orderRef":null})");

  // A watch that gives up drops its deal: nothing will settle it any more.
  deliver_engine_message(*state, {{"event", "deal_watch_error"}, {"deal_id", "c"}, {"error", "no close seen for this deal"}});
  EXPECT_EQ(deals(), 1u);
  EXPECT_EQ(events_named("po-deal-settled").size(), 1u);
}

TEST_F(PoFrontDoorTest, WithoutAHandleDealsAreStillSettledSilently) {
  auto quiet = std::make_shared<PoTradeState>();
  {
    auto g = quiet->state_lock.lock();
    quiet->deals["x"] = TrackedDeal{"bot1", 1, 1};
  }
  deliver_engine_message(*quiet, {{"event", "deal_settled"}, {"deal_id", "x"}, {"outcome", "loss"}});
  auto g = quiet->state_lock.lock();
  EXPECT_TRUE(quiet->deals.empty());
}

TEST_F(PoFrontDoorTest, AttachKeepsTheFirstObservedPath) {
  auto fresh = std::make_shared<PoTradeState>();
  attach_app_handle(*fresh, app.handle);
  const auto first = fresh->engine->observed.path();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, profile.root() / "roaming" / "com.kestrova.app" / "observed_payouts.json");
  profile.env().set("APPDATA", (profile.root() / "other").string());
  FakeAppHandle second;
  attach_app_handle(*fresh, second.handle);
  EXPECT_EQ(fresh->engine->observed.path(), first);
  EXPECT_EQ(current_app_handle(*fresh)->services(), second.handle.services()) << "the handle is replaced";
}

TEST_F(PoFrontDoorTest, PoisonedStateLockRefusesRequests) {
  try {
    auto g = state->state_lock.lock();
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  auto r = engine_request(state, {{"cmd", "ping"}}, 100);
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(engine.requests().empty());
}

// ---- the commands' own checks ----------------------------------------------------

class PoCommandTest : public PoFrontDoorTest {
 protected:
  void SetUp() override {
    PoFrontDoorTest::SetUp();
    set_ssid_change_hook(withdraw_places_after_vault_change);
  }
  void TearDown() override { set_ssid_change_hook(nullptr); }

  Outcome call(const std::string& command, json args) {
    Call c = page_call(command, std::move(args), app.handle);
    return run_handler(*find_command(command), c);
  }
  std::future<Outcome> call_async(const std::string& command, json args) {
    return std::async(std::launch::async, [this, command, args] { return call(command, args); });
  }
  void save_demo(const std::string& ssid = kDemoSsid) {
    Call c = page_call("ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", ssid}}, app.handle);
    ASSERT_TRUE(cmd_ssid_save(c).success());
  }
  // The place of that reference is past the rate limit, so on its way to
  // the place lock or holding it.
  bool admitted(const std::string& order_ref) {
    return wait_for([&] {
      auto g = state->places_lock.lock();
      return state->used_order_refs.contains(order_ref);
    });
  }
  static json answer_of(std::future<Outcome>& pending) {
    Outcome o = pending.get();
    EXPECT_TRUE(o.success()) << o.body();
    return o.success() ? json::parse(o.body()) : json();
  }
  static json place_args(json changes = json::object()) {
    json a = {{"botId", "bot1"}, {"account", "demo"}, {"currency", "EURUSD_otc"}, {"side", "BUY"},
              {"amount", 5},     {"duration", 60},    {"attempt", 1}};
    a.update(changes);
    return a;
  }
};

TEST_F(PoCommandTest, PlaceRefusalsNeverReachTheEngine) {
  EXPECT_EQ(call("po_place", place_args()).body(), "No demo SSID saved \u2014 connect in header");
  save_demo();
  const struct {
    json changes;
    const char* text;
  } cases[] = {
      {{{"account", "paper"}}, "Account must be demo or real"},
      {{{"side", "CALL"}}, "side must be BUY or SELL"},
      {{{"amount", 0}}, "amount must be > 0"},
      {{{"amount", -5}}, "amount must be > 0"},
      {{{"amount", 1000.01}}, "Stake 1000.01 is above the 1000 safety cap; not placed."},
  };
  for (const auto& c : cases) {
    Outcome o = call("po_place", place_args(c.changes));
    EXPECT_FALSE(o.success());
    EXPECT_EQ(o.body(), c.text) << c.changes.dump();
  }
  EXPECT_FALSE(call("po_place", place_args({{"minPayout", 90.5}})).success()) << "the argument reader refuses it";
  EXPECT_FALSE(call("po_place", place_args({{"attempt", -1}})).success());
  EXPECT_TRUE(engine.requests().empty());
  auto g = state->recent_lock.lock();
  EXPECT_TRUE(state->recent_places.empty()) << "refusals before the rate limit are not counted";
}

TEST_F(PoCommandTest, PlaceSendsTheTradeRequestAndTracksTheDeal) {
  save_demo();
  engine.answer = [](const json& r) {
    return json{{"success", true}, {"deal_id", 12345}, {"amount", 9.0}, {"side", "SELL"}, {"id", r["id"]}};
  };
  Outcome o = call("po_place", place_args({{"side", " sell "}, {"duration", 0}, {"attempt", 0}, {"minPayout", 30},
                                           {"signalPayout", 49}, {"listPayout", 88}, {"coverLoss", 3.2}}));
  ASSERT_TRUE(o.success()) << o.body();
  EXPECT_EQ(o.body(),
            R"({"success":true,"dealId":"12345","error":null,"amount":9.0,"side":"SELL","currency":null,"latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":"order-1"})");
  auto seen = engine.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (json{{"cmd", "trade"}, {"ssid", kDemoSsid}, {"currency", "EURUSD_otc"}, {"side", "SELL"},
                           {"amount", 5.0}, {"duration", 60}, {"min_payout", 50}, {"list_payout", 88}, {"id", 1}}));
  auto g = state->state_lock.lock();
  ASSERT_TRUE(state->deals.count("12345"));
  EXPECT_EQ(state->deals["12345"].attempt, 1u);
  EXPECT_EQ(state->deals["12345"].amount, 9.0) << "the stake actually placed";
}

// Another bot's order holds the place lock for all of this place's wait:
// this one sends nothing and says so (it cannot be open), when its caller's
// wait ends and not when its turn comes.
TEST_F(PoCommandTest, APlaceStillQueuedWhenItsWaitEndsSendsNothing) {
  save_demo();
  state->place_wait = 400ms;
  // The other order is in flight until this place has answered, however
  // late this place starts.
  OrderInFlight other(state->place_lock);
  const auto start = Clock::now();
  Outcome o = call("po_place", place_args());
  const auto took = Clock::now() - start;
  other.end();
  ASSERT_TRUE(o.success()) << o.body();
  json r = json::parse(o.body());
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "order not sent: the request had already timed out");
  EXPECT_EQ(r["mayBeOpen"], false) << "nothing left, so the page may place the next signal";
  EXPECT_EQ(r["orderRef"], "order-1");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 700ms) << "answered when the caller's wait ended";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(engine.requests().empty()) << "no order went out after its caller had stopped waiting";
  EXPECT_TRUE(app.app->events().empty());
}

// A place that gets its turn late keeps only what is left of its caller's
// wait; an acceptance after that wait is a late placement that names the
// place's order.
TEST_F(PoCommandTest, AQueuedPlaceWaitsFromItsCallAndItsLateAcceptanceNamesItsOrder) {
  save_demo();
  state->place_wait = 600ms;
  engine.delay = [](const json&) { return 500ms; };
  engine.answer = [](const json& r) { return json{{"success", true}, {"deal_id", "q-2"}, {"id", r["id"]}}; };
  std::promise<void> held;
  // The other order stays in flight for 300 ms after this place has queued
  // behind it, however late this place starts.
  std::thread other([&] {
    auto in_flight = state->place_lock.lock();
    held.set_value();
    for (const auto end = Clock::now() + 10s; state->next_order_ref == 0 && Clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
  });
  held.get_future().wait();
  const auto start = Clock::now();
  Outcome o = call("po_place", place_args({{"botId", "bot2"}, {"attempt", 2}}));
  const auto took = Clock::now() - start;
  other.join();
  ASSERT_TRUE(o.success()) << o.body();
  json r = json::parse(o.body());
  EXPECT_EQ(r["error"], "worker timeout (not retried \u2014 check PO opened)");
  EXPECT_EQ(r["mayBeOpen"], true);
  ASSERT_TRUE(r["orderRef"].is_string());
  EXPECT_LT(took, 800ms) << "600 ms from the call, not from the turn";
  {
    std::lock_guard lock(engine.mutex);
    ASSERT_EQ(engine.send_by.size(), 1u);
    EXPECT_LE(engine.send_by[0], start + 650ms) << "no frame may leave after the caller's wait";
  }
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }));
  EXPECT_EQ(events_named("po-late-placed")[0].payload,
            (json{{"amount", 5.0}, {"attempt", 2}, {"botId", "bot2"}, {"dealId", "q-2"}, {"orderRef", r["orderRef"]}}));
  EXPECT_EQ(deals(), 1u);

  // Every place has a reference of its own.
  engine.delay = [](const json&) { return 0ms; };
  json next = json::parse(call("po_place", place_args()).body());
  EXPECT_EQ(next["success"], true);
  EXPECT_TRUE(next["orderRef"].is_string());
  EXPECT_NE(next["orderRef"], r["orderRef"]);
}

// A place queued behind another bot's order is withdrawn: it answers at once
// that it was not sent and why, while the other order is still in flight,
// and its order never reaches the engine.
TEST_F(PoCommandTest, AQueuedPlaceThatIsWithdrawnAnswersAtOnceAndSendsNothing) {
  state->place_wait = 5s;  // not withdrawn, it would answer only then
  const struct {
    const char* what;
    std::function<void()> withdraw;
    const char* text;
  } cases[] = {
      {"the session ends", [&] { EXPECT_EQ(call("po_session_end", json::object()).body(), "true"); },
       "order not sent: the session ended before it left"},
      {"its session id is cleared",
       [&] {
         EXPECT_TRUE(call("ssid_clear", {{"botId", "bot2"}, {"account", "demo"}}).success());
       },
       "order not sent: the session id was cleared before it left"},
      {"its session id is replaced", [&] { save_demo(kOtherDemoSsid); },
       "order not sent: the session id changed before it left"},
      {"its bot is switched off",
       [&] {
         EXPECT_EQ(call("po_place_withdraw", {{"orderRef", "q-4"}}).body(), "true");
       },
       "order not sent: its bot was switched off before it left"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();
    const std::string ref = "q-" + std::to_string(++n);
    OrderInFlight other(state->place_lock);
    auto pending = call_async("po_place", place_args({{"orderRef", ref}}));
    ASSERT_TRUE(admitted(ref));
    c.withdraw();
    ASSERT_EQ(pending.wait_for(1s), std::future_status::ready) << "still waiting behind the other order";
    Outcome o = pending.get();
    EXPECT_EQ(o.body(), not_sent_body(c.text, ref));
    other.end();
    EXPECT_TRUE(engine.requests().empty());
  }

  // The same session id saved again changes nothing: the place goes out
  // once the other order is done.
  save_demo();
  OrderInFlight other(state->place_lock);
  auto pending = call_async("po_place", place_args({{"orderRef", "q-5"}}));
  ASSERT_TRUE(admitted("q-5"));
  save_demo();
  other.end();
  EXPECT_EQ(json::parse(pending.get().body())["success"], true);
  EXPECT_EQ(engine.requests().size(), 1u);
  EXPECT_EQ(call("po_place_withdraw", {{"orderRef", "q-5"}}).body(), "false") << "answered, so no longer withdrawable";
}

// A stand-in engine that connects until it is let go, then claims its
// frame. Its state is shared with the coroutine, which may outlive a test
// that failed.
struct SlowConnect {
  std::atomic<bool> connecting{false}, connected{false};
  std::mutex mutex;
  std::vector<bool> claims;

  std::vector<bool> claimed() {
    std::lock_guard lock(mutex);
    return claims;
  }
  static Task<json> run(std::shared_ptr<SlowConnect> self, json request, std::shared_ptr<SendWindow> window) {
    self->connecting = true;
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!self->connected) {
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    const bool claimed = window->claim_send();
    {
      std::lock_guard lock(self->mutex);
      self->claims.push_back(claimed);
    }
    co_return json{{"success", true}, {"deal_id", "never"}, {"id", request["id"]}};
  }
};

// A place already in the engine, still connecting, is withdrawn before the
// engine claims its frame: it answers at once, and its frame never leaves.
TEST_F(PoCommandTest, APlaceWithdrawnWhileItsEngineConnectsNeverSendsItsFrame) {
  save_demo();
  state->place_wait = 5s;
  auto engine_state = std::make_shared<SlowConnect>();
  state->engine_handler = [engine_state](json request, std::shared_ptr<EngineCore>, MessageSink,
                                         std::shared_ptr<SendWindow> window) {
    return SlowConnect::run(engine_state, std::move(request), std::move(window));
  };
  const struct LetGo {
    std::shared_ptr<SlowConnect> engine;
    ~LetGo() { engine->connected = true; }
  } let_go{engine_state};
  const struct {
    const char* command;
    json args;
    const char* text;
  } cases[] = {
      {"po_session_end", json::object(), "order not sent: the session ended before it left"},
      {"po_place_withdraw", {{"orderRef", "c-2"}}, "order not sent: its bot was switched off before it left"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string ref = "c-" + std::to_string(++n);
    engine_state->connecting = false;
    engine_state->connected = false;
    auto pending = call_async("po_place", place_args({{"orderRef", ref}}));
    ASSERT_TRUE(wait_for([&] { return engine_state->connecting.load(); }));
    EXPECT_EQ(call(c.command, c.args).body(), "true");
    const bool prompt = pending.wait_for(1s) == std::future_status::ready;
    engine_state->connected = true;
    EXPECT_TRUE(prompt) << "still waiting for the engine";
    EXPECT_EQ(pending.get().body(), not_sent_body(c.text, ref));
    ASSERT_TRUE(wait_for([&] { return engine_state->claimed().size() == static_cast<std::size_t>(n); }));
    EXPECT_FALSE(engine_state->claimed().back()) << "the frame never leaves";
  }
  EXPECT_EQ(deals(), 0u);
  EXPECT_TRUE(app.app->events().empty());
}

// A place whose frame has left is not withdrawn: po_place_withdraw says so,
// the session end leaves it, and its answer, its late report and its
// settlement go as ever, under the page's own reference.
TEST_F(PoCommandTest, APlaceWhoseFrameLeftIsNotWithdrawnAndKeepsThePagesReference) {
  save_demo();
  // No place of that reference has entered: none that comes ever sends.
  EXPECT_EQ(call("po_place_withdraw", {{"orderRef", "nobody"}}).body(), "true");
  engine.answer = [](const json& r) {
    return json{{"success", true}, {"deal_id", "d-" + r["id"].dump()}, {"amount", 5.0}, {"id", r["id"]}};
  };
  const struct {
    const char* what;
    std::chrono::milliseconds wait;
    const char* ref;
  } cases[] = {
      {"answered in time", 5000ms, "bot1:2026-01-05T10:00:00.000-1"},
      {"answered after its caller's wait", 300ms, "bot2:2026-01-05T10:00:00.000-1"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state->place_wait = c.wait;
    engine.hold = true;
    auto pending = call_async("po_place", place_args({{"orderRef", c.ref}, {"attempt", 2}}));
    ASSERT_TRUE(wait_for([&] { return engine.frames() == n + 1; }));
    EXPECT_EQ(call("po_place_withdraw", {{"orderRef", c.ref}}).body(), "false") << "its frame has left";
    EXPECT_EQ(call("po_session_end", json::object()).body(), "true");
    json late_deal;
    if (c.wait < 1s) {
      json r = answer_of(pending);
      EXPECT_EQ(r["error"], "worker timeout (not retried \u2014 check PO opened)");
      EXPECT_EQ(r["mayBeOpen"], true);
      EXPECT_EQ(r["orderRef"], c.ref);
      engine.hold = false;
      ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }));
      const auto late = events_named("po-late-placed").back().payload;
      EXPECT_EQ(late["orderRef"], c.ref);
      late_deal = late["dealId"];
    } else {
      engine.hold = false;
      json r = answer_of(pending);
      EXPECT_EQ(r["success"], true);
      EXPECT_EQ(r["mayBeOpen"], true);
      EXPECT_EQ(r["orderRef"], c.ref);
      late_deal = r["dealId"];
    }
    ++n;
    ASSERT_TRUE(late_deal.is_string());
    deliver_engine_message(*state,
                           {{"event", "deal_settled"}, {"deal_id", late_deal}, {"outcome", "win"}, {"profit", 4}});
    ASSERT_EQ(events_named("po-deal-settled").size(), n);
    EXPECT_EQ(events_named("po-deal-settled").back().payload.dump(),
              R"({"botId":"bot1","dealId":)" + late_deal.dump() +
                  R"(,"outcome":"win","profit":4.0,"attempt":2,"amount":5.0,"orderRef":)" + json(c.ref).dump() + "}");
  }
  EXPECT_EQ(engine.frames(), 2u);
}

// A place is called, and the session ends (or its session id is cleared or
// replaced, or its bot is switched off) before it has started on the
// blocking pool: it is withdrawn as it starts, sends nothing and says why. A
// place called after that goes out as ever.
TEST_F(PoCommandTest, APlaceCalledBeforeAWithdrawalThatStartsAfterItSendsNothing) {
  state->place_wait = 5s;
  // As the loop does it: the call gets its number, then runs (inline) or
  // moves to the pool; its answer arrives here.
  const auto dispatch = [&](const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<Outcome>>();
    EXPECT_TRUE(invoke_handler(page_call(command, std::move(args), app.handle),
                               [answer](const Outcome& o) { answer->set_value(o); }));
    return answer->get_future();
  };
  const struct {
    const char* what;
    std::function<void(const std::string& ref)> withdraw;
    const char* text;
  } cases[] = {
      {"the session ends", [&](const std::string&) { EXPECT_EQ(dispatch("po_session_end", json::object()).get().body(), "true"); },
       "order not sent: the session ended before it left"},
      {"its session id is cleared",
       [&](const std::string&) {
         EXPECT_TRUE(dispatch("ssid_clear", {{"botId", "bot1"}, {"account", "demo"}}).get().success());
       },
       "order not sent: the session id was cleared before it left"},
      {"its session id is replaced",
       [&](const std::string&) {
         EXPECT_TRUE(
             dispatch("ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", kOtherDemoSsid}}).get().success());
       },
       "order not sent: the session id changed before it left"},
      {"its bot is switched off",
       [&](const std::string& ref) {
         EXPECT_EQ(dispatch("po_place_withdraw", {{"orderRef", ref}}).get().body(), "true");
       },
       "order not sent: its bot was switched off before it left"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();
    const std::string ref = "b-" + std::to_string(++n);
    std::future<Outcome> pending;
    {
      // Holds the place on its way in (it attaches the app handle first).
      auto slow_start = state->app_lock.lock();
      pending = dispatch("po_place", place_args({{"orderRef", ref}}));
      c.withdraw(ref);
    }
    ASSERT_EQ(pending.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(pending.get().body(), not_sent_body(c.text, ref));
    EXPECT_TRUE(engine.requests().empty());
  }

  save_demo();
  EXPECT_EQ(dispatch("po_session_end", json::object()).get().body(), "true");
  Outcome o = dispatch("po_place", place_args({{"orderRef", "b-after"}})).get();
  EXPECT_EQ(json::parse(o.body())["success"], true) << o.body();
  EXPECT_EQ(engine.requests().size(), 1u);
}

// The session id goes into the order as it reads once the place has its
// turn: gone or another one by then, the place sends nothing.
TEST_F(PoCommandTest, TheOrderTakesTheSessionIdAsItReadsWhenThePlaceHasItsTurn) {
  save_demo();
  state->place_wait = 5s;
  std::mutex m;
  std::optional<std::string> stored;
  state->saved_ssid = [&](AccountKind) {
    std::lock_guard lock(m);
    return SsidLookup{stored, {}};
  };
  const struct {
    std::optional<std::string> by_then;
    std::optional<std::string> text;  // none: sent
  } cases[] = {
      {std::nullopt, "order not sent: the session id was cleared before it left"},
      {kOtherDemoSsid, "order not sent: the session id changed before it left"},
      {kDemoSsid, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    {
      std::lock_guard lock(m);
      stored = kDemoSsid;
    }
    const std::string ref = "s-" + std::to_string(++n);
    OrderInFlight other(state->place_lock);
    auto pending = call_async("po_place", place_args({{"orderRef", ref}}));
    ASSERT_TRUE(admitted(ref));
    {
      std::lock_guard lock(m);
      stored = c.by_then;
    }
    other.end();
    Outcome o = pending.get();
    if (c.text) {
      EXPECT_EQ(o.body(), not_sent_body(*c.text, ref));
      EXPECT_TRUE(engine.requests().empty());
    } else {
      EXPECT_EQ(json::parse(o.body())["success"], true) << o.body();
      ASSERT_EQ(engine.requests().size(), 1u);
      EXPECT_TRUE(engine.requests()[0]["ssid"] == kDemoSsid) << "the session id read once the place had its turn";
    }
  }
}

// A page's reference is checked before anything counts, and no reference
// names two orders: not a live one, not one used before, not one the core
// minted.
TEST_F(PoCommandTest, APlacesReferenceIsCheckedAndNeverNamesTwoOrders) {
  save_demo();
  EXPECT_EQ(call("po_place", place_args({{"orderRef", "a b"}})).body(),
            "orderRef must be 1 to 64 letters, digits or . _ : -");
  EXPECT_EQ(call("po_place", place_args({{"orderRef", std::string(65, 'r')}})).body(),
            "orderRef must be 1 to 64 letters, digits or . _ : -");
  EXPECT_FALSE(call("po_place", place_args({{"orderRef", 7}})).success()) << "the argument reader refuses it";
  {
    auto g = state->recent_lock.lock();
    EXPECT_TRUE(state->recent_places.empty()) << "nothing counted";
  }

  EXPECT_EQ(json::parse(call("po_place", place_args({{"orderRef", "order-2"}})).body())["orderRef"], "order-2");
  EXPECT_EQ(call("po_place", place_args({{"orderRef", "order-2"}})).body(),
            "order not sent: its reference was already used");
  EXPECT_EQ(json::parse(call("po_place", place_args()).body())["orderRef"], "order-1");
  EXPECT_EQ(json::parse(call("po_place", place_args()).body())["orderRef"], "order-3") << "order-2 is taken";
  EXPECT_EQ(call("po_place", place_args({{"orderRef", "order-1"}})).body(),
            "order not sent: its reference was already used");

  // A reference a place still waiting holds.
  state->place_wait = 5s;
  OrderInFlight other(state->place_lock);
  auto pending = call_async("po_place", place_args({{"orderRef", "twice"}}));
  ASSERT_TRUE(admitted("twice"));
  EXPECT_EQ(call("po_place", place_args({{"orderRef", "twice"}})).body(),
            "order not sent: its reference was already used");
  other.end();
  EXPECT_EQ(json::parse(pending.get().body())["success"], true);

  EXPECT_EQ(engine.requests().size(), 4u);
  auto g = state->recent_lock.lock();
  EXPECT_EQ(state->recent_places.size(), 4u) << "refused references are not counted";
}

TEST_F(PoCommandTest, TwentyFirstPlaceWithinAMinuteIsRefused) {
  save_demo();
  engine.answer = [](const json& r) { return json{{"success", false}, {"error", "payout 85% < 90%"}, {"id", r["id"]}}; };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(call("po_place", place_args()).success()) << i;
  Outcome o = call("po_place", place_args());
  EXPECT_EQ(o.body(), "More than 20 trades in a minute; paused as a safety stop.");
  EXPECT_EQ(engine.requests().size(), 20u);
}

TEST_F(PoCommandTest, WarmPicksTheAccountAndTheAsset) {
  EXPECT_EQ(call("po_warm", {{"account", "demo"}}).body(), "true") << "nothing saved: nothing to warm";
  EXPECT_TRUE(engine.requests().empty());
  save_demo();
  EXPECT_EQ(call("po_warm", {{"account", "Real "}}).body(), "true") << "no real session id";
  EXPECT_TRUE(engine.requests().empty());
  EXPECT_EQ(call("po_warm", {{"account", "paper"}, {"currency", "  "}}).body(), "true");
  EXPECT_EQ(call("po_warm", {{"currency", " AUDCAD "}}).body(), "true");
  engine.answer = [](const json& r) { return json{{"success", false}, {"id", r["id"]}}; };
  EXPECT_EQ(call("po_warm", json::object()).body(), "false");
  auto seen = engine.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (json{{"cmd", "warm"}, {"ssid", kDemoSsid}, {"id", 1}})) << "blank currency: none sent";
  EXPECT_EQ(seen[1]["currency"], "AUDCAD");
}

TEST_F(PoCommandTest, HoldStartsOneWarmLoopAndStopEndsIt) {
  save_demo();
  EXPECT_EQ(call("po_hold_start", {{"account", "nonsense"}}).body(), "true");
  EXPECT_EQ(call("po_hold_start", json::object()).body(), "true");
  {
    auto g = state->mode_lock.lock();
    EXPECT_EQ(state->account_mode, "demo");
  }
  EXPECT_TRUE(state->warm_thread_running);
  EXPECT_EQ(engine.requests().size(), 2u) << "one warm-up per start";
  ASSERT_TRUE(wait_for([&] { return engine.requests().size() == 3; }, 7s)) << "the loop warms every 6 s";
  EXPECT_EQ(call("po_hold_stop", json::object()).body(), "true");
  EXPECT_TRUE(wait_for([&] { return !state->warm_thread_running; }, 7s));
  EXPECT_EQ(call("po_hold_stop", json::object()).body(), "true") << "also with no hold on";
}

// The keyring is slow to answer when the hold starts: the first warm-up is
// skipped, but the hold is never left on without its loop.
TEST_F(PoCommandTest, AHoldStartedWhileTheKeyringIsSlowStillRunsItsLoop) {
  save_demo();
  std::atomic<bool> slow{true};
  state->warm_every = 50ms;
  state->saved_ssid = [&](AccountKind) -> SsidLookup {
    if (slow) throw platform::KeyringNoAnswer();
    return {kDemoSsid, {}};
  };
  EXPECT_EQ(call("po_hold_start", {{"account", "demo"}}).body(), "true");
  EXPECT_TRUE(state->hold_active);
  EXPECT_TRUE(state->warm_thread_running);
  EXPECT_TRUE(engine.requests().empty());
  slow = false;
  EXPECT_TRUE(wait_for([&] { return !engine.requests().empty(); })) << "the loop warms once the keyring answers";
  EXPECT_EQ(call("po_hold_stop", json::object()).body(), "true");
  EXPECT_TRUE(wait_for([&] { return !state->warm_thread_running; }));
}

TEST_F(PoCommandTest, WarmLoopStandsAsideWhileAnOrderIsPlaced) {
  save_demo();
  state->hold_active = true;
  state->warm_thread_running = true;
  std::thread loop;
  {
    auto placing = state->place_lock.lock();
    loop = std::thread([&] { run_warm_loop(state, app.handle, 50ms); });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(engine.requests().empty());
  }
  EXPECT_TRUE(wait_for([&] { return !engine.requests().empty(); }));
  state->hold_active = false;
  loop.join();
  EXPECT_FALSE(state->warm_thread_running);
}

// A slot that cannot be read fails the place it decides with a short text,
// at the call or once the place has its turn, and nothing is sent; no lock
// is left poisoned, and the next place goes out once the slot reads again.
TEST_F(PoCommandTest, AnUnreadableSlotFailsItsPlaceAndTheNextGoesOutOnceItReads) {
  using testing::Unreadable;
  state->place_wait = 5s;
  const std::string unreadable = "the saved session id could not be read";
  const struct {
    const char* what;
    Unreadable how;
    bool at_turn;
  } cases[] = {
      {"an I/O error at the call", Unreadable::read_error, false},
      {"a read that ends early at the call", Unreadable::read_ends, false},
      {"a folder in its place at the call", Unreadable::folder, false},
      {"a folder in its place at its turn", Unreadable::folder, true},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();  // the vault reads its files afresh after a write
    const std::string ref = "u-" + std::to_string(++n);
    const auto slot = ssid_record_path(profile.vault(), AccountKind::demo, "bot1");
    std::shared_ptr<void> broken;
    if (c.at_turn) {
      OrderInFlight other(state->place_lock);
      auto pending = call_async("po_place", place_args({{"orderRef", ref}}));
      ASSERT_TRUE(admitted(ref));
      broken = testing::make_unreadable(slot, c.how);
      other.end();
      EXPECT_EQ(pending.get().body(), not_sent_body(unreadable, ref));
    } else {
      broken = testing::make_unreadable(slot, c.how);
      EXPECT_EQ(call("po_place", place_args({{"orderRef", ref}})).body(), unreadable);
    }
    EXPECT_EQ(engine.requests().size(), n - 1) << "nothing sent";
    broken.reset();
    const Outcome next = call("po_place", place_args());
    const json r = json::parse(next.body(), nullptr, false);
    EXPECT_TRUE(r.is_object() && r["success"] == true) << next.body();
    ASSERT_EQ(engine.requests().size(), n);
    EXPECT_TRUE(engine.requests().back()["ssid"] == kDemoSsid);
  }
}

// A save or a clear that fails at its first step has changed nothing: the
// trader is told it failed, and a place queued under the saved id goes out
// under it once it has its turn.
TEST_F(PoCommandTest, AWriteThatFailsAtItsFirstStepLeavesAQueuedPlaceToGoOut) {
  state->place_wait = 5s;
  const struct {
    const char* what;
    testing::Fault fault;  // on bot1's demo record
    std::function<Outcome()> write;
  } cases[] = {
      {"a save of another id whose first rename fails", testing::Fault::rename_over,
       [&] { return call("ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", kOtherDemoSsid}}); }},
      {"a clear whose first removal fails", testing::Fault::unlink,
       [&] { return call("ssid_clear", {{"botId", "bot1"}, {"account", "demo"}}); }},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();
    const std::string ref = "f-" + std::to_string(++n);
    OrderInFlight other(state->place_lock);
    auto pending = call_async("po_place", place_args({{"orderRef", ref}}));
    ASSERT_TRUE(admitted(ref));
    {
      testing::FileFault fault(ssid_record_path(profile.vault(), AccountKind::demo, "bot1"), c.fault);
      EXPECT_EQ(c.write().body(), "Input/output error");
    }
    other.end();
    const Outcome o = pending.get();
    const json r = json::parse(o.body(), nullptr, false);
    EXPECT_TRUE(r.is_object() && r["success"] == true) << o.body();
    ASSERT_EQ(engine.requests().size(), n);
    EXPECT_TRUE(engine.requests().back()["ssid"] == kDemoSsid);
  }
}

// A pass of the warm loop that cannot read the held account's session id,
// or that fails outright, is skipped; the loop lives on and warms again once
// the id reads.
TEST_F(PoCommandTest, TheWarmLoopLivesThroughPassesThatFail) {
  using testing::Unreadable;
  const auto slot = ssid_record_path(profile.vault(), AccountKind::demo, "bot1");
  std::atomic<bool> throwing{false};
  state->saved_ssid = [&](AccountKind kind) -> SsidLookup {
    if (throwing) throw std::runtime_error("the vault failed");
    return load_bot_ssid(ssid_folder().path, kind);
  };
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>()> fail;
  } cases[] = {
      {"an I/O error", [&] { return testing::make_unreadable(slot, Unreadable::read_error); }},
      {"a folder in the slot's place", [&] { return testing::make_unreadable(slot, Unreadable::folder); }},
      {"a lookup that throws",
       [&] {
         throwing = true;
         return std::shared_ptr<void>(nullptr, [&](void*) { throwing = false; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();
    std::thread loop;
    {
      auto failing = c.fail();
      const std::size_t before = engine.requests().size();
      state->hold_active = true;
      state->warm_thread_running = true;
      loop = std::thread([&] { run_warm_loop(state, app.handle, 20ms); });
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(engine.requests().size(), before) << "nothing to warm while it fails";
      EXPECT_TRUE(state->warm_thread_running);
    }
    const std::size_t before = engine.requests().size();
    EXPECT_TRUE(wait_for([&] { return engine.requests().size() > before; })) << "it warms again";
    state->hold_active = false;
    loop.join();
    EXPECT_FALSE(state->warm_thread_running);
  }
}

// What fails while a place holds the place lock is answered, and the lock is
// let go as ever: the next place goes out.
TEST_F(PoCommandTest, WhatFailsWhileAPlaceHoldsThePlaceLockLeavesItWhole) {
  engine.delay = [](const json& r) { return r["currency"] == "SLOW" ? 1000ms : 0ms; };
  std::atomic<int> lookups{0};
  const struct {
    const char* what;
    std::function<void()> fail;
    json args;
    std::function<void(const Outcome&)> answer;
  } cases[] = {
      {"its session id lookup throws at its turn",
       [&] {
         lookups = 0;
         state->saved_ssid = [&](AccountKind) -> SsidLookup {
           if (lookups++ == 1) throw std::runtime_error("the vault failed");
           return {kDemoSsid, {}};
         };
       },
       place_args(),
       [](const Outcome& o) { EXPECT_EQ(o.body(), "background task failed: the vault failed") << "nothing left"; }},
      {"what follows an unanswered order throws",
       [&] {
         state->place_wait = 300ms;
         state->after_unanswered_wait = [] { throw std::runtime_error("the trading state failed"); };
       },
       place_args({{"currency", "SLOW"}}),
       [](const Outcome& o) {
         const json r = json::parse(o.body(), nullptr, false);
         ASSERT_TRUE(r.is_object()) << o.body();
         EXPECT_EQ(r["error"], "background task failed: the trading state failed");
         EXPECT_EQ(r["mayBeOpen"], true) << "its frame had left";
       }},
  };
  save_demo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.fail();
    c.answer(call("po_place", c.args));
    state->saved_ssid = nullptr;
    state->after_unanswered_wait = nullptr;
    state->place_wait = 5s;
    const Outcome next = call("po_place", place_args());
    const json r = json::parse(next.body(), nullptr, false);
    EXPECT_TRUE(r.is_object() && r["success"] == true) << next.body();
  }
}

// An engine task that fails answers its place at once, not when the place's
// wait runs out; whether its order may be open follows whether its frame had
// left.
TEST_F(PoCommandTest, AnEngineTaskThatFailsAnswersItsPlaceAtOnce) {
  save_demo();
  state->place_wait = 3s;
  // No captures: the task may outlive this test's handler.
  state->engine_handler = [](json request, std::shared_ptr<EngineCore>, MessageSink,
                             std::shared_ptr<SendWindow> window) -> Task<json> {
    if (request["currency"] == "LEFT") window->claim_send();
    throw std::runtime_error("boom");
    co_return json();
  };
  const struct {
    const char* currency;
    const char* error;
    bool may_be_open;
  } cases[] = {
      {"EURUSD_otc", "the order engine failed: boom", false},
      {"LEFT", "worker timeout (not retried \u2014 check PO opened)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currency);
    const auto start = Clock::now();
    const Outcome o = call("po_place", place_args({{"currency", c.currency}}));
    EXPECT_LT(Clock::now() - start, 1s) << "answered when the task failed";
    const json r = json::parse(o.body(), nullptr, false);
    ASSERT_TRUE(r.is_object()) << o.body();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(r["mayBeOpen"], c.may_be_open);
  }
  state->engine_handler = engine.handler();
  const json next = json::parse(call("po_place", place_args()).body());
  EXPECT_EQ(next["success"], true);
}

// A withdrawal of a name that no place has entered with holds for the first
// place of that name and is spent on it; the session's end or a change of
// the session id forgets it, so a later place of that name is another order.
TEST_F(PoCommandTest, AWithdrawalAheadOfItsPlaceIsSpentOnceAndEndsWithItsSession) {
  const std::string off = "order not sent: its bot was switched off before it left";
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    std::vector<bool> sent;  // the places of that name that follow
  } cases[] = {
      {"its place comes", [] {}, {false, true}},
      {"the session ends first", [&] { EXPECT_EQ(call("po_session_end", json::object()).body(), "true"); }, {true}},
      {"its session id changes first", [&] { save_demo(kOtherDemoSsid); }, {true}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo();
    const std::string ref = "w-" + std::to_string(++n);
    EXPECT_EQ(call("po_place_withdraw", {{"orderRef", ref}}).body(), "true");
    c.meanwhile();
    for (bool sent : c.sent) {
      const Outcome o = call("po_place", place_args({{"orderRef", ref}}));
      if (sent) EXPECT_EQ(json::parse(o.body())["success"], true) << o.body();
      else EXPECT_EQ(o.body(), not_sent_body(off, ref));
    }
  }
}

// A name withdrawn ahead of its place is never given to a place that named
// none; the withdrawal stays for the place of that name.
TEST_F(PoCommandTest, AGeneratedNameIsNeverOneWithdrawnAheadOfItsPlace) {
  save_demo();
  EXPECT_EQ(call("po_place_withdraw", {{"orderRef", "order-1"}}).body(), "true");
  const json r = json::parse(call("po_place", place_args()).body());
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["orderRef"], "order-2");
  EXPECT_EQ(call("po_place", place_args({{"orderRef", "order-1"}})).body(),
            not_sent_body("order not sent: its bot was switched off before it left", "order-1"));
}

// A withdrawal is refused for a name that no place can have, as po_place
// refuses it, and nothing of it is kept.
TEST_F(PoCommandTest, AWithdrawalOfANameNoPlaceCanHaveIsRefused) {
  for (const std::string& name : {std::string(), std::string("a b"), std::string(65, 'r'), std::string(1 << 20, 'r')}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(call("po_place_withdraw", {{"orderRef", name}}).body(),
              "orderRef must be 1 to 64 letters, digits or . _ : -");
    auto g = state->places_lock.lock();
    EXPECT_FALSE(state->withdrawn_refs.contains(name));
  }
}

TEST_F(PoCommandTest, ProbeAndHistoryRefusals) {
  EXPECT_EQ(call("po_native_probe", {{"seconds", 3}, {"tradeAsset", "X"}}).body(), "dev builds only");
  EXPECT_FALSE(call("po_native_probe", {{"seconds", -3}}).body() == "dev builds only") << "argument errors first";
  EXPECT_EQ(call("po_closed_deals", {{"account", "paper"}}).body(), "Account must be demo or real");
  EXPECT_EQ(call("po_closed_deals", {{"account", " Real "}}).body(),
            "No real SSID saved. Connect Pocket Option under Live desk first.");
  EXPECT_EQ(call("treasury_server_start", {{"account", "demo"}, {"idToken", "t"}, {"run", json::array()}}).body(),
            "No demo SSID saved. Link Pocket Option first.")
      << "the session id is looked for before the run";
  save_demo();
  EXPECT_EQ(call("treasury_server_start", {{"account", "demo"}, {"idToken", "t"}, {"run", "go"}}).body(), "bad run");
}

}  // namespace
}  // namespace sarnavel
