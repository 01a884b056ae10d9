// The order path end to end against the fake broker: po_place through the
// front door and the engine to the broker's frames, the answer, the deal
// watch and the events the pages get.
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "fake_app.hpp"
#include "fake_broker.hpp"
#include "po_balance.hpp"
#include "po_frames.hpp"
#include "po_history.hpp"
#include "po_logic.hpp"
#include "po_observed.hpp"
#include "po_trade.hpp"
#include "ssid_vault.hpp"
#include "vault_test_env.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAppHandle;
using testing::FakeBroker;
using testing::page_call;

const std::string kDemoSsid = R"(42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}])";
const std::string kAuthFrame = R"(42["auth",{"isDemo":1,"platform":2,"session":"s3ss10n","uid":77}])";
const std::string kOtherDemoSsid = R"(42["auth",{"session":"0th3r5e5","isDemo":1,"uid":77,"platform":2}])";
const std::string kOtherAuthFrame = R"(42["auth",{"isDemo":1,"platform":2,"session":"0th3r5e5","uid":77}])";
const std::string kWorkerTimeoutText = "worker timeout (not retried \u2014 check PO opened)";
const std::string kConnectionClosedText = "websocket connection closed (not retried \u2014 check PO opened)";

json accept_order(json id = "$payload.requestId") {
  return json::array({{{"emit", "successopenOrder"},
                       {"data", {{"id", id}, {"requestId", "$payload.requestId"}, {"currency", "USD"}, {"payout", 88}}}}});
}

class PoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SARNAVEL_TEST_BUILD
    GTEST_SKIP() << "the test CA is trusted only by the test build";
