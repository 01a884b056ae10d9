/*
 * Runs the session id vault through its command handlers and checks the files left on disk. Each
 * account kind keeps its id in three slots, one per bot, with a metadata file per bot beside them.
 * A save or clear goes through the slots in order, a load takes the first slot that opens, and the
 * first readable metadata file counts as the newest. Later tests break single steps, run readers
 * and writers side by side and kill a writing process. The hooks are process-wide, so a test that
 * sets one resets it.
 */
#include "ssid_vault.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_faults.hpp"
#include "ssid_dpapi.hpp"
#include "vault_test_env.hpp"

namespace sarnavel {
namespace {

namespace fs = std::filesystem;
using sarnavel::testing::mode_of;
using sarnavel::testing::read_file;
using sarnavel::testing::TempProfile;
using sarnavel::testing::write_file;

// The bare value is kept apart from its frame so that leak checks can search for the secret alone;
// the field names around it may show.
const std::string kDemoValue = "q0ur5t7ab1cd2ef3gh4ij5kl6mn7op8";
const std::string kDemo = R"(42["auth",{"session":")" + kDemoValue + R"(","isDemo":1,"uid":84512345,"platform":2,"currency":"usd"}])";
const std::string kRealValue = "r9zy8xw7vu6ts5rq4po3nm2lk1ji0hg";
const std::string kReal = R"(42["auth",{"isDemo":0,"uid":84512345,"session":")" + kRealValue + R"("}])";

// The handler is called directly, with no dispatcher between, so an ArgumentError reaches the test
// as an exception instead of an Outcome.
Outcome run(Handler handler, const std::string& command, json args) {
  Call call{command, "main", Args(command, Payload{false, std::move(args), {}, {}}), AppHandle{}};
  return handler(call);
}

json ok_json(const Outcome& o) {
  EXPECT_TRUE(o.success()) << o.body();
  // A failed command's body is plain text, not JSON, so it is not parsed; the failure is recorded
  // and a null value goes back.
  return o.success() ? json::parse(o.body()) : json();
}

json status() { return ok_json(run(cmd_ssid_status, "ssid_status", {{"botId", "bot1"}})); }

// A refused paste is still a successful command: the reply then says ok false and carries the
// error. An unknown account name makes the command itself fail, which this helper reports as a
// test failure.
json save(const std::string& account, const std::string& ssid) {
  return ok_json(run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", account}, {"ssid", ssid}}));
}

Outcome set_account(const std::string& account) {
  return run(cmd_ssid_set_account, "ssid_set_account", {{"botId", "bot1"}, {"account", account}});
}

Outcome clear(const std::string& account) {
  return run(cmd_ssid_clear, "ssid_clear", {{"botId", "bot1"}, {"account", account}});
}

std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> keys;
  // The ordered variant keeps the keys as they stand in the file; plain json would sort them and
  // hide a wrong order.
  const ordered_json j = ordered_json::parse(text);
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

const std::vector<std::string> kMetaKeys = {"account",      "demo_currency",   "real_currency",   "demo_balance",
                                            "real_balance", "demo_balance_at", "real_balance_at", "balance_error"};

// A record is hex text, so clear bytes could stand in it unseen by a plain search. Each five-byte
// run is therefore looked for in hex too: "q0ur5" becomes "7130757235".
void expect_no_part_of(const std::string& text, const std::string& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i + 5 <= value.size(); ++i) {
    EXPECT_EQ(text.find(value.substr(i, 5)), std::string::npos);
    std::string hex;
    for (unsigned char c : value.substr(i, 5)) (hex += kHex[c >> 4]) += kHex[c & 15];
    EXPECT_EQ(text.find(hex), std::string::npos);
  }
}

TEST(SsidVault, SaveWritesThreeProtectedRecordsAndAlikeMetadata) {
  TempProfile profile;
  json reply = save("demo", kDemo);
  EXPECT_EQ(reply, json({{"ok", true}, {"account", "demo"}, {"masked", mask_ssid(kDemo)}, {"currency", "USD"},
                         {"error", nullptr}}));
  // Comparing json values ignores key order, so the exact order on the wire is checked as text.
  EXPECT_EQ(write_save_reply({true, AccountKind::demo, "m", "USD", {}}).dump(),
            R"({"ok":true,"account":"demo","masked":"m","currency":"USD","error":null})");

  const fs::path vault = profile.vault();
  EXPECT_EQ(mode_of(vault), 0700u);
  std::vector<std::string> records;
  for (auto bot : kBotSlots) {
    fs::path p = vault / ("pocketoption_demo_ssid_" + std::string(bot) + ".txt");
    EXPECT_EQ(mode_of(p), 0600u);
    std::string rec = read_file(p);
    ASSERT_TRUE(rec.starts_with("QEVDPAPI1:")) << rec;
    EXPECT_EQ(rec.find_first_not_of("0123456789abcdef", 10), std::string::npos) << "lower-case hex, no line end";
    expect_no_part_of(rec, kDemoValue);
    EXPECT_EQ(unprotect_ssid(rec), kDemo);
    records.push_back(rec);
    EXPECT_FALSE(fs::exists(vault / ("pocketoption_real_ssid_" + std::string(bot) + ".txt")));
  }
  // Protecting the same id gives a different record each time, so slots can be compared by what
  // they open to but not by their text.
  EXPECT_NE(records[0], records[1]);
  EXPECT_NE(records[1], records[2]);
  EXPECT_NE(records[0], records[2]);

  const std::string meta = read_file(vault / "meta_bot1.json");
  EXPECT_EQ(meta,
            "{\n  \"account\": \"demo\",\n  \"demo_currency\": \"USD\",\n  \"real_currency\": null,\n"
            "  \"demo_balance\": null,\n  \"real_balance\": null,\n  \"demo_balance_at\": null,\n"
            "  \"real_balance_at\": null,\n  \"balance_error\": null\n}");
  EXPECT_EQ(read_file(vault / "meta_bot2.json"), meta);
  EXPECT_EQ(read_file(vault / "meta_bot3.json"), meta);
  EXPECT_EQ(keys_in_order(meta), kMetaKeys);
  EXPECT_EQ(mode_of(vault / "meta_bot2.json"), 0600u);
  for (auto& entry : fs::directory_iterator(vault))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary left behind";

  // Status, with its exact wire form.
  Outcome s = run(cmd_ssid_status, "ssid_status", {{"botId", "bot1"}});
  ASSERT_TRUE(s.success());
  EXPECT_EQ(s.body(), R"({"hasDemo":true,"hasReal":false,"account":"demo","demoMasked":)" +
                          json(mask_ssid(kDemo)).dump() +
                          R"(,"realMasked":null,"demoCurrency":"USD","realCurrency":null,"demoBalance":null,)"
                          R"("realBalance":null,"balanceError":null})");
  // The mask may show up to four bytes of the value, so its last four are left out of the search.
  expect_no_part_of(s.body(), kDemoValue.substr(0, kDemoValue.size() - 4));
  EXPECT_EQ(load_bot_ssid(vault, AccountKind::demo).ssid, kDemo);
  // An empty lookup, with neither id nor error, is how an absent id is reported.
  EXPECT_EQ(load_bot_ssid(vault, AccountKind::real), SsidLookup{});
}

TEST(SsidVault, RecordsAreBoundToTheUsersKey) {
  TempProfile profile;
  save("demo", kDemo);
  save("real", kReal);
  // This load comes first so that the id has been opened once in this process; the empty lookup
  // below then shows that a remembered id is not handed out under another key.
  ASSERT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << "opened once with the owner's key";
  profile.use_data_home("someone-else");
  json s = status();
  EXPECT_FALSE(s["hasDemo"].get<bool>());
  EXPECT_FALSE(s["hasReal"].get<bool>());
  // The metadata still names an account, but no record opens, so there is none to report as
  // active.
  EXPECT_TRUE(s["account"].is_null());
  EXPECT_TRUE(s["demoMasked"].is_null());
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo), SsidLookup{});
  Outcome o = set_account("real");
  EXPECT_FALSE(o.success());
  EXPECT_EQ(o.body(), "No real SSID saved");
  // The foreign records stay as they were; the owner still opens them.
  profile.use_data_home("data");
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::real).ssid, kReal);
}

