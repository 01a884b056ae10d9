// treasury_server_start against the fake maker site.
#include "treasury_server.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "ssid_vault.hpp"
#include "test_peers.hpp"
#include "vault_test_env.hpp"

namespace sarnavel {
namespace {

using nlohmann::json;
using testing::fake_site;
using testing::page_call;

const std::string kRealSsid = R"(42["auth",{"session":"r3al","isDemo":0,"uid":77,"platform":2}])";

class TreasuryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, so without peers nothing below tries to reach the site and the
    // test body doesn't run.
    SARNAVEL_REQUIRE_PEERS();
    // The site is shared by all tests in the process, so routes and requests left by an earlier
    // one must go first.
    fake_site().reset();
    Call save = page_call("ssid_save", {{"botId", "bot1"}, {"account", "real"}, {"ssid", kRealSsid}});
    ASSERT_TRUE(cmd_ssid_save(save).success());
  }
  // The upper-case account and the padded token are deliberate input: the first test expects
  // "real" and "Bearer tok-1" to reach the hub.
  Outcome start(json run, const std::string& account = "REAL") {
    Call c = page_call("treasury_server_start", {{"account", account}, {"idToken", "  tok-1 "}, {"run", std::move(run)}});
    return cmd_treasury_server_start(c);
  }
  // Built before SetUp runs, so the session saved there lands in the temporary profile.
  testing::TempProfile profile;
};

TEST_F(TreasuryServerTest, PostsTheRunWithTheStoredSessionId) {
  fake_site().route("POST", "/hub/treasury", json{{"body", R"({"ok":true,"runId":"r1","a":1})"}});
  // The run brings its own ssid and account, which must lose to the stored session and the call's
  // account.
  Outcome o = start({{"bot", "bot1"}, {"ssid", "page's"}, {"account", "demo"}});
  ASSERT_TRUE(o.success()) << o.body();
  EXPECT_EQ(o.body(), R"({"ok":true,"runId":"r1","a":1})") << "the hub's answer unchanged";
  auto seen = fake_site().requests_for("/hub/treasury");
  // ASSERT stops the test here if the count is wrong, as seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], R"({"account":"real","bot":"bot1","ssid":)" + json(kRealSsid).dump() + "}")
      << "ssid and account replaced, keys in byte order";
  EXPECT_EQ(testing::header_of(seen[0], "authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0]["scheme"], "https");
}

TEST_F(TreasuryServerTest, HubAnswers) {
  // An error string is passed on as it is, but the number 4 is not a string, so the status "400"
  // stands in. A 200 whose body isn't JSON still succeeds, with "{}".
  const struct {
    json reply;
    bool ok;
    std::string body;
  } cases[] = {
      {{{"status", 403}, {"json", {{"error", "treasury_locked"}}}}, false, "treasury_locked"},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, false, "502"},
      {{{"status", 400}, {"json", {{"error", 4}}}}, false, "400"},
      {{{"status", 200}, {"body", "started"}}, true, "{}"},
      {{{"status", 201}, {"json", json::array({1})}}, true, "[1]"},
  };
  for (const auto& c : cases) {
    fake_site().route("POST", "/hub/treasury", c.reply);
    Outcome o = start(json::object());
    EXPECT_EQ(o.success(), c.ok) << c.reply.dump();
    EXPECT_EQ(o.body(), c.body) << c.reply.dump();
  }
  fake_site().route("POST", "/hub/treasury", json{{"destroy", true}});
  Outcome o = start(json::object());
  EXPECT_FALSE(o.success());
  // Only the prefix is compared; the rest is the transport's own wording.
  EXPECT_EQ(o.body().rfind("server unreachable: ", 0), 0u) << o.body();
  // The route still destroys connections, so getting this message instead of "server unreachable"
  // shows the account is refused before the hub's answer matters.
  EXPECT_EQ(start(json::object(), "paper").body(), "Account must be demo or real");
}

}  // namespace
}  // namespace sarnavel