#endif
    ASSERT_TRUE(broker.running()) << "the fake broker did not start";
    app.app->states().put(state);
    attach_app_handle(*state, app.handle);
    set_ssid_change_hook(withdraw_places_after_vault_change);
    save_demo(kDemoSsid);
  }
  void TearDown() override {
    state->hold_active = false;
    broker_open->store(false);
    set_ssid_change_hook(nullptr);
  }

  void save_demo(const std::string& ssid) {
    Call save = page_call("ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", ssid}}, app.handle);
    ASSERT_TRUE(cmd_ssid_save(save).success());
  }
  Outcome command(const std::string& name, json args) {
    Call c = page_call(name, std::move(args), app.handle);
    return run_handler(*find_command(name), c);
  }
  std::future<Outcome> place_async(json changes) {
    return std::async(std::launch::async, [this, changes] { return place(changes); });
  }
  static json answer_of(std::future<Outcome>& pending) {
    Outcome o = pending.get();
    EXPECT_TRUE(o.success()) << o.body();
    return o.success() ? json::parse(o.body()) : json();
  }
  // The place of that reference is past the rate limit, so on its way to
  // the place lock or holding it.
  bool admitted(const std::string& order_ref) {
    return wait_for(
        [&] {
          auto g = state->places_lock.lock();
          return state->used_order_refs.contains(order_ref);
        },
        3s);
  }
  // Waits for the broker to have the n-th order frame of the test (0 = first).
  bool order_arrived(std::size_t nth) {
    std::size_t seen = 0;
    return !broker
                .wait_line(
                    [&](const json& l) {
                      return l.value("type", "") == "frame" && l.value("text", "").rfind("42[\"openOrder\",", 0) == 0 &&
                             seen++ == nth;
                    },
                    5s)
                .is_null();
  }

  static json place_args(json changes = json::object()) {
    json a = {{"botId", "bot1"}, {"account", "demo"}, {"currency", "EURUSD_otc"}, {"side", "BUY"},
              {"amount", 5},     {"duration", 60},    {"attempt", 1}};
    a.update(changes);
    return a;
  }
  Outcome place(json changes = json::object()) {
    Call c = page_call("po_place", place_args(std::move(changes)), app.handle);
    return run_handler(*find_command("po_place"), c);
  }
  json placed(json changes = json::object()) {
    Outcome o = place(std::move(changes));
    EXPECT_TRUE(o.success()) << o.body();
    return o.success() ? json::parse(o.body()) : json();
  }
  void on(const std::string& event, json actions) {
    broker.command({{"cmd", "on"}, {"server", 0}, {"event", event}, {"actions", std::move(actions)}});
  }
  // What the client sent on a connection, keep-alives and pongs aside.
  std::vector<std::string> sent(int conn) {
    std::vector<std::string> out;
    for (auto& t : broker.texts(0, conn))
      if (t != "42[\"ps\"]" && t != "3") out.push_back(t);
    return out;
  }
  // The orders a connection sent; waits a little for `at_least` of them,
  // since the fake reports frames on its own time.
  std::vector<json> orders(int conn, std::size_t at_least = 0) {
    std::vector<json> out;
    const auto end = Clock::now() + 3s;
    do {
      out.clear();
      for (auto& t : broker.texts(0, conn))
        if (t.rfind("42[\"openOrder\",", 0) == 0) out.push_back(json::parse(t.substr(2))[1]);
      if (out.size() >= at_least) break;
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return out;
  }
  std::size_t all_orders() {
    std::size_t n = 0;
    for (auto& c : broker.connections(0)) n += orders(c["conn"].get<int>()).size();
    return n;
  }
  std::vector<testing::FakeApp::Event> events_named(const std::string& name) {
    std::vector<testing::FakeApp::Event> out;
    for (auto& e : app.app->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  bool wait_for(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (test()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return test();
  }
  // The moment (seen from here) the n-th closed-deal request arrived.
  std::optional<Clock::time_point> closed_deals_request(int conn, std::size_t nth, std::chrono::milliseconds limit) {
    std::size_t seen = 0;
    json l = broker.wait_line(
        [&](const json& x) {
          return x.value("type", "") == "frame" && x.value("conn", -1) == conn &&
                 x.value("text", "") == "42[\"updateClosedDeals\"]" && seen++ == nth;
        },
        limit);
    if (l.is_null()) return std::nullopt;
    return Clock::now();
  }
  // What the broker saw, keep-alives aside, the session id left out and long
  // frames cut short, for a failure message.
  std::string broker_report() {
    std::string out;
    for (auto& l : broker.lines()) {
      const std::string text = l.value("text", "");
      if (l.value("type", "") == "frame" && (text == "42[\"ps\"]" || text == "3")) continue;
      json brief = l;
      brief.erase("headers");
      if (text.rfind("42[\"auth\"", 0) == 0) brief["text"] = "42[\"auth\",...]";
      else if (text.size() > 200)
        brief["text"] = text.substr(0, 200) + "... (" + std::to_string(text.size()) + " bytes)";
      out += brief.dump() + "\n";
    }
    return out;
  }
  std::filesystem::path observed_file() const { return profile.root() / "roaming" / "com.kestrova.app" / "observed_payouts.json"; }

  // The ways a place is withdrawn while its order is at the broker, and what
  // it answers then.
  struct Withdrawal {
    const char* what;
    std::function<void(const std::string& order_ref)> withdraw;
    const char* text;
  };
  std::vector<Withdrawal> withdrawals() {
    return {
        {"the session ends",
         [this](const std::string&) { EXPECT_EQ(command("po_session_end", json::object()).body(), "true"); },
         "order not sent: the session ended before it left"},
        {"its bot is switched off",
         [this](const std::string& ref) {
           EXPECT_EQ(command("po_place_withdraw", {{"orderRef", ref}}).body(), "false") << "its frame has left";
         },
         "order not sent: its bot was switched off before it left"},
        {"its session id is cleared",
         [this](const std::string&) {
           EXPECT_TRUE(command("ssid_clear", {{"botId", "bot1"}, {"account", "demo"}}).success());
         },
         "order not sent: the session id was cleared before it left"},
        {"its session id is replaced", [this](const std::string&) { save_demo(kOtherDemoSsid); },
         "order not sent: the session id changed before it left"},
    };
  }

  testing::TempProfile profile;
  FakeBroker broker;
  // The core finds this test's broker while the test runs and no server
  // after it: what the core still runs then (a deal watch polls once more a
  // minute after its order) must not log in at a later test's broker.
  std::shared_ptr<std::atomic<bool>> broker_open = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<EngineCore> core = std::make_shared<EngineCore>(
      [open = broker_open, servers = broker.running() ? broker.servers() : BrokerServers{}] {
        return open->load() ? servers : BrokerServers{};
      });
  std::shared_ptr<PoTradeState> state = std::make_shared<PoTradeState>(core);
  FakeAppHandle app;
};

TEST_F(PoEngineTest, HappyPathBytes) {
  on("openOrder", accept_order("deal-1"));
  const std::uint64_t before = unix_ms_now();
  Outcome first = place({{"minPayout", 85}});
  const std::uint64_t after = unix_ms_now();
  ASSERT_TRUE(first.success()) << first.body();
  EXPECT_TRUE(std::regex_match(
      first.body(),
      std::regex(R"re(\{"success":true,"dealId":"deal-1","error":null,"amount":5\.0,"side":"BUY","currency":"EURUSD_otc","latencyMs":\d+,"via":"worker","durationSec":60,"mayBeOpen":true,"orderRef":"order-\d+"\})re")))
      << first.body();

  const int conn = broker.conn_of(0);
  orders(conn, 1);
  auto frames = sent(conn);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], "40");
  EXPECT_EQ(frames[1], kAuthFrame);
  EXPECT_EQ(frames[2], R"(42["changeSymbol",{"asset":"EURUSD_otc","period":60}])");
  std::smatch m;
  const std::regex order(
      R"re(42\["openOrder",\{"action":"call","amount":5\.0,"asset":"EURUSD_otc","isDemo":1,"optionType":100,"requestId":(\d+),"time":60\}\])re");
  ASSERT_TRUE(std::regex_match(frames[3], m, order)) << frames[3];
  const std::uint64_t request_id = std::stoull(m[1]);
  EXPECT_GE(request_id / 100, before % 1'000'000'000) << "the low nine digits of the time in milliseconds";
  EXPECT_LE(request_id / 100, after % 1'000'000'000);

  // Same asset, same connection: no second changeSymbol. A number as the
  // broker's deal id is its decimal text.
  on("openOrder", accept_order());
  json second = placed({{"side", "sell"}});
  ASSERT_TRUE(second["dealId"].is_string());
  EXPECT_EQ(orders(conn, 2).back()["action"], "put");
  EXPECT_EQ(second["dealId"], std::to_string(orders(conn, 2).back()["requestId"].get<std::uint64_t>()));
  json third = placed({{"currency", "AUDCAD"}, {"minPayout", 80}});
  EXPECT_TRUE(third["success"].get<bool>()) << third.dump();
  orders(conn, 3);
  frames = sent(conn);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), R"(42["changeSymbol",{"asset":"EURUSD_otc","period":60}])"), 1);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), R"(42["changeSymbol",{"asset":"AUDCAD","period":60}])"), 1);
  EXPECT_EQ(broker.connection_count(0, 1), 1u) << "one warm connection for every order";

  // The payout each order really got is remembered, with the file rewritten.
  ASSERT_TRUE(wait_for(
      [&] {
        auto map = read_observed_payouts(testing::read_file(observed_file()));
        return map && map->count("EURUSD_OTC@60") && map->at("EURUSD_OTC@60").n == 2 && map->count("AUDCAD_OTC@60");
      },
      3s))
      << testing::read_file(observed_file());
  auto map = *read_observed_payouts(testing::read_file(observed_file()));
  EXPECT_EQ(map.at("EURUSD_OTC@60").pct, 88);
  EXPECT_EQ(map.at("EURUSD_OTC@60").source, "open");

  auto g = state->state_lock.lock();
  EXPECT_EQ(state->deals.size(), 3u) << "every placed deal is tracked";
}