TEST(SsidVault, ADamagedFirstSlotFallsThroughToTheNext) {
  TempProfile profile;
  save("demo", kDemo);
  const fs::path bot1 = profile.vault() / "pocketoption_demo_ssid_bot1.txt";
  const std::string good = read_file(bot1);
  std::string flipped = good;
  // One hex digit changes and the length stays, so the record is well formed and has to be refused
  // for its content.
  flipped[good.size() - 3] = flipped[good.size() - 3] == '0' ? '1' : '0';
  // The damaged texts are hex of odd length, letters that are no hex, an empty body, a record
  // short of its last byte, a changed digit and another platform's prefix. Slots two and three
  // stay whole, so the load still answers.
  for (const std::string& damage : {std::string("QEVDPAPI1:abc"), std::string("QEVDPAPI1:zz"), std::string("QEVDPAPI1:"),
                                    good.substr(0, good.size() - 2), flipped, std::string("  QEVMAC1:whatever")}) {
    write_file(bot1, damage);
    EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << damage;
    EXPECT_EQ(read_file(bot1), damage) << "a damaged record is left alone";
  }
  // Upper-case hex opens too.
  std::string upper = good;
  for (std::size_t i = 10; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  write_file(profile.vault() / "pocketoption_demo_ssid_bot2.txt", "x");
  write_file(bot1, upper + "\n");
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);
}

// The id handed out again without a decryption follows the slots as they
// are: the first slot that opens decides, whichever slot opened last time.
TEST(SsidVault, TheLastOpenedIdFollowsTheSlotsThatDecide) {
  TempProfile profile;
  save("demo", kDemo);
  save("real", kReal);
  const fs::path bot1 = profile.vault() / "pocketoption_demo_ssid_bot1.txt";
  const fs::path bot2 = profile.vault() / "pocketoption_demo_ssid_bot2.txt";
  const std::string good = read_file(bot1);
  ASSERT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);

  // The second demo slot now opens to the real id, so the id that comes back tells which slot was
  // used.
  write_file(bot2, read_file(profile.vault() / "pocketoption_real_ssid_bot1.txt"));
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << "a later slot does not decide";
  write_file(bot1, "QEVDPAPI1:zz");
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kReal) << "the first slot broke: the next one decides";
  write_file(bot1, good);
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << "the first slot opens again";
  fs::remove(bot1);
  fs::remove(bot2);
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << "the third slot";
}

