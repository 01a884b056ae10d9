/*
 * Tests the sign-in relay, the support message sender and the Gmail token note reader by comparing
 * their answers with exact expected text or JSON. The network tests script a reply on the shared
 * fake site, run the command through page_call, then check both the Outcome and the requests the
 * site recorded. That site outlives a single test, so the fixtures reset it first. The token tests
 * use a temporary folder instead, and EnvVar redirects the commands that take a location from the
 * environment.
 */
#include "email.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "fake_app.hpp"
#include "test_peers.hpp"

namespace sarnavel {
namespace {

using nlohmann::json;
using testing::fake_site;
using testing::page_call;
namespace fs = std::filesystem;

// Expected in place of the service's own message when that message speaks of a mail fault.
constexpr char kConstruction[] = "Going through construction \u2014 wait a while, then try again.";

// Sets or clears one environment variable for a scope.
class EnvVar {
 public:
  // A value of nullopt removes the variable. Only the pointer to the name is kept, so the name
  // must outlive this object; string literals do.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied at once, because a later setenv or unsetenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores the value found at construction. Nested objects for one name unwind in reverse order,
  // so each puts back what the one outside it had set.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AuthOtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARNAVEL_REQUIRE_PEERS();
    fake_site().reset();
  }
  // Goes through the command handler with a default AppHandle, so this path runs without any
  // application services.
  Outcome run(const std::string& step, const json& body) {
    auto call = page_call("auth_otp", {{"step", step}, {"body", body}});
    return cmd_auth_otp(call);
  }
};

struct AuthCase {
  const char* name;
  // Holds "json" for an object to send or "body" for raw text, with an optional "status".
  json reply;            // the service's answer (fake site reply shape)
  std::string expected;  // the command's JSON answer
};

// The answer has ok true only when the status is 2xx and ok is the boolean true. Otherwise ok
// becomes false, the other keys stay, and a message that is missing or not text is replaced by the
// status line. For example, message 5 on a 400 becomes "Sign-in failed (400 Bad Request)", while
// an empty text message is kept.
TEST_F(AuthOtpTest, ServiceAnswersBecomeOneShape) {
  const AuthCase cases[] = {
      {"ok true passes unchanged", {{"status", 200}, {"json", {{"ok", true}, {"customToken", "ct"}, {"a", 1}}}},
       R"j({"a":1,"customToken":"ct","ok":true})j"},
      {"2xx without ok", {{"status", 200}, {"json", {{"customToken", "ct"}}}},
       R"j({"customToken":"ct","message":"Sign-in failed (200 OK)","ok":false})j"},
      {"ok as text", {{"status", 200}, {"json", {{"ok", "true"}}}},
       R"j({"message":"Sign-in failed (200 OK)","ok":false})j"},
      {"refusal keeps its keys", {{"status", 429}, {"json", {{"ok", false}, {"message", "Slow down"}, {"attemptsLeft", 0}}}},
       R"j({"attemptsLeft":0,"message":"Slow down","ok":false})j"},
      {"ok true on an error status", {{"status", 401}, {"json", {{"ok", true}}}},
       R"j({"message":"Sign-in failed (401 Unauthorized)","ok":false})j"},
      {"mail fault in any case", {{"status", 500}, {"json", {{"message", "GMAIL token revoked"}}}},
       std::string(R"({"message":")") + kConstruction + R"j(","ok":false})j"},
      {"mail not configured", {{"status", 503}, {"json", {{"message", "verification email is not configured"}}}},
       std::string(R"({"message":")") + kConstruction + R"j(","ok":false})j"},
      {"empty message stays", {{"status", 400}, {"json", {{"message", ""}}}}, R"j({"message":"","ok":false})j"},
      {"number message", {{"status", 400}, {"json", {{"message", 5}}}},
       R"j({"message":"Sign-in failed (400 Bad Request)","ok":false})j"},
      {"html error page", {{"status", 502}, {"body", "<html>bad gateway</html>"}},
       R"j({"message":"Sign-in failed (502 Bad Gateway)","ok":false})j"},
      {"array body", {{"status", 200}, {"body", "[1,2]"}}, R"j({"message":"Sign-in failed (200 OK)","ok":false})j"},
      {"status without a phrase", {{"status", 599}, {"body", "{}"}},
       R"j({"message":"Sign-in failed (599 <unknown status code>)","ok":false})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_site().route("POST", "/api/auth/otp/start", c.reply);
    Outcome out = run("start", {{"email", "a@b.c"}});
    // A refusal is still a successful Outcome; the verdict is in the ok key of its body.
    ASSERT_TRUE(out.success()) << out.body();
    // Compared as text, so key order and spacing count too.
    EXPECT_EQ(out.body(), c.expected);
  }
}

TEST_F(AuthOtpTest, PostsTheBodyUnchangedToTheStepPath) {
  fake_site().route("POST", "/api/auth/otp/verify", json{{"json", {{"ok", true}}}});
  // The null and the nested object show that values are neither dropped nor flattened on the way.
  json body = {{"challengeId", "c1"}, {"code", "1234"}, {"trustDevice", true}, {"nested", {{"z", 1}, {"a", nullptr}}}};
  ASSERT_TRUE(run("verify", body).success());
  auto seen = fake_site().requests_for("/api/auth/otp/verify");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  // Both sides are compared as parsed JSON, so the key order of the sent text does not matter
  // here.
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>()), body);
  EXPECT_EQ(testing::header_of(seen[0], "content-type"), "application/json");
}

// Step names are matched exactly, without trimming or case folding. The step becomes part of the
// request path, so a value such as "../start" must be refused before an address is built from it.
TEST_F(AuthOtpTest, UnknownStepsSendNothing) {
  for (const char* step : {"Start", " start", "verify1", "", "2FA", "../start"}) {
    SCOPED_TRACE(step);
    Outcome out = run(step, json::object());
    EXPECT_FALSE(out.success());
    EXPECT_EQ(out.body(), "bad step");
  }
  // Checked after the loop, so one stray request from any of the steps fails the test.
  EXPECT_TRUE(fake_site().requests().empty());
}

TEST_F(AuthOtpTest, NoAnswerIsAConnectionProblem) {
  const std::string unreachable = "Could not reach the sign-in server. Check your connection.";
  // Nothing listens on port 1.
  EXPECT_EQ(relay_auth_step("https://127.0.0.1:1", "start", json::object(), std::chrono::seconds(5)).body(), unreachable);
  fake_site().route("POST", "/api/auth/otp/start", json{{"stall", true}});
  auto start = std::chrono::steady_clock::now();
  // The relay is called directly because the command takes neither a base address nor a time limit
  // from the page.
  EXPECT_EQ(relay_auth_step(fake_site().base(), "start", json::object(), std::chrono::milliseconds(400)).body(),
            unreachable);
  // The bound is far above the 400 ms limit to allow for a slow machine, yet low enough to show
  // that the limit was applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A dropped connection is not a time-out: the client's own text.
  fake_site().route("POST", "/api/auth/otp/start", json{{"destroy", true}});
  Outcome dropped = relay_auth_step(fake_site().base(), "start", json::object(), std::chrono::seconds(5));
  EXPECT_FALSE(dropped.success());
  EXPECT_NE(dropped.body(), unreachable);
  EXPECT_FALSE(dropped.body().empty());
}

class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARNAVEL_REQUIRE_PEERS();
    fake_site().reset();
  }
  // The defaults stand for a page that gives no name and the ordinary kind, so most tests pass
  // just the message and the address.
  Outcome send(const std::string& message, const std::string& email, const std::string& name = "",
               const std::string& kind = "support") {
    auto call = page_call("send_support_message", {{"message", message}, {"email", email}, {"name", name}, {"kind", kind}});
    return cmd_send_support_message(call);
  }
  // As a member it is set up before each test body and undone after it, so a value in the
  // developer's environment cannot send these tests to another endpoint.
  EnvVar no_override_{"SUPPORT_EMAIL_API_URL", std::nullopt};
};