TEST_F(PoEngineTest, SettlementPollsAtTwoAndFifteenSecondsAfterTheClose) {
  on("openOrder", accept_order("deal-7"));
  json r = placed({{"duration", 5}, {"minPayout", 0}});
  const auto placed_at = Clock::now();
  ASSERT_EQ(r["dealId"], "deal-7");
  const int conn = broker.conn_of(0);

  auto first = closed_deals_request(conn, 0, 10s);
  ASSERT_TRUE(first);
  EXPECT_GT(*first - placed_at, 6500ms) << "settle + 2 s";
  EXPECT_LT(*first - placed_at, 8500ms);
  on("updateClosedDeals",
     json::array({{{"emit", "updateClosedDeals"},
                   {"data", json::array({{{"id", "deal-7"}, {"asset", "EURUSD_otc"}, {"amount", 5}, {"profit", 4.6},
                                          {"openTimestamp", 100}, {"closeTimestamp", 105}}})}}}));
  auto second = closed_deals_request(conn, 1, 16s);
  ASSERT_TRUE(second);
  EXPECT_GT(*second - placed_at, 19500ms) << "settle + 15 s";
  EXPECT_LT(*second - placed_at, 21500ms);

  ASSERT_TRUE(wait_for([&] { return !events_named("po-deal-settled").empty(); }, 3s));
  std::this_thread::sleep_for(300ms);
  auto settled = events_named("po-deal-settled");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].payload.dump(),
            R"({"botId":"bot1","dealId":"deal-7","outcome":"win","profit":4.6,"attempt":1,"amount":5.0,"orderRef":)" +
                r["orderRef"].dump() + "}");
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->deals.empty());
}

TEST_F(PoEngineTest, LimitsAndRefusalsSendNoFrame) {
  on("openOrder", accept_order());
  const struct {
    json changes;
    std::optional<std::string> failure;
  } cases[] = {
      {{{"amount", 1000}}, std::nullopt},
      {{{"amount", 1000.01}}, "Stake 1000.01 is above the 1000 safety cap; not placed."},
      {{{"side", "CALL"}}, "side must be BUY or SELL"},
      {{{"amount", 0}}, "amount must be > 0"},
      {{{"account", "paper"}}, "Account must be demo or real"},
      {{{"account", "real"}}, "No real SSID saved \u2014 connect in header"},
  };
  for (const auto& c : cases) {
    const std::size_t before = all_orders();
    Outcome o = place(c.changes);
    if (c.failure) {
      EXPECT_FALSE(o.success()) << c.changes.dump();
      EXPECT_EQ(o.body(), *c.failure);
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(all_orders(), before) << c.changes.dump();
    } else {
      ASSERT_TRUE(o.success()) << o.body();
      EXPECT_TRUE(json::parse(o.body())["success"].get<bool>()) << o.body();
      EXPECT_TRUE(wait_for([&] { return all_orders() == before + 1; }, 3s));
    }
  }
  // Places the gate refuses still count against the limit.
  for (int i = 0; i < 19; ++i) {
    json r = placed({{"currency", "AUDCAD"}, {"minPayout", 90}});
    EXPECT_EQ(r["error"], "payout 85% < 90%") << i;
  }
  EXPECT_EQ(place().body(), "More than 20 trades in a minute; paused as a safety stop.");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(all_orders(), 1u) << "only the 1000 order reached the broker";
}

TEST_F(PoEngineTest, SlowBrokerGivesTheTimeOutThenTheLatePlacementThenTheSettlement) {
  on("openOrder", json::array({{{"delayMs", 16500}}, accept_order("late-1")[0]}));
  const auto start = Clock::now();
  json r = placed({{"duration", 5}, {"minPayout", 0}});
  const auto answered = Clock::now() - start;
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], kWorkerTimeoutText) << "the page must not place it again";
  EXPECT_GT(answered, 14500ms);
  EXPECT_LT(answered, 17000ms);
  EXPECT_TRUE(events_named("po-late-placed").empty());

  EXPECT_EQ(r["mayBeOpen"], true);
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 4s));
  auto late = events_named("po-late-placed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].payload.dump(),
            R"({"amount":5.0,"attempt":1,"botId":"bot1","dealId":"late-1","orderRef":)" + r["orderRef"].dump() + "}");

  on("updateClosedDeals", json::array({{{"emit", "updateClosedDeals"},
                                        {"data", {{"deals", json::array({{{"id", "late-1"}, {"profit", -5}}})}}}}}));
  ASSERT_TRUE(wait_for([&] { return !events_named("po-deal-settled").empty(); }, 10s));
  EXPECT_EQ(events_named("po-deal-settled")[0].payload.dump(),
            R"({"botId":"bot1","dealId":"late-1","outcome":"loss","profit":-5.0,"attempt":1,"amount":5.0,"orderRef":)" +
                r["orderRef"].dump() + "}");
  EXPECT_EQ(all_orders(), 1u);
}

TEST_F(PoEngineTest, AnswerAfterTheCallersTimeOutIsALatePlacement) {
  on("openOrder", json::array({{{"delayMs", 1500}}, accept_order("late-2")[0]}));
  PlaceArgs args;
  args.currency = "EURUSD_otc";
  args.side = "BUY";
  args.amount = 5;
  args.min_payout = 0;
  // Connect first, so that the order goes out well inside the time-out.
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  auto r = engine_request(state, build_trade_request(args, kDemoSsid), 800, LatePlaceContext{"bot2", 2, 5});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["error"], "worker timeout");
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  EXPECT_EQ(events_named("po-late-placed")[0].payload["dealId"], "late-2");
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->deals.count("late-2"));
  EXPECT_TRUE(state->late.empty());
}

// The engine's answer lands after the caller's wait ended but before the
// request was taken off the waiting list: it is a late placement, not lost.
TEST_F(PoEngineTest, AnswerBetweenTheTimeOutAndItsRemovalIsALatePlacement) {
  state->engine_handler = [](json, std::shared_ptr<EngineCore>, MessageSink, std::shared_ptr<SendWindow>) -> Task<json> {
    asio::steady_timer later(co_await asio::this_coro::executor, 2s);
    co_await later.async_wait(asio::use_awaitable);
    co_return json{{"success", false}};
  };
  state->after_unanswered_wait = [this] {
    std::uint64_t id = 0;
    {
      auto g = state->state_lock.lock();
      id = state->next_id;
    }
    deliver_engine_message(*state, {{"id", id}, {"success", true}, {"deal_id", "gap-1"}, {"amount", 7.5}});
  };
  PlaceArgs args;
  args.currency = "EURUSD_otc";
  args.side = "BUY";
  args.amount = 5;
  auto r = engine_request(state, build_trade_request(args, kDemoSsid), 200, LatePlaceContext{"bot3", 4, 5});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["error"], "worker timeout");
  auto late = events_named("po-late-placed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].payload, json::parse(R"({"amount":5.0,"attempt":4,"botId":"bot3","dealId":"gap-1"})"));
  auto g = state->state_lock.lock();
  ASSERT_TRUE(state->deals.count("gap-1"));
  EXPECT_EQ(state->deals.at("gap-1").amount, 7.5) << "the stake the answer names";
  EXPECT_TRUE(state->pending.empty());
  EXPECT_TRUE(state->late.empty());
}