TEST(SsidVault, ClearTextRecordsAreMigrated) {
  TempProfile profile;
  status();  // makes the folder
  const fs::path bot1 = profile.vault() / "pocketoption_demo_ssid_bot1.txt";
  write_file(bot1, kDemo + "\r\n");
  // Wide permissions here mean that the 0600 seen further down comes from the rewrite.
  fs::permissions(bot1, fs::perms(0644));
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);
  const std::string rec = read_file(bot1);
  EXPECT_TRUE(rec.starts_with("QEVDPAPI1:")) << rec;
  expect_no_part_of(rec, kDemoValue);
  EXPECT_EQ(mode_of(bot1), 0600u);
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);
  // A rewrite would produce different text even for the same id, so equal bytes show that the file
  // was left alone.
  EXPECT_EQ(read_file(bot1), rec) << "a protected record is not rewritten";

  // The summary migrates every slot it walks, of both kinds.
  const fs::path real3 = profile.vault() / "pocketoption_real_ssid_bot3.txt";
  // The two slots before it are empty for this kind, and the walk still reaches the third.
  write_file(real3, kReal);
  json s = status();
  EXPECT_TRUE(s["hasReal"].get<bool>());
  EXPECT_EQ(s["realMasked"], mask_ssid(kReal));
  EXPECT_TRUE(read_file(real3).starts_with("QEVDPAPI1:"));

  // Another platform's record is recognised and never touched.
  const fs::path mac = profile.vault() / "pocketoption_real_ssid_bot1.txt";
  // The leading spaces must not make it look like clear text, or it would be taken for an
  // unprotected id and rewritten.
  write_file(mac, "  QEVMAC1:abcdef");
  status();
  EXPECT_EQ(read_file(mac), "  QEVMAC1:abcdef");
}

TEST(SsidVault, SaveRepliesToPastedTexts) {
  // For an accepted paste the text decides the kind, whichever of the two kinds the account
  // argument names. For a refused one the reply gives the argument in its normal form, " REAL " as
  // "real".
  struct Case {
    std::string account;
    std::string pasted;
    bool ok;
    std::string kind;  // reply's account
    std::string error;
  } cases[] = {
      {"demo", kDemo, true, "demo", ""},
      {"real", kDemo, true, "demo", ""},  // the session id names its kind
      {"demo", "socket \u00bb " + kReal + "\n", true, "real", ""},
      {"demo", "42[\u201cauth\u201d,{\u201csession\u201d:\u201cv\u201d,\u201cisDemo\u201d: 1}]", true, "demo", ""},
      {"demo", R"({"session":"v","isDemo":0})", true, "real", ""},
      {" REAL ", "", false, "real", std::string(kPasteSsid)},
      {"demo", "hello", false, "demo", std::string(kSsidBadPrefix)},
      {"demo", R"(42["auth",{"session":"v"}])", false, "demo", std::string(kSsidMissingField)},
      {"real", R"(42["auth",{"session":"v","isDemo":1})", false, "real", std::string(kSsidCutOff)},
      {"demo", kDemo + " <- copied", false, "demo", std::string(kSsidCutOff)},
      {"demo", R"(42["auth",{"session":"v","isDemo":1.0}])", false, "demo", std::string(kSsidNoKind)},
      {"demo", R"(42["auth",{"session":v,"isDemo":1}])", false, "demo", std::string(kSsidNotJson)},
  };
  for (const auto& c : cases) {
    // A new profile for each row keeps the earlier saves out, so the opposite kind must be absent
    // after a single save.
    TempProfile profile;
    json r = save(c.account, c.pasted);
    EXPECT_EQ(r["ok"], c.ok) << c.pasted;
    EXPECT_EQ(r["account"], c.kind) << c.pasted;
    if (c.ok) {
      EXPECT_TRUE(r["error"].is_null());
      json s = status();
      EXPECT_EQ(s["account"], c.kind);
      EXPECT_EQ(s[c.kind == "demo" ? "hasReal" : "hasDemo"], false) << "the other kind is not touched";
      EXPECT_EQ(r["masked"], s[c.kind + "Masked"]);
    } else {
      EXPECT_EQ(r["error"], c.error) << c.pasted;
      EXPECT_EQ(r["masked"], "");
      EXPECT_TRUE(r["currency"].is_null());
      EXPECT_TRUE(!fs::exists(profile.vault()) || fs::is_empty(profile.vault())) << "nothing written";
    }
  }
  TempProfile profile;
  Outcome bad = run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "live"}, {"ssid", kDemo}});
  EXPECT_FALSE(bad.success());
  EXPECT_EQ(bad.body(), "Account must be demo or real");
  // A missing argument or one of the wrong type is raised as an exception before any reply exists,
  // unlike an unknown account, which fails with a text.
  EXPECT_THROW(run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}}), ArgumentError);
  EXPECT_THROW(run(cmd_ssid_status, "ssid_status", json::object()), ArgumentError);
  EXPECT_THROW(run(cmd_ssid_clear, "ssid_clear", {{"botId", "bot1"}, {"account", 1}}), ArgumentError);
}

