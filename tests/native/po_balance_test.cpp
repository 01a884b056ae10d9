/*
 * Drives the balance refresh command, and the probe that follows a save, against a fake broker and
 * checks what reaches the bots' meta files. A session text is saved through its command handler,
 * the engine in `trade` logs in to the broker, and the result is read back from the command's JSON
 * or from the vault. Both tests first log in successfully and only then switch the broker to
 * refusal, because they check that a failed probe keeps the earlier balance.
 */
#include "po_balance.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fake_broker.hpp"
#include "po_trade.hpp"
#include "vault_test_env.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kDemoSsid =
    R"(42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2,"currency":"eur"}])";

class BalanceRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SARNAVEL_TEST_BUILD
    // GTEST_SKIP returns from SetUp, so the broker check and the state registration below are not
    // reached and the test body does not run.
    GTEST_SKIP() << "the test CA is trusted only by the test build";
#endif
    ASSERT_TRUE(broker.running()) << "the fake broker did not start";
    app.app->states().put(trade);
  }

  Outcome run(Outcome (*handler)(Call&), const std::string& command, json args) {
    Call call = testing::page_call(command, std::move(args), app.handle);
    return handler(call);
  }
  // A failed command is recorded by EXPECT and gives a null json, so its error text is never
  // parsed as JSON.
  json refresh(json args) {
    Outcome o = run(cmd_ssid_refresh_balance, "ssid_refresh_balance", std::move(args));
    EXPECT_TRUE(o.success()) << o.body();
    return o.success() ? json::parse(o.body()) : json();
  }
  void save(const std::string& ssid) {
    Outcome o = run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", ssid}});
    ASSERT_TRUE(o.success()) << o.body();
    ASSERT_TRUE(json::parse(o.body())["ok"].get<bool>()) << o.body();
  }

  testing::TempProfile profile;
  testing::FakeBroker broker;
  testing::FakeAppHandle app;
  // The lambda holds a copy of the server list taken while the fixture is built, so `broker` must
  // be declared before `trade`.
  std::shared_ptr<PoTradeState> trade =
      std::make_shared<PoTradeState>(std::make_shared<EngineCore>([s = broker.servers()] { return s; }));
};

TEST_F(BalanceRefreshTest, RefreshProbesTheChosenAccount) {
  Outcome none = run(cmd_ssid_refresh_balance, "ssid_refresh_balance", {{"botId", "bot1"}, {"account", "bogus"}});
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.body(), "No SSID account to refresh");

  save(kDemoSsid);
  // A rejected account argument is ignored: the vault's account is used.
  json status = refresh({{"botId", "bot1"}, {"account", "bogus"}});
  EXPECT_EQ(status["account"], "demo");
  EXPECT_EQ(status["demoBalance"], 1234.5);
  EXPECT_EQ(status["demoCurrency"], "EUR");
  EXPECT_TRUE(status["balanceError"].is_null());
  for (auto bot : kBotSlots) {
    MetaFile m = read_meta_file(profile.vault(), bot);
    EXPECT_EQ(m.demo_balance, 1234.5) << bot;
    EXPECT_TRUE(m.demo_balance_at && *m.demo_balance_at > 0) << bot;
  }

  // Unlike "bogus", " REAL " is recognised despite its blanks and capitals, so there is no
  // fallback to the saved demo account.
  Outcome real = run(cmd_ssid_refresh_balance, "ssid_refresh_balance", {{"botId", "bot1"}, {"account", " REAL "}});
  EXPECT_EQ(real.body(), "No real SSID saved");

  // A second refresh reuses the cached connection.
  refresh({{"botId", "bot1"}, {"account", nullptr}});
  EXPECT_EQ(broker.connection_count(0, 1), 1u);

  // A refused session id is reported in balanceError; the old balance stays.
  broker.scenario(0, "failauth");
  // Dropping the cached connection forces a new login, which then meets the refusal; refreshing
  // before the close could still use the old link.
  broker.act(0, json::array({{{"disconnect", true}}}));
  ASSERT_TRUE(broker.wait_closed(0, broker.conn_of(0), 7s));
  status = refresh({{"botId", "bot1"}});
  EXPECT_EQ(status["balanceError"], "SSID expired or invalid (not authorized)");
  EXPECT_EQ(status["demoBalance"], 1234.5);
}

TEST_F(BalanceRefreshTest, ProbeAfterSaveRecordsTheBalance) {
  set_balance_probe_hook(refresh_balance_after_save);
  save(kDemoSsid);
  set_balance_probe_hook(nullptr);
  std::optional<double> seen;
  // The probe may finish after the save returns, so this polls for up to 500 * 20 ms = 10 s.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = read_meta_file(profile.vault(), "bot3").demo_balance;
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, 1234.5);
  // The connection knew no currency, so the one in the pasted text stays.
  EXPECT_EQ(read_meta_file(profile.vault(), "bot1").demo_currency, "EUR");

  // Run directly: a failure is recorded as the balance error.
  broker.scenario(0, "failauth");
  broker.act(0, json::array({{{"disconnect", true}}}));
  ASSERT_TRUE(broker.wait_closed(0, broker.conn_of(0), 7s));
  refresh_balance_after_save(app.handle, kDemoSsid, AccountKind::demo, "EUR");
  MetaFile m = read_meta_file(profile.vault(), "bot2");
  EXPECT_EQ(m.balance_error, "SSID expired or invalid (not authorized)");
  EXPECT_EQ(m.demo_balance, 1234.5);
}

}  // namespace
}  // namespace sarnavel