// The caller gives up while the engine still waits for the broker's login:
// the order never leaves, and the caller is told so, not asked to look for
// an order that does not exist.
TEST_F(PoEngineTest, AnOrderThatNeverLeftSaysSo) {
  broker.on_auth(0, json::array({{{"delayMs", 2000}},
                                 {{"emit", "successauth"}, {"data", {{"id", "fake"}}}},
                                 {{"emit", "updateAssets"},
                                  {"data", json::array({json::array({5, "EURUSD_otc", "EUR/USD OTC", "currency", 2, 92})})}},
                                 {{"emit", "successupdateBalance"}, {"data", {{"balance", 1234.5}}}}}));
  on("openOrder", accept_order());
  PlaceArgs args;
  args.currency = "EURUSD_otc";
  args.side = "BUY";
  args.amount = 5;
  args.min_payout = 0;
  auto r = engine_request(state, build_trade_request(args, kDemoSsid), 500, LatePlaceContext{"bot1", 1, 5});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (json{{"success", false}, {"error", "order not sent: the request had already timed out"}}));
  {
    auto g = state->state_lock.lock();
    EXPECT_TRUE(state->late.empty()) << "nothing can be placed late";
    EXPECT_TRUE(state->pending.empty());
  }
  // The page sees the engine's text as an ordinary failure.
  EXPECT_EQ(write_place_result(place_result_of(r.value()))["error"], "order not sent: the request had already timed out");

  std::this_thread::sleep_for(2500ms);  // the login completes; the engine stands down
  EXPECT_EQ(all_orders(), 0u) << "a signal that has long expired is not placed";
  EXPECT_TRUE(events_named("po-late-placed").empty());
}

// The order frame left and the broker never answers: the caller hears the
// pending answer the page does not retry, and the order is still listened for.
TEST_F(PoEngineTest, AnOrderThatLeftIsPendingWhenTheWaitRunsOut) {
  PlaceArgs args;
  args.currency = "EURUSD_otc";
  args.side = "BUY";
  args.amount = 5;
  args.min_payout = 0;
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  auto r = engine_request(state, build_trade_request(args, kDemoSsid), 800, LatePlaceContext{"bot2", 1, 5});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (json{{"success", false}, {"pending", true}, {"error", "worker timeout"}}));
  EXPECT_EQ(write_place_result(place_result_of(r.value()))["error"], kWorkerTimeoutText);
  EXPECT_EQ(orders(broker.conn_of(0), 1).size(), 1u);
  auto g = state->state_lock.lock();
  EXPECT_EQ(state->late.size(), 1u) << "a late acceptance would still be reported";
}

TEST_F(PoEngineTest, PayoutGateAndCoverStake) {
  on("openOrder", accept_order());
  json refused = placed({{"currency", "AUDCAD"}, {"minPayout", 90}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error"], "payout 85% < 90%");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(all_orders(), 0u);

  json covered = placed({{"currency", "AUDCAD"}, {"minPayout", 90}, {"coverLoss", 10}, {"coverBase", 5}});
  const double need = std::ceil(((5 * 0.85 + 10) / 0.85) * 100) / 100;
  ASSERT_EQ(covered["success"], true) << covered.dump();
  EXPECT_EQ(covered["amount"], need);
  const int conn = broker.conn_of(0);
  ASSERT_EQ(orders(conn, 1).size(), 1u);
  EXPECT_EQ(compact_json(orders(conn)[0]["amount"]), compact_json(json(need)));
  auto g = state->state_lock.lock();
  EXPECT_EQ(state->deals.at(covered["dealId"].get<std::string>()).amount, need)
      << "the settlement reports the stake actually placed";
}

TEST_F(PoEngineTest, ExpiryFallbackAndLongDurations) {
  on("openOrder", json::array({{{"emit", "failopenOrder"},
                                {"data", {{"requestId", "$payload.requestId"}, {"error", "IncorrectExpTime"}}}}}));
  json r = placed({{"duration", 45}, {"minPayout", 0}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "IncorrectExpTime");
  const int conn = broker.conn_of(0);
  std::vector<int> times;
  for (auto& o : orders(conn, 5)) times.push_back(o["time"].get<int>());
  EXPECT_EQ(times, (std::vector<int>{45, 30, 20, 15, 5}));

  on("openOrder", accept_order());
  r = placed({{"duration", 240}, {"minPayout", 0}});
  EXPECT_EQ(r["success"], true);
  ASSERT_EQ(orders(conn, 6).size(), 6u);
  EXPECT_EQ(orders(conn).back()["time"], 180) << "the nearest broker expiry first";
}

TEST_F(PoEngineTest, ReconnectsOnceWhenTheSocketCloses) {
  // The connection dies while the order still waits in the queue (the broker
  // stopped reading, so an earlier large frame holds the writer): nothing
  // left, so one new connection carries the order.
  on("openOrder", accept_order());
  ASSERT_EQ(placed({{"minPayout", 0}})["success"], true);
  const int first = broker.conn_of(0);
  broker.act(0, json::array({{{"pauseReading", true}}}), first);
  auto session = block_on(core->session_cache.get_or_connect(kDemoSsid));
  ASSERT_TRUE(session.ok());
  ASSERT_TRUE(session.value()->client.outgoing.send(OutgoingFrame::text_frame(std::string(32u << 20, 'x'))));
  auto pending = std::async(std::launch::async, [&] { return placed({{"minPayout", 0}}); });
  std::this_thread::sleep_for(500ms);  // the order is queued behind the large frame by now
  broker.act(0, json::array({{{"terminate", true}}}), first);
  json r = pending.get();
  EXPECT_EQ(r["success"], true) << r.dump();
  ASSERT_EQ(broker.connection_count(0, 2), 2u);
  const int second = broker.conn_of(0, 1);
  EXPECT_EQ(orders(first).size(), 1u) << "the queued order never reached the dead connection";
  EXPECT_EQ(orders(second, 1).size(), 1u);
  auto frames = sent(second);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), R"(42["changeSymbol",{"asset":"EURUSD_otc","period":60}])"), 1)
      << "a new connection selects the asset again";
}