TEST(SsidVault, ClearAndChooseAccount) {
  TempProfile profile;
  EXPECT_EQ(set_account("demo").body(), "No demo SSID saved");
  EXPECT_EQ(set_account("x").body(), "Account must be demo or real");
  save("demo", kDemo);
  save("real", kReal);
  EXPECT_EQ(status()["account"], "real") << "the last save picks its account";
  ASSERT_TRUE(set_account(" Demo ").success());
  EXPECT_EQ(status()["account"], "demo");
  // The currency is absent in this probe, so the stored one stays; the next probe brings EUR for
  // an id that names no currency.
  ASSERT_TRUE(store_bot_balances(profile.vault(), AccountKind::demo, kDemo, ProbedBalance{950.25, std::nullopt}));
  ASSERT_TRUE(store_bot_balances(profile.vault(), AccountKind::real, kReal, ProbedBalance{12.5, "EUR"}));

  // Loaded once just before the clear, so that a remembered id exists for the clear to drop.
  ASSERT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);
  ASSERT_TRUE(clear("demo").success());
  EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo), SsidLookup{}) << "a cleared id is not handed out again";
  for (auto bot : kBotSlots) {
    EXPECT_FALSE(fs::exists(profile.vault() / ("pocketoption_demo_ssid_" + std::string(bot) + ".txt")));
    EXPECT_TRUE(fs::exists(profile.vault() / ("pocketoption_real_ssid_" + std::string(bot) + ".txt")));
    MetaFile m = read_meta_file(profile.vault(), bot);
    // Demo was the active kind, so its clear empties the choice, and the demo figures go with it;
    // the real figures stay in the same file.
    EXPECT_FALSE(m.account);
    EXPECT_FALSE(m.demo_currency || m.demo_balance || m.demo_balance_at);
    EXPECT_EQ(m.real_currency, "EUR");
    EXPECT_EQ(m.real_balance, 12.5);
    EXPECT_TRUE(m.real_balance_at);
  }
  json s = status();
  // The stored choice is empty at this point, so the answer follows from the one kind that still
  // has an id.
  EXPECT_EQ(s["account"], "real") << "clearing the active kind moves to the other";
  EXPECT_EQ(s["realBalance"], 12.5);
  EXPECT_TRUE(s["demoBalance"].is_null());
  ASSERT_TRUE(clear("demo").success()) << "clearing twice is fine";
  ASSERT_TRUE(clear("real").success());
  s = status();
  EXPECT_FALSE(s["hasReal"].get<bool>());
  EXPECT_TRUE(s["account"].is_null());
}

TEST(SsidVault, SummaryResolvesTheActiveAccount) {
  TempProfile profile;
  save("demo", kDemo);
  MetaFile m = read_meta_file(profile.vault(), "bot1");
  m.account = "Demo";
  for (auto bot : kBotSlots) write_meta_file(profile.vault(), bot, m);
  EXPECT_EQ(status()["account"], "demo");
  m.account = "real";  // no real session id: not kept
  for (auto bot : kBotSlots) write_meta_file(profile.vault(), bot, m);
  EXPECT_EQ(status()["account"], "demo");
  // Each figure comes from the first slot that holds one.
  MetaFile second;
  second.real_currency = "JPY";
  second.demo_currency = "GBP";
  // Slot one holds no figures now, slot two has GBP and slot three still has USD from the save.
  // The answer GBP shows that the first figure found wins.
  write_meta_file(profile.vault(), "bot1", MetaFile{});
  write_meta_file(profile.vault(), "bot2", second);
  json s = status();
  EXPECT_EQ(s["realCurrency"], "JPY");
  EXPECT_EQ(s["demoCurrency"], "GBP");
}