// Trimming covers Unicode spaces such as U+3000, and lower-casing covers letters outside ASCII. A
// blank name becomes "Trader". The kinds beta and problem survive in any case, while "feedback"
// and an empty kind fall back to support.
TEST(SupportMessage, TreatsTheFields) {
  struct Case {
    SupportMessage raw, treated;
  } cases[] = {
      {{" hi ", " Foo@Example.COM ", "  ", " Beta "}, {"hi", "foo@example.com", "Trader", "beta"}},
      {{"x", "\u00c4B@X.DE", " Ann ", "PROBLEM"}, {"x", "\u00e4b@x.de", "Ann", "problem"}},
      {{"x", "a@b.c", "Bo", "feedback"}, {"x", "a@b.c", "Bo", "support"}},
      {{"\u3000x\u00a0", "a@b.c", "Bo", ""}, {"x", "a@b.c", "Bo", "support"}},
  };
  for (const auto& c : cases) {
    SupportMessage t = treat_support_message(c.raw);
    EXPECT_EQ(t.message, c.treated.message);
    EXPECT_EQ(t.email, c.treated.email);
    EXPECT_EQ(t.name, c.treated.name);
    EXPECT_EQ(t.kind, c.treated.kind);
  }
}

TEST_F(SupportTest, EmptyFieldsSendNothing) {
  // Both fields are blank here, which fixes the order of the checks: the message is tested before
  // the address.
  EXPECT_EQ(send("   ", "").body(), "Write a message first.");
  EXPECT_EQ(send("hi", " \t").body(), "Sign in so we can reach you.");
  EXPECT_TRUE(fake_site().requests().empty());
}