TEST_F(PoEngineTest, AnOrderThatLeftIsNotSentAgainAfterAClose) {
  // The broker closes the socket once it has the order: it may have opened
  // it, so the answer is the pending one the page does not retry, and no
  // second order goes out on a new connection.
  on("openOrder", json::array({{{"close", true}}}));
  json r = placed({{"minPayout", 0}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], kConnectionClosedText) << "said as it happened, not as a slow broker";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(all_orders(), 1u);
  EXPECT_EQ(broker.connections(0).size(), 1u);
}

// The broker refuses without naming the order, then accepts it after all:
// the refusal says the engine still listens (the page does not send it
// again), and the deal it opened is reported, tracked and settled like any
// other.
TEST_F(PoEngineTest, AnAcceptanceAfterARefusalWithoutANumberIsFollowedAndSettled) {
  on("openOrder", json::array({{{"emit", "failopenOrder"}, {"data", {{"error", "Server busy"}}}},
                               {{"delayMs", 300}},
                               {{"emit", "successopenOrder"}, {"data", {{"id", "busy-1"}, {"requestId", "$payload.requestId"}}}},
                               {{"delayMs", 300}},
                               {{"emit", "successcloseOrder"},
                                {"data", {{"deals", json::array({{{"id", "busy-1"}, {"profit", -5}}})}}}}}));
  json r = placed({{"minPayout", 0}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "Server busy");
  EXPECT_EQ(r["lateWatch"], true);
  EXPECT_EQ(r["mayBeOpen"], true);
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  EXPECT_EQ(events_named("po-late-placed")[0].payload.dump(),
            R"({"amount":5.0,"attempt":1,"botId":"bot1","dealId":"busy-1","orderRef":)" + r["orderRef"].dump() + "}");
  ASSERT_TRUE(wait_for([&] { return !events_named("po-deal-settled").empty(); }, 3s));
  EXPECT_EQ(events_named("po-deal-settled")[0].payload.dump(),
            R"({"botId":"bot1","dealId":"busy-1","outcome":"loss","profit":-5.0,"attempt":1,"amount":5.0,"orderRef":)" +
                r["orderRef"].dump() + "}");
  EXPECT_EQ(all_orders(), 1u);
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->late.empty()) << "nothing more to listen for";
  EXPECT_TRUE(state->deals.empty());
}

// A deal watch that fails on the way ends as one that saw no close, so that
// whoever tracks the deal stops waiting for it: here the settlement itself
// cannot be taken.
TEST_F(PoEngineTest, ADealWatchThatFailsOnTheWayStillEnds) {
  on("openOrder", json::array({{{"emit", "successopenOrder"}, {"data", {{"id", "w-1"}, {"requestId", "$payload.requestId"}}}},
                               {{"delayMs", 300}},
                               {{"emit", "successcloseOrder"},
                                {"data", {{"deals", json::array({{{"id", "w-1"}, {"profit", 4}}})}}}}}));
  // Shared with the watch, which may outlive a test that failed.
  auto heard = std::make_shared<std::vector<json>>();
  auto mutex = std::make_shared<std::mutex>();
  MessageSink sink = [heard, mutex](const json& message) {
    std::lock_guard lock(*mutex);
    heard->push_back(message);
    if (heard->size() == 1) throw std::runtime_error("the settlement could not be taken");
  };
  const json request = {{"cmd", "trade"}, {"ssid", kDemoSsid}, {"currency", "EURUSD_otc"}, {"side", "BUY"},
                        {"amount", 5},      {"duration", 60},    {"min_payout", 0},           {"id", 1}};
  const json reply = block_on(handle_engine_command(request, core, sink));
  ASSERT_EQ(reply["deal_id"], "w-1") << reply.dump();
  const auto events = [&] {
    std::lock_guard lock(*mutex);
    std::vector<std::string> names;
    for (const json& m : *heard) names.push_back(m.value("event", ""));
    return names;
  };
  EXPECT_TRUE(wait_for([&] { return events().size() == 2; }, 3s));
  EXPECT_EQ(events(), (std::vector<std::string>{"deal_settled", "deal_watch_error"}));
}

// A refusal without a number, then an acceptance without a deal id: the
// order is open, so it is reported as placed (with no deal to follow).
TEST_F(PoEngineTest, ALateAcceptanceWithoutADealIdIsReportedAsPlaced) {
  on("openOrder", json::array({{{"emit", "failopenOrder"}, {"data", {{"error", "Server busy"}}}},
                               {{"delayMs", 300}},
                               {{"emit", "successopenOrder"}, {"data", {{"requestId", "$payload.requestId"}}}}}));
  json r = placed({{"minPayout", 0}});
  EXPECT_EQ(r["error"], "Server busy");
  EXPECT_EQ(r["lateWatch"], true);
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  EXPECT_EQ(events_named("po-late-placed")[0].payload.dump(),
            R"({"amount":5.0,"attempt":1,"botId":"bot1","dealId":null,"orderRef":)" + r["orderRef"].dump() + "}");
  EXPECT_EQ(all_orders(), 1u);
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->late.empty());
  EXPECT_TRUE(state->deals.empty()) << "no deal id, nothing to settle";
}