TEST(SsidVault, MetaFilesReadOnlyWhenWellFormed) {
  TempProfile profile;
  status();
  const fs::path p = profile.vault() / "meta_bot1.json";
  struct Case {
    std::string text;
    // One wrong part spoils the file: a figure in quotes, a repeated key, text after the object, a
    // time with a fraction or one beyond the signed 64-bit range. An unknown key such as extra is
    // passed over.
    bool usable;
  } cases[] = {
      {R"({"account":"real","demo_balance":5,"extra":{"a":1},"real_balance_at":1700000000000})", true},
      {R"({"account":null,"balance_error":"x"})", true},
      {R"({"demo_balance":"5"})", false},
      {R"({"account":"demo","account":"real"})", false},
      {R"({"account":"demo"} x)", false},
      {R"({"demo_balance_at":1.5})", false},
      {R"({"real_balance_at":18446744073709551615})", false},
      {R"(["account"])", false},
      {"{\"account\":\"d\xff\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(p, c.text);
    MetaFile m = read_meta_file(profile.vault(), "bot1");
    // An unusable file reads as an empty MetaFile, so each usable row needs at least one field
    // with a value to be told apart.
    EXPECT_EQ(m != MetaFile{}, c.usable) << c.text;
  }
  write_file(p, cases[0].text);
  MetaFile m = read_meta_file(profile.vault(), "bot1");
  EXPECT_EQ(m.account, "real");
  EXPECT_EQ(m.demo_balance, 5.0);
  EXPECT_EQ(m.real_balance_at, 1700000000000);

  EXPECT_EQ(meta_file_text(MetaFile{}),
            "{\n  \"account\": null,\n  \"demo_currency\": null,\n  \"real_currency\": null,\n"
            "  \"demo_balance\": null,\n  \"real_balance\": null,\n  \"demo_balance_at\": null,\n"
            "  \"real_balance_at\": null,\n  \"balance_error\": null\n}");
  MetaFile odd;
  // JSON has no way to write infinity, so the figure becomes null, while a whole number keeps its
  // ".0".
  odd.demo_balance = std::numeric_limits<double>::infinity();
  odd.real_balance = 100.0;
  EXPECT_NE(meta_file_text(odd).find("\"demo_balance\": null"), std::string::npos);
  EXPECT_NE(meta_file_text(odd).find("\"real_balance\": 100.0"), std::string::npos);
}

TEST(SsidVault, BalanceWriteBackFollowsTheStoredSession) {
  TempProfile profile;
  save("demo", kDemo);
  const fs::path vault = profile.vault();
  ASSERT_TRUE(store_bot_balances(vault, AccountKind::demo, kDemo, ProbedBalance{1234.5, std::nullopt}));
  json s = status();
  EXPECT_EQ(s["demoBalance"], 1234.5);
  EXPECT_EQ(s["demoCurrency"], "USD") << "kept when the probe has none";
  EXPECT_TRUE(s["balanceError"].is_null());
  // The bound tells milliseconds from seconds, as a time in seconds would be a thousand times
  // smaller and fall below it. Reading slot three also shows that the write reached the last slot.
  EXPECT_GT(*read_meta_file(vault, "bot3").demo_balance_at, 1600000000000);

  // A text in place of a balance is a failed probe: it sets the error and leaves the last known
  // balance standing. The next good probe removes the error.
  ASSERT_TRUE(store_bot_balances(vault, AccountKind::demo, kDemo, std::string("Pocket Option sent no balance")));
  s = status();
  EXPECT_EQ(s["balanceError"], "Pocket Option sent no balance");
  EXPECT_EQ(s["demoBalance"], 1234.5);
  ASSERT_TRUE(store_bot_balances(vault, AccountKind::demo, kDemo, ProbedBalance{10, "eur"}));
  EXPECT_TRUE(status()["balanceError"].is_null());

  // A probe that finishes after the user replaced or cleared the session id
  // writes nothing.
  const std::string other = R"(42["auth",{"session":"another","isDemo":1}])";
  save("demo", other);
  const std::string before = read_file(vault / "meta_bot1.json");
  // The write-back is given the id the probe started with. The vault now holds another one, so the
  // call returns false and the metadata keeps its bytes.
  EXPECT_FALSE(store_bot_balances(vault, AccountKind::demo, kDemo, ProbedBalance{1, std::nullopt}));
  EXPECT_EQ(read_file(vault / "meta_bot1.json"), before);
  clear("demo");
  EXPECT_FALSE(store_bot_balances(vault, AccountKind::demo, other, ProbedBalance{1, std::nullopt}));
  EXPECT_TRUE(status()["demoBalance"].is_null());
}

// A plain function cannot capture the test's promise, so it finds it through this pointer. A
// promise takes a single value, so a second probe in the same test would throw.
std::promise<std::tuple<std::string, AccountKind, std::optional<std::string>>>* g_probe_seen = nullptr;

void recording_probe(AppHandle, std::string ssid, AccountKind kind, std::optional<std::string> currency) {
  g_probe_seen->set_value({ssid, kind, currency});
}

TEST(SsidVault, SaveStartsTheBalanceProbe) {
  TempProfile profile;
  std::promise<std::tuple<std::string, AccountKind, std::optional<std::string>>> seen;
  g_probe_seen = &seen;
  set_balance_probe_hook(recording_probe);
  // The id is padded and saved under the wrong kind, to show that the probe gets the trimmed text
  // and the kind it names.
  save("real", "  " + kDemo + "\n");
  auto fut = seen.get_future();
  // The wait has a limit so that a probe that does not start fails the test instead of hanging it.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [ssid, kind, currency] = fut.get();
  EXPECT_EQ(ssid, kDemo);
  EXPECT_EQ(kind, AccountKind::demo);
  EXPECT_EQ(currency, "USD");
  // The hook goes before the promise does: a later save would otherwise run it against a dead
  // pointer.
  set_balance_probe_hook(nullptr);
  g_probe_seen = nullptr;
}

std::vector<std::pair<AccountKind, SsidChange>> g_changes_seen;  // the test's own thread only

void recording_change(const AppHandle&, AccountKind kind, SsidChange change) {
  g_changes_seen.emplace_back(kind, change);
}

// A save or a clear that fails part-way has renamed or removed the first
// slot already, so the kind's session id has changed all the same: the hook
// hears of it, as after a write that went through.
TEST(SsidVault, AWriteThatFailsPartWayStillTellsOfTheChange) {
  const std::string other_value = "z1yx2wv3ut4sr5qp6on7ml8kj9ih0gf";
  const std::string other = R"(42["auth",{"session":")" + other_value + R"(","isDemo":1,"uid":84512345,"platform":2}])";
  const struct {
    const char* what;
    const char* blocked;  // made a folder, so that renaming over it or removing it fails
    std::function<Outcome()> write;
    SsidChange change;
    std::optional<std::string> first_slot;  // what it opens to afterwards
  } cases[] = {
      {"a save", "pocketoption_demo_ssid_bot2.txt",
       [&] { return run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", other}}); },
       SsidChange::replaced, other},
      {"a clear", "pocketoption_demo_ssid_bot3.txt", [] { return clear("demo"); }, SsidChange::cleared, std::nullopt},
  };
  set_ssid_change_hook(recording_change);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempProfile profile;
    save("demo", kDemo);
    // The preparing save has told the hook already, so the list is emptied to count the failing
    // write alone.
    g_changes_seen.clear();
    fs::remove(profile.vault() / c.blocked);
    fs::create_directory(profile.vault() / c.blocked);
    // An empty folder could be removed, so a file inside makes the clear fail too.
    write_file(profile.vault() / c.blocked / "keep", "x");
    EXPECT_FALSE(c.write().success());
    // Slot one is read directly, because a load would go on to the later slots when the first is
    // gone.
    const auto first = read_ssid_file(ssid_record_path(profile.vault(), AccountKind::demo, "bot1")).record;
    EXPECT_EQ(first ? unprotect_ssid(*first) : std::nullopt, c.first_slot);
    EXPECT_EQ(g_changes_seen, (std::vector<std::pair<AccountKind, SsidChange>>{{AccountKind::demo, c.change}}));
  }
  set_ssid_change_hook(nullptr);
}

// A save or a clear that fails at its first step has changed nothing: it
// says so, the saved id stands, and the hook hears of no change.
TEST(SsidVault, AWriteThatFailsAtItsFirstStepTellsOfNoChange) {
  const std::string other = R"(42["auth",{"session":"z1yx2wv3ut4sr5qp6on7ml8kj9ih0gf","isDemo":1,"uid":84512345}])";
  const struct {
    const char* what;
    testing::Fault fault;  // on bot1's demo record
    std::function<Outcome()> write;
  } cases[] = {
      {"a save of another id whose first rename fails", testing::Fault::rename_over,
       [&] { return run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", other}}); }},
      {"a clear whose first removal fails", testing::Fault::unlink, [] { return clear("demo"); }},
  };
  set_ssid_change_hook(recording_change);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempProfile profile;
    save("demo", kDemo);
    g_changes_seen.clear();
    {
      // The fault lasts for this block, so the load after it reads the record without
      // interference.
      testing::FileFault fault(ssid_record_path(profile.vault(), AccountKind::demo, "bot1"), c.fault);
      EXPECT_EQ(c.write().body(), "Input/output error");
    }
    EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo);
    EXPECT_TRUE(g_changes_seen.empty());
  }
  set_ssid_change_hook(nullptr);
}

// A record that stands but cannot be read is neither a session id nor the
// lack of one: whatever it decides fails with a short text, and no later
// slot is taken instead (it may hold an id that the first one replaced). A
// record after the one that opens decides nothing.
TEST(SsidVault, ARecordThatCannotBeReadIsAnErrorNotAnAbsence) {
  using testing::Unreadable;
  const struct {
    const char* what;
    Unreadable how;
    const char* bot;
    bool decides;
  } cases[] = {
      {"an I/O error", Unreadable::read_error, "bot1", true},
      {"a read that ends early", Unreadable::read_ends, "bot1", true},
      {"a folder in its place", Unreadable::folder, "bot1", true},
      {"a folder in a later slot's place", Unreadable::folder, "bot2", false},
  };
  const std::string unreadable = "the saved session id could not be read";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempProfile profile;
    save("demo", kDemo);
    {
      // The handle keeps the record broken while it lives; leaving the block restores it, which
      // the last two checks rely on.
      auto broken = testing::make_unreadable(ssid_record_path(profile.vault(), AccountKind::demo, c.bot), c.how);
      const SsidLookup found = load_bot_ssid(profile.vault(), AccountKind::demo);
      // When slot one is the broken one, slots two and three still hold good copies of the id, yet
      // the lookup must give the error and no id.
      EXPECT_EQ(found, (c.decides ? SsidLookup{std::nullopt, unreadable} : SsidLookup{kDemo, {}}));
      const Outcome summary = run(cmd_ssid_status, "ssid_status", {{"botId", "bot1"}});
      const Outcome chosen = set_account("demo");
      if (c.decides) {
        EXPECT_EQ(summary.body(), unreadable);
        EXPECT_EQ(chosen.body(), unreadable);
      } else {
        EXPECT_EQ(ok_json(summary)["hasDemo"], true);
        EXPECT_TRUE(chosen.success()) << chosen.body();
      }
      EXPECT_EQ(store_bot_balances(profile.vault(), AccountKind::demo, kDemo, ProbedBalance{5, std::nullopt}),
                !c.decides)
          << "no balance is written for an id that cannot be read";
    }
    EXPECT_EQ(load_bot_ssid(profile.vault(), AccountKind::demo).ssid, kDemo) << "whole again";
    EXPECT_EQ(status()["hasDemo"], true);
  }
}