// Success needs a 2xx status and a boolean ok of true. The error text is message if present, even
// when empty, then error, then the status line. Parsing is strict: a repeated key or text after
// the object discards the whole body, so a 200 with ok given twice still fails.
TEST_F(SupportTest, RepliesBecomeNullOrOneLine) {
  struct Case {
    const char* name;
    json reply;
    bool success;
    const char* text;
  } cases[] = {
      {"accepted", {{"json", {{"ok", true}}}}, true, ""},
      {"refused with a message", {{"json", {{"ok", false}, {"message", "Nope"}}}}, false, "Nope"},
      {"message wins over error", {{"status", 400}, {"json", {{"message", "M"}, {"error", "E"}}}}, false, "M"},
      {"error only", {{"status", 400}, {"json", {{"error", "rate_limited"}}}}, false, "rate_limited"},
      {"empty message", {{"status", 400}, {"json", {{"message", ""}}}}, false, ""},
      {"neither", {{"status", 403}, {"json", {{"ok", false}}}}, false, "Support send failed (403 Forbidden)"},
      {"no body", {{"body", ""}}, false, "Support send failed (200 OK)"},
      {"ok true on a 500", {{"status", 500}, {"json", {{"ok", true}}}}, false, "Support send failed (500 Internal Server Error)"},
      {"key twice", {{"body", R"j({"ok":true,"ok":true})j"}}, false, "Support send failed (200 OK)"},
      {"text after the object", {{"body", R"j({"ok":true} x)"}}, false, "Support send failed (200 OK)"},
      {"wrong type", {{"body", R"j({"ok":"yes"})j"}}, false, "Support send failed (200 OK)"},
      {"html", {{"status", 502}, {"body", "<html></html>"}}, false, "Support send failed (502 Bad Gateway)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_site().route("POST", "/api/support/contact", c.reply);
    Outcome out = send("hi", "a@b.c");
    EXPECT_EQ(out.success(), c.success) << out.body();
    // A successful send answers with JSON null, so the text column is not used for those rows.
    EXPECT_EQ(out.body(), c.success ? "null" : c.text);
  }
}

TEST_F(SupportTest, SendsTheTreatedBodyToTheConfiguredEndpoint) {
  fake_site().route("POST", "/api/support/contact", json{{"json", {{"ok", true}}}});
  ASSERT_TRUE(send(" Help me ", " Me@Mail.COM ", "", " Beta ").success());
  auto seen = fake_site().requests_for("/api/support/contact");
  ASSERT_EQ(seen.size(), 1u);
  // Compared as raw text, which also fixes the key order and the absence of spaces.
  EXPECT_EQ(seen[0]["body"], R"j({"email":"me@mail.com","kind":"beta","message":"Help me","name":"Trader"})j");

  // The variable holds the whole address, path included, not just a base. It takes effect between
  // two sends in one process, so it must be read again for each send.
  EnvVar override_url("SUPPORT_EMAIL_API_URL", fake_site().base() + "/elsewhere/contact");
  fake_site().route("POST", "/elsewhere/contact", json{{"json", {{"ok", true}}}});
  ASSERT_TRUE(send("hi", "a@b.c").success());
  EXPECT_EQ(fake_site().requests_for("/elsewhere/contact").size(), 1u);
  // Still one request, from the first send: the override replaces the usual endpoint and does not
  // add a second delivery.
  EXPECT_EQ(fake_site().requests_for("/api/support/contact").size(), 1u);

  EnvVar closed("SUPPORT_EMAIL_API_URL", "https://127.0.0.1:1/contact");
  EXPECT_EQ(send("hi", "a@b.c").body(), "Could not reach support. Check your connection.");
}

class GmailTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("sarnavel-gmail-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "Sarnavel");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes the note, replacing an earlier one, and returns its path. The stream is a temporary
  // that closes at the end of its statement, so the content is on disk before the caller reads it.
  fs::path note(const std::string& content) {
    fs::path p = dir_ / "Sarnavel" / "gmail-token-meta.json";
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir_;
};

// daysLeft is the time left divided by 24 hours, so 12 hours gives 0.5, and it turns negative
// after expiry. warn is set 12 hours before and 2 hours after expiry, but not 3 days before or 30
// hours after, though the expired message stays. A file that is not UTF-8 counts as absent, while
// broken JSON counts as present but unreadable. Only integers that fit 64 signed bits are taken as
// a time; 9223372036854775808 is one too large.
TEST_F(GmailTokenTest, NoteReadings) {
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t hour = 3'600'000;
  const std::string expired = "Gmail refresh token looks expired \u2014 renew with tools/gmail so users can register.";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no note file
    json expected;
  } cases[] = {
      {"no note", std::nullopt, {{"present", false}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false}, {"message", nullptr}}},
      {"not UTF-8", std::string("{\"expiresAtMs\":1,\"x\":\"\xff\"}"),
       {{"present", false}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false}, {"message", nullptr}}},
      {"not JSON", std::string("{"),
       {{"present", true}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false},
        {"message", "Gmail token meta is unreadable \u2014 renew with tools/gmail."}}},
      {"12 hours left", json{{"expiresAtMs", now + 12 * hour}}.dump(),
       {{"present", true}, {"expiresAtMs", now + 12 * hour}, {"daysLeft", 0.5}, {"warn", true},
        {"message", "Gmail refresh token expires in about 0.5 day(s). Renew tomorrow\u2019s mail with tools/gmail."}}},
      {"alias, 3 days left", json{{"expires_at_ms", now + 72 * hour}}.dump(),
       {{"present", true}, {"expiresAtMs", now + 72 * hour}, {"daysLeft", 3.0}, {"warn", false}, {"message", nullptr}}},
      {"2 hours ago", json{{"expiresAtMs", now - 2 * hour}}.dump(),
       {{"present", true}, {"expiresAtMs", now - 2 * hour}, {"daysLeft", -2.0 / 24}, {"warn", true}, {"message", expired}}},
      {"30 hours ago", json{{"expiresAtMs", now - 30 * hour}}.dump(),
       {{"present", true}, {"expiresAtMs", now - 30 * hour}, {"daysLeft", -30.0 / 24}, {"warn", false}, {"message", expired}}},
      {"text key falls back", json{{"expiresAtMs", "soon"}, {"expires_at_ms", now + 72 * hour}}.dump(),
       {{"present", true}, {"expiresAtMs", now + 72 * hour}, {"daysLeft", 3.0}, {"warn", false}, {"message", nullptr}}},
      {"exponent does not count", std::string(R"j({"expiresAtMs":1.5e12})j"),
       {{"present", true}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false}, {"message", nullptr}}},
      {"beyond 64 bits", std::string(R"j({"expiresAtMs":9223372036854775808})j"),
       {{"present", true}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false}, {"message", nullptr}}},
      {"not an object", std::string("5"),
       {{"present", true}, {"expiresAtMs", nullptr}, {"daysLeft", nullptr}, {"warn", false}, {"message", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir_ / "Sarnavel" / "gmail-token-meta.json";
    // Starts each case without a file; removing one that does not exist is not an error.
    fs::remove(p);
    if (c.content) note(*c.content);
    // Converting to plain json sorts the keys, so their order is not tested here.
    EXPECT_EQ(json(gmail_token_status(p, now)), c.expected);
  }
}

TEST_F(GmailTokenTest, DaysAreWrittenWithADotInACommaLocale) {
  const std::int64_t now = 1'700'000'000'000;
  fs::path p = note(json{{"expiresAtMs", now + 12 * 3'600'000}}.dump());
  testing::CommaLocale comma(dir_);
  ASSERT_TRUE(comma.ok()) << "localedef could not build de_DE (the locales package)";
  char check[16];
  // Proves that the comma locale is in force; without this the test could pass while checking
  // nothing.
  std::snprintf(check, sizeof check, "%.1f", 0.5);
  ASSERT_STREQ(check, "0,5") << "the locale does not write a comma";
  EXPECT_EQ(json(gmail_token_status(p, now))["message"],
            "Gmail refresh token expires in about 0.5 day(s). Renew tomorrow\u2019s mail with tools/gmail.");
}

TEST_F(GmailTokenTest, CommandReadsTheRoamingFolderInOrder) {
  EnvVar appdata("APPDATA", dir_.string());
  // The command reads the real clock, so the expiry is set ten days ahead, far enough that warn
  // stays false however slowly the test runs.
  auto soon = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24 * 10))
                  .count();
  note(json{{"expiresAtMs", soon}, {"other", 1}}.dump());
  auto call = page_call("gmail_token_watch_status", json::object());
  Outcome out = cmd_gmail_token_watch_status(call);
  ASSERT_TRUE(out.success());
  // Plain json would sort the keys and hide the order in which the command wrote them.
  auto answer = nlohmann::ordered_json::parse(out.body());
  std::vector<std::string> keys;
  for (auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"present", "expiresAtMs", "daysLeft", "warn", "message"}));
  EXPECT_EQ(answer["present"], true);
  EXPECT_EQ(answer["expiresAtMs"], soon);
  EXPECT_EQ(answer["warn"], false);
}

}  // namespace
}  // namespace sarnavel