// An expiry refused without a number, then the connection dies: the refused
// order may be open on the broker, so no shorter expiry and nothing on a new
// connection goes out, and the page hears it may be open.
TEST_F(PoEngineTest, AClosedConnectionAfterARefusalWithoutANumberSendsNothingAgain) {
  on("openOrder", json::array({{{"emit", "failopenOrder"}, {"data", {{"error", "IncorrectExpTime"}}}}, {{"close", true}}}));
  json r = placed({{"minPayout", 0}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["mayBeOpen"], true) << r.dump();
  // Whatever the engine sends again it sends before it answers: a second
  // connection and its frames are in the broker's report once the first
  // connection's end is, and everything it saw before a command is done.
  ASSERT_TRUE(broker.wait_closed(0, broker.conn_of(0), 5s)) << broker_report();
  broker.sync();
  EXPECT_EQ(broker.connections(0).size(), 1u) << "no second connection\n" << broker_report();
  EXPECT_EQ(all_orders(), 1u) << "the first expiry only\n" << broker_report();
}

// An expiry refused without a number, and then that order accepted: the
// refusal may have been another order's, so no shorter expiry is tried (it
// would be a second order for the signal). The answer is the refusal that
// may still open, and the acceptance that follows is its late placement.
TEST_F(PoEngineTest, AnExpiryRefusalWithoutANumberTriesNoOtherExpiry) {
  on("openOrder",
     json::array({{{"when", {{"time", 60}}},
                   {"then", json::array({{{"emit", "failopenOrder"}, {"data", {{"error", "IncorrectExpTime"}}}},
                                         {{"delayMs", 300}},
                                         {{"emit", "successopenOrder"},
                                          {"data", {{"id", "first"}, {"requestId", "$payload.requestId"}}}}})},
                   {"else", accept_order("second")}}}));
  json r = placed({{"minPayout", 0}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "IncorrectExpTime");
  EXPECT_EQ(r["lateWatch"], true);
  EXPECT_EQ(r["mayBeOpen"], true) << "the page must not place the signal again";
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  auto late = events_named("po-late-placed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].payload["dealId"], "first");
  EXPECT_EQ(late[0].payload["orderRef"], r["orderRef"]);
  // A frame the engine sends now comes after any order it sent before.
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}, {"currency", "AUDCAD"}}, 10000).ok());
  ASSERT_TRUE(broker.wait_frame(0, broker.conn_of(0), R"(42["changeSymbol",{"asset":"AUDCAD","period":60}])", 5s));
  EXPECT_EQ(all_orders(), 1u) << "one order for the signal\n" << broker_report();
  auto g = state->state_lock.lock();
  EXPECT_EQ(state->deals.size(), 1u);
  EXPECT_TRUE(state->late.empty());
}

// The broker takes the order without a deal id after the caller's wait has
// ended but while the engine still waits for it: the order is open, so it is
// a late placement without a deal id, under the place's reference.
TEST_F(PoEngineTest, AnAcceptanceWithoutADealIdAfterTheCallersWaitIsALatePlacement) {
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  on("openOrder", json::array({{{"delayMs", 1500}}, {{"emit", "successopenOrder"}, {"data", {{"requestId", "$payload.requestId"}}}}}));
  state->place_wait = 800ms;
  json r = placed({{"minPayout", 0}, {"attempt", 2}});
  EXPECT_EQ(r["error"], kWorkerTimeoutText);
  EXPECT_EQ(r["mayBeOpen"], true);
  ASSERT_TRUE(r["orderRef"].is_string());
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  EXPECT_EQ(events_named("po-late-placed")[0].payload,
            (json{{"amount", 5.0}, {"attempt", 2}, {"botId", "bot1"}, {"dealId", nullptr}, {"orderRef", r["orderRef"]}}));
  EXPECT_EQ(all_orders(), 1u);
  auto g = state->state_lock.lock();
  EXPECT_TRUE(state->late.empty());
  EXPECT_TRUE(state->deals.empty()) << "no deal id, nothing to settle";
}

// Three bots' Entries a moment apart and a slow broker; the trader signs out
// while the first order is at the broker. The places queued behind it send
// nothing and say so at once; the one that left is answered, tracked and
// settled as ever, under the page's reference.
TEST_F(PoEngineTest, TheSessionEndWithdrawsTheQueuedPlacesAndLeavesTheOneThatLeft) {
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  on("openOrder", json::array({{{"delayMs", 1500}},
                               accept_order("sent-1")[0],
                               {{"delayMs", 300}},
                               {{"emit", "successcloseOrder"},
                                {"data", {{"deals", json::array({{{"id", "sent-1"}, {"profit", 4.4}}})}}}}}));
  auto first = place_async({{"orderRef", "bot1:e-1"}, {"minPayout", 0}});
  ASSERT_TRUE(order_arrived(0)) << broker_report();
  auto second = place_async({{"botId", "bot2"}, {"orderRef", "bot2:e-1"}, {"minPayout", 0}});
  auto third = place_async({{"botId", "bot3"}, {"orderRef", "bot3:e-1"}, {"minPayout", 0}});
  ASSERT_TRUE(admitted("bot2:e-1"));
  ASSERT_TRUE(admitted("bot3:e-1"));
  EXPECT_EQ(command("po_session_end", json::object()).body(), "true");
  for (auto [pending, ref] : {std::pair{&second, "bot2:e-1"}, std::pair{&third, "bot3:e-1"}}) {
    SCOPED_TRACE(ref);
    ASSERT_EQ(pending->wait_for(1s), std::future_status::ready) << "still waiting behind the first order";
    json r = answer_of(*pending);
    EXPECT_EQ(r["error"], "order not sent: the session ended before it left");
    EXPECT_EQ(r["mayBeOpen"], false);
    EXPECT_EQ(r["orderRef"], ref);
  }

  json r = answer_of(first);
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["dealId"], "sent-1");
  EXPECT_EQ(r["orderRef"], "bot1:e-1");
  ASSERT_TRUE(wait_for([&] { return !events_named("po-deal-settled").empty(); }, 3s));
  EXPECT_EQ(
      events_named("po-deal-settled")[0].payload.dump(),
      R"({"botId":"bot1","dealId":"sent-1","outcome":"win","profit":4.4,"attempt":1,"amount":5.0,"orderRef":"bot1:e-1"})");
  broker.sync();
  EXPECT_EQ(all_orders(), 1u) << "only the first order reached the broker\n" << broker_report();
}