TEST(SsidVault, FolderFailuresFailTheCommands) {
  TempProfile profile;
  // A plain file takes the place of a folder that the vault's path needs, so neither command can
  // make the vault.
  write_file(profile.root() / "roaming", "not a folder");
  Outcome o = run(cmd_ssid_status, "ssid_status", {{"botId", "bot1"}});
  EXPECT_FALSE(o.success());
  EXPECT_FALSE(o.body().empty());
  EXPECT_EQ(o.body().find('\n'), std::string::npos);
  Outcome s = run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", kDemo}});
  EXPECT_EQ(s.body(), o.body());
  EXPECT_EQ(s.body().find(kDemoValue.substr(0, 5)), std::string::npos);
}

TEST(SsidVault, StatusReadsNeverSeeAHalfWrittenVault) {
  TempProfile profile;
  save("demo", kDemo);
  save("real", kReal);
  std::atomic<bool> stop{false};
  // Fifty readers share these counters, hence the atomics; the checks are made once at the end,
  // after the threads have joined.
  std::atomic<int> reads{0}, unlinked{0}, torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 50; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        Outcome o = run(cmd_ssid_status, "ssid_status", {{"botId", "bot1"}});
        json s = o.success() ? json::parse(o.body()) : json::object();
        // A failed command becomes an empty object and is counted here as well, since both flags
        // then default to false.
        if (!s.value("hasDemo", false) || !s.value("hasReal", false) || s["account"].is_null()) ++unlinked;
        // Files read without the lock are never torn either.
        if (!unprotect_ssid(read_file(profile.vault() / "pocketoption_demo_ssid_bot1.txt")) ||
            !read_meta_file(profile.vault(), "bot1").account)
          ++torn;
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // The balance probe writes back at the same time.
  std::thread probe([&] {
    for (double b = 0; !stop.load(); b += 1) {
      // Each write-back reads and rewrites the metadata that holds the account choice. Without a
      // lock around both steps, an older choice could be put back over a newer one.
      store_bot_balances(profile.vault(), AccountKind::demo, kDemo, ProbedBalance{b, std::nullopt});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string last;
  int lost_picks = 0;
  for (int i = 0; i < 24; ++i) {
    const bool demo = i % 2 == 0;
    save(demo ? "demo" : "real", demo ? kDemo : kReal);
    // Steps of two and three mix the cases: pass 0 saves demo and picks real, pass 1 saves real
    // and picks demo, pass 2 saves and picks demo, pass 3 saves and picks real.
    last = i % 3 == 0 ? "real" : "demo";
    ASSERT_TRUE(set_account(last).success());
    // The choice is read back at once, while the probe is still writing, so a choice overwritten
    // by the probe is counted.
    if (read_meta_file(profile.vault(), "bot1").account != last) ++lost_picks;
  }
  while (reads.load() < 200) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  probe.join();
  EXPECT_EQ(unlinked.load(), 0);
  EXPECT_EQ(lost_picks, 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(status()["account"], last);
  const std::string meta = read_file(profile.vault() / "meta_bot1.json");
  EXPECT_EQ(read_file(profile.vault() / "meta_bot2.json"), meta);
  EXPECT_EQ(read_file(profile.vault() / "meta_bot3.json"), meta);
}

std::vector<std::string> leftovers_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SsidVault, FirstUseSweepsTheVaultsOwnLeftoverTemporariesOnly) {
  TempProfile profile;
  // Asking for the folder does not count as the first use, so the leftovers can be planted before
  // a command sweeps them.
  const fs::path vault = ssid_folder().path;
  ASSERT_EQ(vault, profile.vault());
  const std::string record = protect_ssid(kDemoValue).record;
  // A write cut short: temporaries of ours, one still opening to a session id.
  const std::vector<std::string> ours = {
      ".pocketoption_demo_ssid_bot1.txt.tmp-0123456789ab", ".pocketoption_real_ssid_bot3.txt.tmp-a1b2c3d4e5f6",
      ".meta_bot1.json.tmp-ffffffffffff", ".meta_bot3.json.tmp-4242-7"};
  // Everything else stays, however close its name.
  const std::vector<std::string> others = {
      ".pocketoption_demo_ssid_bot4.txt.tmp-0123456789ab", ".pocketoption_live_ssid_bot1.txt.tmp-0123456789ab",
      ".meta_bot1.json.tmp-0123456789AB", ".meta_bot1.json.tmp-0123456789a", ".meta_bot1.json.tmp-0123456789abc",
      "meta_bot1.json.tmp-0123456789ab", ".meta_bot1.json.tmp-", ".meta_bot1.json.tmp-12-", ".meta_bot1.json.tmp-x-1",
      ".meta_bot1.json.tmp-0123456789ab.keep", ".observed_payouts.json.tmp-0123456789ab", "notes.txt",
      "pocketoption_demo_ssid_bot1.txt.bak"};
  // The swept names have a leading dot, a known slot file and an ending of twelve lower-case hex
  // digits or two numbers joined by a dash. Eleven or thirteen digits, a capital letter, slot four
  // or anything after the ending keep a file out of the sweep.
  for (const auto& n : ours) write_file(vault / n, record);
  for (const auto& n : others) write_file(vault / n, "x");
  // Not a plain file of ours, though named like one.
  fs::create_directory(vault / ".meta_bot2.json.tmp-0123456789ab");
  write_file(profile.root() / "outside", "x");
  fs::create_symlink(profile.root() / "outside", vault / ".meta_bot3.json.tmp-0123456789ab");

  EXPECT_FALSE(status()["hasDemo"]);  // the first use: a status read
  // The status of the entry itself is asked for, so a link would count as present whatever it
  // points to.
  for (const auto& n : ours) EXPECT_FALSE(fs::exists(fs::symlink_status(vault / n))) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(vault / n)) << n;
  EXPECT_TRUE(fs::is_directory(vault / ".meta_bot2.json.tmp-0123456789ab"));
  EXPECT_TRUE(fs::is_symlink(vault / ".meta_bot3.json.tmp-0123456789ab"));
  EXPECT_EQ(read_file(profile.root() / "outside"), "x");

  // A save still works and leaves nothing of its own behind.
  EXPECT_EQ(status()["demoMasked"], save("demo", kDemo)["masked"]);
  std::vector<std::string> kept = others;
  kept.push_back(".meta_bot2.json.tmp-0123456789ab");
  kept.push_back(".meta_bot3.json.tmp-0123456789ab");
  for (const auto& n : leftovers_in(vault)) EXPECT_TRUE(std::find(kept.begin(), kept.end(), n) != kept.end()) << n;
}

TEST(SsidVault, TheNextWriteBringsDisagreeingMetadataSlotsBackIntoAgreement) {
  TempProfile profile;
  save("demo", kDemo);
  save("real", kReal);
  // As a write cut short between its renames leaves them: the first slot newest.
  MetaFile newest;
  newest.account = "demo";
  newest.demo_currency = "USD";
  newest.demo_balance = 25.5;
  MetaFile older = newest;
  // The older slot lacks the choice and holds a real balance that the newest does not, so either
  // trace shows which slot a write started from.
  older.account.reset();
  older.real_balance = 7;
  write_file(meta_path(profile.vault(), "bot1"), meta_file_text(newest));
  write_file(meta_path(profile.vault(), "bot2"), meta_file_text(newest));
  write_file(meta_path(profile.vault(), "bot3"), meta_file_text(older));
  EXPECT_EQ(status()["account"], "demo");  // reading: the first slot wins

  struct Write {
    const char* what;
    std::function<void()> run;
  } writes[] = {
      {"choose", [] { ASSERT_TRUE(set_account("demo").success()); }},
      {"balance", [&] { store_bot_balances(profile.vault(), AccountKind::demo, kDemo, std::string("down")); }},
      {"clear", [] { ASSERT_TRUE(clear("real").success()); }},
      {"save", [] { save("real", kReal); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    // Each round damages the slots again, one outdated and one missing, while slot one keeps what
    // the previous write left.
    write_file(meta_path(profile.vault(), "bot3"), meta_file_text(older));
    fs::remove(meta_path(profile.vault(), "bot2"));
    w.run();
    const std::string first = read_file(meta_path(profile.vault(), "bot1"));
    EXPECT_EQ(read_file(meta_path(profile.vault(), "bot2")), first);
    EXPECT_EQ(read_file(meta_path(profile.vault(), "bot3")), first);
    // Built on the newest slot: the older slot's figures do not come back.
    EXPECT_EQ(read_meta_file(profile.vault(), "bot1").demo_balance, 25.5);
    EXPECT_FALSE(read_meta_file(profile.vault(), "bot1").real_balance.has_value());
  }
  // With the first slot unusable, the next one that reads is the newest.
  write_file(meta_path(profile.vault(), "bot1"), "{");
  // Slot one no longer reads, so slot two becomes the base. Slot three had no real balance after
  // the loop, so the 7 found there was copied from slot two, and slot one is made good as well.
  write_file(meta_path(profile.vault(), "bot2"), meta_file_text(older));
  ASSERT_TRUE(set_account("demo").success());
  EXPECT_EQ(read_meta_file(profile.vault(), "bot3").real_balance, 7.0);
  EXPECT_EQ(read_file(meta_path(profile.vault(), "bot1")), read_file(meta_path(profile.vault(), "bot3")));
}

// Kills a process that keeps writing the vault at a random moment, then
// checks that the next write in a new process sweeps what was left and
// brings the three metadata slots back into agreement.
TEST(SsidVault, AWriteKilledMidwayIsMendedByTheNextOne) {
  // The fixed seed repeats the delays, not the exact place at which the kill lands.
  std::mt19937 random(20261216);
  int disagreed = 0, left_behind = 0;
  for (int round = 0; round < 30; ++round) {
    TempProfile profile;
    ASSERT_TRUE(protect_ssid("warm-up").error.empty());  // the user's key exists before the kill
    const fs::path vault = ssid_folder().path;
    // The child inherits the profile and has no way out of its loop, so it does not reach the
    // profile's clean-up; the parent's signal ends it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        (void)run(cmd_ssid_save, "ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", i % 2 ? kDemo : kReal}});
        (void)run(cmd_ssid_set_account, "ssid_set_account", {{"botId", "bot1"}, {"account", i % 3 ? "demo" : "real"}});
        // Refused writes are expected and ignored: pass 9 clears demo and pass 10 saves the real
        // id, so in pass 10 both the choice of demo and this write-back find no demo id.
        store_bot_balances(vault, AccountKind::demo, kDemo, ProbedBalance{double(i), std::string("USD")});
        if (i % 5 == 4) (void)run(cmd_ssid_clear, "ssid_clear", {{"botId", "bot1"}, {"account", "demo"}});
      }
    }
    // The delay runs from 2 ms to just under 42 ms, so the kill can land before, inside or between
    // writes.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 40000));
    ::kill(child, SIGKILL);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    // A child that ended by itself would make the round meaningless, so death by a signal is
    // confirmed.
    ASSERT_TRUE(WIFSIGNALED(wstatus));

    const auto metas = [&] {
      std::vector<std::string> texts;
      for (auto bot : kBotSlots) texts.push_back(read_file(meta_path(vault, bot)));
      return texts;
    };
    // How the kill leaves the slots depends on timing, so the state before mending is counted and
    // printed, not asserted.
    auto before = metas();
    if (before[0] != before[1] || before[1] != before[2]) ++disagreed;
    if (!leftovers_in(vault).empty()) ++left_behind;

    // This process had not used this vault: its first write sweeps and mends.
    ASSERT_TRUE(set_account("real").success() || clear("real").success());
    // Choosing real fails if the kill came before a real id was stored; the clear then serves as
    // the write. Whichever went through has to sweep the folder and level the slots.
    EXPECT_EQ(leftovers_in(vault), std::vector<std::string>{}) << "round " << round;
    auto after = metas();
    EXPECT_EQ(after[1], after[0]) << "round " << round;
    EXPECT_EQ(after[2], after[0]) << "round " << round;
    EXPECT_FALSE(after[0].empty()) << "round " << round;
  }
  std::cout << "killed mid-write: " << disagreed << " of 30 left the slots disagreeing, " << left_behind
            << " left temporaries\n";
}

}  // namespace
}  // namespace sarnavel