// The session id is cleared or replaced while an order is at the broker:
// the place queued behind it sends nothing and says so at once, the order
// that left is answered as ever, and the next order logs in with the new
// session id.
TEST_F(PoEngineTest, AClearedOrReplacedSessionIdWithdrawsTheQueuedPlace) {
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  on("openOrder", json::array({{{"delayMs", 1500}}, accept_order()[0]}));
  const struct {
    const char* what;
    std::function<void()> change;
    const char* text;
  } cases[] = {
      {"cleared",
       [&] {
         EXPECT_TRUE(command("ssid_clear", {{"botId", "bot1"}, {"account", "demo"}}).success());
       },
       "order not sent: the session id was cleared before it left"},
      {"replaced", [&] { save_demo(kOtherDemoSsid); }, "order not sent: the session id changed before it left"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save_demo(kDemoSsid);
    const std::string ref = std::string("bot2:") + c.what;
    auto first = place_async({{"orderRef", std::string("bot1:") + c.what}, {"minPayout", 0}});
    ASSERT_TRUE(order_arrived(n++)) << broker_report();
    auto second = place_async({{"botId", "bot2"}, {"orderRef", ref}, {"minPayout", 0}});
    ASSERT_TRUE(admitted(ref));
    c.change();
    ASSERT_EQ(second.wait_for(1s), std::future_status::ready) << "still waiting behind the first order";
    json r = answer_of(second);
    EXPECT_EQ(r["error"], c.text);
    EXPECT_EQ(r["mayBeOpen"], false);
    EXPECT_EQ(r["orderRef"], ref);
    EXPECT_EQ(answer_of(first)["success"], true);
  }

  json next = placed({{"minPayout", 0}});
  EXPECT_EQ(next["success"], true) << next.dump();
  const int fresh = broker.conn_of(0, 1);
  ASSERT_GE(fresh, 0) << "no connection for the new session id\n" << broker_report();
  const auto frames = sent(fresh);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(frames[1] == kOtherAuthFrame) << "the next order's connection logs in with the new session id";
  broker.sync();
  EXPECT_EQ(all_orders(), 3u) << "the two first orders and the next one\n" << broker_report();
}

// A place withdrawn by its reference while queued behind a slow order sends
// nothing and says its bot was switched off; the slow order, whose frame
// has left, is not withdrawn and is followed to its late placement as ever.
TEST_F(PoEngineTest, WithdrawingAPlaceByItsReferenceStopsItOnlyBeforeItsFrameLeaves) {
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  on("openOrder", json::array({{{"delayMs", 1500}}, accept_order("w-1")[0]}));
  state->place_wait = 800ms;
  auto first = place_async({{"orderRef", "bot1:w"}, {"minPayout", 0}});
  ASSERT_TRUE(order_arrived(0)) << broker_report();
  auto second = place_async({{"botId", "bot2"}, {"orderRef", "bot2:w"}, {"minPayout", 0}});
  ASSERT_TRUE(admitted("bot2:w"));
  EXPECT_EQ(command("po_place_withdraw", {{"orderRef", "bot1:w"}}).body(), "false") << "its frame has left";
  EXPECT_EQ(command("po_place_withdraw", {{"orderRef", "bot2:w"}}).body(), "true");
  // No place of that reference has entered yet: one that comes sends nothing.
  EXPECT_EQ(command("po_place_withdraw", {{"orderRef", "bot3:w"}}).body(), "true");
  json r = answer_of(second);
  EXPECT_EQ(r["error"], "order not sent: its bot was switched off before it left");
  EXPECT_EQ(r["mayBeOpen"], false);
  EXPECT_EQ(command("po_place_withdraw", {{"orderRef", "bot2:w"}}).body(), "false") << "it has answered";

  r = answer_of(first);
  EXPECT_EQ(r["error"], kWorkerTimeoutText);
  EXPECT_EQ(r["mayBeOpen"], true);
  EXPECT_EQ(r["orderRef"], "bot1:w");
  ASSERT_TRUE(wait_for([&] { return !events_named("po-late-placed").empty(); }, 3s));
  EXPECT_EQ(events_named("po-late-placed")[0].payload,
            (json{{"amount", 5.0}, {"attempt", 1}, {"botId", "bot1"}, {"dealId", "w-1"}, {"orderRef", "bot1:w"}}));
  broker.sync();
  EXPECT_EQ(all_orders(), 1u) << broker_report();
}

// The broker holds an order and then refuses its expiry (it would take any
// other), and the place is withdrawn meanwhile: no order with the next
// expiry follows the refused one, and the place answers that nothing was
// placed, and why.
TEST_F(PoEngineTest, AWithdrawnPlaceTriesNoOtherExpiryAfterARefusal) {
  ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
  const json refuse_expiry = {{"emit", "failopenOrder"},
                              {"data", {{"requestId", "$payload.requestId"}, {"error", "IncorrectExpTime"}}}};
  on("openOrder", json::array({{{"when", {{"time", 60}}},
                                {"then", json::array({{{"delayMs", 1500}}, refuse_expiry})},
                                {"else", accept_order()}}}));
  std::size_t sent_so_far = 0;
  for (const auto& c : withdrawals()) {
    SCOPED_TRACE(c.what);
    save_demo(kDemoSsid);
    const std::string ref = "bot1:refused-" + std::to_string(sent_so_far);
    auto pending = place_async({{"orderRef", ref}, {"minPayout", 0}});
    ASSERT_TRUE(order_arrived(sent_so_far)) << broker_report();
    c.withdraw(ref);
    json r = answer_of(pending);
    EXPECT_EQ(r["error"], c.text) << r.dump();
    EXPECT_EQ(r["mayBeOpen"], false);
    EXPECT_EQ(r["orderRef"], ref);
    broker.sync();
    EXPECT_EQ(all_orders(), ++sent_so_far) << "only the refused order\n" << broker_report();
  }
  EXPECT_TRUE(events_named("po-late-placed").empty());
}

// The place is withdrawn while its order waits in the queue behind a large
// frame, and then the connection dies: the order never reached the broker,
// so nothing is open, and nothing is sent again: no new connection, and no
// login with the withdrawn session id.
TEST_F(PoEngineTest, AWithdrawnPlaceWhoseOrderNeverLeftTheQueueIsNotSentAgain) {
  on("openOrder", accept_order());
  std::size_t n = 0;
  for (const auto& c : withdrawals()) {
    SCOPED_TRACE(c.what);
    save_demo(kDemoSsid);
    ASSERT_TRUE(engine_request(state, {{"cmd", "warm"}, {"ssid", kDemoSsid}}, 10000).ok());
    const int conn = broker.conn_of(0, n++);
    ASSERT_GE(conn, 0) << broker_report();
    broker.act(0, json::array({{{"pauseReading", true}}}), conn);
    auto session = block_on(core->session_cache.get_or_connect(kDemoSsid));
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.value()->client.outgoing.send(OutgoingFrame::text_frame(std::string(32u << 20, 'x'))));
    const std::string ref = "bot1:queued-" + std::to_string(n);
    auto pending = place_async({{"orderRef", ref}, {"minPayout", 0}});
    std::this_thread::sleep_for(500ms);  // the order is queued behind the large frame by now
    c.withdraw(ref);
    broker.act(0, json::array({{{"terminate", true}}}), conn);
    json r = answer_of(pending);
    EXPECT_EQ(r["error"], c.text) << r.dump();
    EXPECT_EQ(r["mayBeOpen"], false);
    EXPECT_EQ(r["orderRef"], ref);
    ASSERT_TRUE(broker.wait_closed(0, conn, 5s)) << broker_report();
    broker.sync();
    EXPECT_EQ(broker.connections(0).size(), n) << "no connection for the withdrawn order\n" << broker_report();
  }
  EXPECT_EQ(all_orders(), 0u) << broker_report();
}

// A session id the broker refuses is not logged in again for a while, however
// many warm-ups, warm-loop passes or orders ask; a save of it is tried at once.
TEST_F(PoEngineTest, ARefusedLoginIsNotTriedAgainUntilThePauseEnds) {
  broker.scenario(0, "failauth");
  core->session_cache.set_refused_login_pause(2s);
  const std::size_t base = broker.connections(0).size();
  const auto warm = [&] {
    Call c = page_call("po_warm", json::object(), app.handle);
    return run_handler(*find_command("po_warm"), c);
  };

  // The fake reports each connection on its own time.
  const auto logins = [&](std::size_t n) {
    wait_for([&] { return broker.connections(0).size() >= base + n; }, 3s);
    std::this_thread::sleep_for(200ms);
    return broker.connections(0).size() - base;
  };

  const auto started = Clock::now();
  EXPECT_EQ(warm().body(), "false");
  const auto refused_at = Clock::now();  // the broker has refused by now
  for (int i = 0; i < 4; ++i) EXPECT_EQ(warm().body(), "false") << i;
  state->hold_active = true;
  state->warm_thread_running = true;
  std::thread loop([&] { run_warm_loop(state, app.handle, 50ms); });
  std::this_thread::sleep_for(400ms);
  state->hold_active = false;
  loop.join();
  EXPECT_EQ(placed({{"minPayout", 0}})["error"], "SSID expired or invalid (not authorized)");
  EXPECT_LT(Clock::now() - started, 1500ms) << "all of it within the pause";
  EXPECT_EQ(logins(1), 1u) << "one login for all of them";

  std::this_thread::sleep_until(refused_at + 2100ms);
  EXPECT_EQ(warm().body(), "false");
  EXPECT_EQ(logins(2), 2u) << "after the pause, one more";

  // The balance probe that follows a save.
  refresh_balance_after_save(app.handle, kDemoSsid, AccountKind::demo, std::nullopt);
  EXPECT_EQ(logins(3), 3u) << "a save is tried at once";
  broker.scenario(0, "accept");
  refresh_balance_after_save(app.handle, kDemoSsid, AccountKind::demo, std::nullopt);
  EXPECT_EQ(warm().body(), "true") << "the accepted login ends the pause";
  EXPECT_EQ(logins(4), 4u);
}

TEST_F(PoEngineTest, AssetNamesResolveAgainstTheLiveTable) {
  broker.scenario(0, "accept",
                  {{"assets", json::array({json::array({1, "#AAPL", "Apple", "stock", 2, 80}),
                                           json::array({2, "#AAPL_otc", "Apple OTC", "stock", 2, 90}),
                                           json::array({3, "#TSLA", "Tesla", "stock", 2, 70})})}});
  on("openOrder", accept_order());
  EXPECT_EQ(placed({{"currency", "Apple OTC"}, {"minPayout", 0}})["currency"], "#AAPL_otc");
  EXPECT_EQ(placed({{"currency", "tesla"}, {"minPayout", 0}})["currency"], "#TSLA");
  const int conn = broker.conn_of(0);
  EXPECT_EQ(orders(conn, 2).at(0)["asset"], "#AAPL_otc");
  EXPECT_EQ(orders(conn).at(1)["asset"], "#TSLA");
}

TEST_F(PoEngineTest, ClosedDealHistory) {
  on("updateClosedDeals",
     json::array({{{"emit", "updateClosedDeals"},
                   {"data", {{"deals", json::array({{{"id", 7}, {"closeTimestamp", 1700000100}, {"amount", 10}, {"profit", -10}},
                                                    {{"id", "b"}, {"closeTimestamp", 1700000000}, {"amount", 5}, {"result", "win"}}})}}}},
                  {{"delayMs", 800}},
                  {{"emit", "successcloseOrder"},
                   {"data", {{"id", 7}, {"closeTimestamp", 1700000100}, {"amount", 10}, {"profit", 9}}}}}));
  const auto start = Clock::now();
  auto r = block_on(fetch_closed_deals(kDemoSsid, AccountKind::demo, broker.servers()));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(),
            R"({"account":"demo","deals":[{"amount":5.0,"asset":"","closeMs":1700000000000,"id":"b","net":0.0,"outcome":"win"},)"
            R"({"amount":10.0,"asset":"","closeMs":1700000100000,"id":"7","net":9.0,"outcome":"win"}]})");
  EXPECT_GT(took, 2000ms) << "open until 1.5 s after the last closed-deal event";
  EXPECT_LT(took, 5000ms);
}

}  // namespace
}  // namespace sarnavel
