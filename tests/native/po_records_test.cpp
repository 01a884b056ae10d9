// Asset resolution, closed-deal records and observed payouts as tables.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "po_observed.hpp"
#include "po_records.hpp"
#include "po_symbols.hpp"

namespace sarnavel {
namespace {

using nlohmann::json;
using std::nullopt;

// Each name gets the same quote, so the cases below differ only in which names the table lists.
AssetTable table_of(std::initializer_list<const char*> names) {
  AssetTable t;
  for (const char* n : names) t[n] = AssetQuote{80, true};
  return t;
}

// A plain name falls back to the listed OTC asset: "EURUSD" gives "EURUSD_otc" when only that is
// listed. It does not work the other way: "EUR/USD OTC" against a table with only "EURUSD" still
// gives "EURUSD_otc". Company names and BTC pairs reach their listed code, and an empty table
// still yields a cleaned-up spelling instead of an error. The two BRK-B rows with an empty table
// differ: the plain one loses its dash, the OTC one keeps it.
TEST(PoSymbols, ResolveAsset) {
  const struct {
    const char* requested;
    AssetTable table;
    const char* code;
  } cases[] = {
      {"eurusd_otc", table_of({"EURUSD_otc", "EURUSD"}), "EURUSD_otc"},
      {"EURUSD", table_of({"EURUSD_otc"}), "EURUSD_otc"},
      {"EURUSD", table_of({"EURUSD_otc", "EURUSD"}), "EURUSD"},
      {"EUR/USD OTC", table_of({"EURUSD"}), "EURUSD_otc"},
      {"EUR/USD-otc", table_of({"EURUSD_otc"}), "EURUSD_otc"},
      {"Tesla", table_of({"#TSLA"}), "#TSLA"},
      {"tesla otc", table_of({"#TSLA_otc"}), "#TSLA_otc"},
      {"Apple OTC", table_of({"#AAPL", "#AAPL_otc"}), "#AAPL_otc"},
      {"American Express", table_of({"#AXP"}), "#AXP"},
      {"meta", table_of({"#FB_otc"}), "#FB_otc"},
      {"#AAPL_otc", table_of({"#AAPL_otc"}), "#AAPL_otc"},
      {"BTCUSDT", table_of({"BTC"}), "BTC"},
      {"BTCUSD", table_of({"BTC"}), "BTC"},
      {"XYZ", {}, "XYZ"},
      {"#xyz otc", {}, "#XYZ_otc"},
      {"EURUSD OTC", {}, "EURUSD_otc"},
      {"EURUSDOTC", {}, "EURUSD"},  // "OTC" glued to the name is no OTC word
      {"#BRK-B", {}, "#BRKB"},
      {"#brk-b otc", {}, "#BRK-B_otc"},
      {"brk-b", table_of({"BRK-B"}), "BRK-B"},
  };
  for (const auto& c : cases) {
    AssetCode r = resolve_asset(c.requested, c.table);
    EXPECT_TRUE(r.ok()) << c.requested << ": " << r.error;
    EXPECT_EQ(r.code, c.code) << c.requested;
  }
  // Blank input counts as missing, while input with nothing left after its punctuation is dropped
  // counts as invalid. The message quotes the request untrimmed, hence the two spaces before "#/-"
  // in the last case.
  EXPECT_EQ(resolve_asset("   ", {}).error, "currency is required");
  EXPECT_EQ(resolve_asset("#/-", table_of({"EURUSD"})).error, "invalid currency: #/-");
  EXPECT_EQ(resolve_asset(" #/- ", {}).error, "invalid currency:  #/- ");
}

// The two forms treat the same name differently. The key is lower case, loses the OTC suffix and
// keeps the slash. The clean name is upper case, drops punctuation and ends in "_OTC" even when
// the input had no such suffix. A bare "otc" stays a key of its own but has no clean name.
TEST(PoSymbols, KeysAndCleanNames) {
  EXPECT_EQ(normalize_asset_key(" #EURUSD_otc "), "eurusd");
  EXPECT_EQ(normalize_asset_key("EUR/USD OTC"), "eur/usd");
  EXPECT_EQ(normalize_asset_key("_otc"), "");
  EXPECT_EQ(normalize_asset_key("otc"), "otc");
  const struct {
    const char* asset;
    const char* clean;
  } cases[] = {
      {"#AAPL", "AAPL_OTC"},   {"AAPL_otc", "AAPL_OTC"}, {"#AAPL_otc", "AAPL_OTC"},
      {"EUR/USD OTC", "EURUSD_OTC"}, {"  ", ""},          {"otc", ""},
      {"BRK-B_", "BRKB_OTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_asset_name(c.asset), c.clean) << c.asset;
}

// Non-object entries of a list are skipped, so two deals and a 5 count as 2. With a "deals" value
// that is no list, "data" is not tried, but the object itself still counts as one deal if it
// carries an id.
TEST(PoRecords, ClosedDealsOfPayloads) {
  const json deal = {{"id", "d1"}, {"profit", 1}};
  const struct {
    json payload;
    std::size_t count;
  } cases[] = {
      {json::array({deal, deal, 5}), 2},
      {json::array({"updateClosedDeals", {{"deals", {deal}}}}), 1},
      {json::array({"updateClosedDeals"}), 0},
      {json::array(), 0},
      {{{"deals", {deal, deal}}}, 2},
      {{{"data", {deal}}}, 1},
      {{{"deals", "none"}, {"data", {deal}}}, 0},  // a present "deals" decides
      {{{"deals", "none"}, {"id", "d9"}}, 1},
      {deal, 1},
      {{{"asset", "EURUSD"}}, 1},
      {{{"ok", true}}, 0},
      {"text", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(closed_deals_of(c.payload).size(), c.count) << c.payload.dump();
}

// A null or empty id field is passed over for the next one, numbers become text, and a record with
// none of the known fields gives an empty id.
TEST(PoRecords, DealIds) {
  EXPECT_EQ(deal_id_of({{"id", " abc "}}), "abc");
  EXPECT_EQ(deal_id_of({{"id", 7}}), "7");
  EXPECT_EQ(deal_id_of({{"id", nullptr}, {"deal_id", "x"}}), "x");
  EXPECT_EQ(deal_id_of({{"id", ""}, {"ticket", 12}}), "12");
  EXPECT_EQ(deal_id_of({{"requestId", "r"}}), "r");
  EXPECT_EQ(deal_id_of({{"x", 1}}), "");

  // Ids are compared without regard to case or outer spaces. A blank id on either side matches
  // nothing, not even another blank; without that rule an empty id would count as a prefix of any
  // other.
  const struct {
    const char* record;
    const char* mine;
    DealMatch match;
  } cases[] = {
      {"ABC-123 ", "abc-123", DealMatch::exact},
      {"abc", "abc-123", DealMatch::prefix},  // either id may begin with the other
      {"abc-1234", "abc-123", DealMatch::prefix},
      {"abd", "abc-123", DealMatch::none},
      {"", "abc", DealMatch::none},
      {"abc", " ", DealMatch::none},
      {"", "", DealMatch::none},
      {"7", "7", DealMatch::exact},
  };
  for (const auto& c : cases) EXPECT_EQ(deal_match(c.record, c.mine), c.match) << c.record << " / " << c.mine;
}

TEST(PoRecords, TheClosestRecordIsTheDeal) {
  // Each case: the record ids in payload order, the watch's id, and the index
  // of the record taken (-1: none).
  const struct {
    std::vector<const char*> ids;
    const char* mine;
    int taken;
  } cases[] = {
      {{"abc", "ABC-123"}, "abc-123", 1},          // the exact one, wherever it stands
      {{"a", "abc-12", "ab"}, "abc-123", 1},       // else the longest prefix match
      {{"abc-1234", "abc-12"}, "abc-123", 0},      // an id longer than the watch's counts the same
      {{"abc-12", "ABC-12 "}, "abc-123", 0},       // the first on a tie
      {{"xyz", "", "abd"}, "abc-123", -1},
      {{"abc"}, "", -1},
  };
  for (const auto& c : cases) {
    std::vector<json> records;
    for (const char* id : c.ids) records.push_back({{"id", id}});
    // The result points into records, so the subtraction below gives its index. The vector must
    // stay alive and unchanged while the pointer is in use.
    const json* got = matching_deal(records, c.mine);
    const int taken = got == nullptr ? -1 : static_cast<int>(got - records.data());
    EXPECT_EQ(taken, c.taken) << c.mine << " among " << json(c.ids).dump();
  }
}

// A non-zero profit decides by its sign. Otherwise the open and close prices decide with the
// direction: from 1.1 to 1.2, command 0 wins and command 1 loses. Command 2 gives no direction, so
// "direction" is read instead, but an unknown action such as "hold" stops the search before
// "side". Words come last, and there "win" alone is not enough, while a loss or a refund is. An
// open price of 0 is no price.
TEST(PoRecords, Outcomes) {
  const struct {
    json record;
    std::optional<std::string> outcome;
    std::optional<double> profit;
  } cases[] = {
      {{{"profit", 9.2}}, "win", 9.2},
      {{{"profit", "12.5"}}, "win", 12.5},
      {{{"profit", -10}}, "loss", -10},
      {{{"profit", "x"}, {"pnl", -1}}, "loss", -1},
      {{{"profit", 0}, {"openPrice", 1.1}, {"closePrice", 1.2}, {"command", 0}}, "win", 0},
      {{{"profit", 0}, {"openPrice", 1.1}, {"closePrice", 1.2}, {"command", 1}}, "loss", 0},
      {{{"openPrice", "1.2"}, {"close_price", 1.1}, {"action", " PUT "}}, "win", nullopt},
      {{{"openPrice", 1.1}, {"closePrice", 1.1}, {"side", "buy"}}, "draw", nullopt},
      {{{"openPrice", 1.1}, {"closePrice", 1.2}, {"command", 2}, {"direction", "up"}}, "win", nullopt},
      {{{"openPrice", 1.1}, {"closePrice", 1.2}, {"action", "hold"}, {"side", "buy"}, {"result", "lost"}}, "loss", nullopt},
      {{{"openPrice", 0}, {"closePrice", 1.2}, {"command", 0}}, nullopt, nullopt},
      {{{"result", "win"}}, nullopt, nullopt},
      {{{"result", "lost"}}, "loss", nullopt},
      {{{"result", " "}, {"status", "Refund"}}, "draw", nullopt},
      {{{"outcome", "maybe"}}, nullopt, nullopt},
      {json::object(), nullopt, nullopt},
  };
  for (const auto& c : cases) {
    DealOutcome r = deal_outcome_of(c.record);
    EXPECT_EQ(r.outcome, c.outcome) << c.record.dump();
    EXPECT_EQ(r.profit, c.profit) << c.record.dump();
  }
}

// Small values are read as multipliers that include the stake: 1.85 gives (1.85 - 1) * 100 = 85,
// and 2 gives 100. Fractions are rounded, so "91.5" becomes 92. A field that is unusable or too
// low is passed over, as percent 45 is for payout 80.
TEST(PoRecords, PayoutPercents) {
  const struct {
    json deal;
    std::optional<std::int64_t> pct;
  } cases[] = {
      {{{"coefficient", 1.85}}, 85}, {{{"payout", 92}}, 92},        {{{"percent", 45}, {"payout", 80}}, 80},
      {{{"payout", "91.5"}}, 92},    {{{"profit_percent", 2}}, 100}, {{{"payout", 101}}, nullopt},
      {json::object(), nullopt},     {json::array({92}), nullopt},  {{{"payoutPercent", "x"}, {"coefficient", "1.8"}}, 80},
  };
  for (const auto& c : cases) EXPECT_EQ(payout_percent_of(c.deal), c.pct) << c.deal.dump();
}

TEST(PoRecords, SettlementOfAWatchedDeal) {
  // The observed figures below come from this record: 9.2 / 10 is 92 percent, and 1060 - 1000 is
  // 60 seconds.
  const json won = {{"id", "ABC-1"}, {"asset", "EURUSD_otc"}, {"amount", 10}, {"profit", 9.2},
                    {"openTimestamp", 1000}, {"closeTimestamp", 1060}};
  // The wanted deal stands second and its id differs in case, so it must be found by id and not by
  // position.
  auto s = settlement_from(json::array({"updateClosedDeals", {{"deals", {{{"id", "other"}, {"profit", 1}}, won}}}}),
                           "abc-1", "updateClosedDeals", 7);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message, (json{{"event", "deal_settled"}, {"success", true}, {"pending", false}, {"deal_id", "abc-1"},
                             {"outcome", "win"}, {"profit", 9.2}, {"deal", won}, {"source", "updateClosedDeals"},
                             {"latency_ms", 7}}));
  ASSERT_TRUE(s->observed);
  EXPECT_EQ(s->observed->asset, "EURUSD_otc");
  EXPECT_EQ(s->observed->duration, 60);
  EXPECT_EQ(s->observed->percent, 92);

  json weak = won;
  weak["profit"] = 4;  // 40 %: not a payout worth remembering, still a settlement
  // A bare deal record serves as a payload too, with no event name or list around it.
  s = settlement_from(weak, "ABC-1", "successcloseOrder", 0);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->observed);

  s = settlement_from(json{{"id", "ABC"}, {"profit", 1}}, "ABC-1", "x", 0);
  ASSERT_TRUE(s) << "a record id the watch's id begins with";
  EXPECT_EQ(s->message["deal_id"], "ABC-1") << "the watch's id, not the record's";
  s = settlement_from(json::array({json{{"id", "ABC"}, {"profit", 1}}, json{{"id", "abc-1"}, {"profit", -1}}}), "ABC-1",
                      "x", 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message["outcome"], "loss") << "the exact record, not the first prefix match";
  // A win without its profit does not settle the watch, whereas the loss word below does.
  EXPECT_FALSE(settlement_from(json{{"id", "ABC-1"}, {"result", "win"}}, "ABC-1", "x", 0)) << "a win word alone";
  EXPECT_FALSE(settlement_from(json{{"id", "ABC-1"}, {"result", "win"}}, "ABC-1", "x", 0)) << "a win word alone";
  s = settlement_from(json{{"id", "ABC-1"}, {"result", "lost"}}, "ABC-1", "x", 0);
  ASSERT_TRUE(s);
  // The loss is known but its size is not, so profit reads null and not 0.
  EXPECT_EQ(s->message["profit"], nullptr);
}

// Size tells seconds from milliseconds: 1700000000 is multiplied by 1000, 1700000000123 is kept.
// Fractions of a second count in a numeric text but are dropped from a date text, so ".678Z" ends
// in 000. A date without a time, or a timestamp of 0, is passed over for the next field. Month 13
// of 2024 rolls over to January 2025.
TEST(PoRecords, CloseTimes) {
  const struct {
    json record;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {{{"closeTimestamp", 1700000000}}, 1700000000000},
      {{{"closeTimestamp", 1700000000123.0}}, 1700000000123},
      {{{"closeTimestamp", "1700000000.5"}}, 1700000000500},
      {{{"closeTime", "2024-01-02T03:04:05.678Z"}}, 1704164645000},
      {{{"closeTime", "2024-01-02"}, {"close_time", "1970-01-02 00:00"}}, 86400000},
      {{{"expirationTime", "2024-13-01 00:00:00"}}, 1735689600000},  // fields are not range-checked
      {{{"closeTimestamp", 0}, {"closeTime", "1970-01-01 00:00:01"}}, 1000},
      {{{"closeTime", "x y"}}, nullopt},
      {json::object(), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deal_close_ms(c.record), c.ms) << c.record.dump();
  // The fraction is cut off, not rounded, and at least one digit must stand before the point.
  EXPECT_EQ(parse_signed_number("-12.9"), -12);
  EXPECT_EQ(parse_signed_number(".5"), nullopt);
  EXPECT_EQ(trim_zulu("10:00ZZ"), "10:00");
}

// Here a win word alone does make a win, with net 0, unlike in a settlement. A loss with profit 0
// takes the stake as its net, so amount 5 gives -5, and an unknown word becomes a draw. A record
// without an id or a close time has no summary.
TEST(PoRecords, HistorySummaries) {
  const struct {
    json record;
    std::optional<json> summary;
  } cases[] = {
      {{{"id", 7}, {"closeTimestamp", 1700000000}, {"amount", 10}, {"profit", -10}},
       json{{"amount", 10.0}, {"asset", ""}, {"closeMs", 1700000000000}, {"id", "7"}, {"net", -10.0}, {"outcome", "loss"}}},
      {{{"id", "a"}, {"closeTimestamp", 1}, {"amount", 5}, {"profit", 0}, {"result", "loss"}, {"asset", "EURUSD"}},
       json{{"amount", 5.0}, {"asset", "EURUSD"}, {"closeMs", 1000}, {"id", "a"}, {"net", -5.0}, {"outcome", "loss"}}},
      {{{"id", "b"}, {"closeTimestamp", 1}, {"result", "win"}},
       json{{"amount", 0.0}, {"asset", ""}, {"closeMs", 1000}, {"id", "b"}, {"net", 0.0}, {"outcome", "win"}}},
      {{{"id", "c"}, {"closeTimestamp", 1}, {"result", "??"}},
       json{{"amount", 0.0}, {"asset", ""}, {"closeMs", 1000}, {"id", "c"}, {"net", 0.0}, {"outcome", "draw"}}},
      {{{"closeTimestamp", 1}}, nullopt},
      {{{"id", "d"}}, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closed_deal_summary(c.record), c.summary) << c.record.dump();

  // An entry whose closeMs is not a number sorts ahead of the numbered ones, so one odd record
  // does not upset the order of the rest.
  std::vector<json> list = {{{"id", "late"}, {"closeMs", 30}}, {{"id", "odd"}, {"closeMs", "x"}},
                            {{"id", "early"}, {"closeMs", 10}}};
  sort_deals_by_close_ms(list);
  EXPECT_EQ(list[0]["id"], "odd");
  EXPECT_EQ(list[1]["id"], "early");
  EXPECT_EQ(list[2]["id"], "late");
}

// A duration is rounded up to its bucket, so 21 falls in 30 and 61 in 180. A missing duration
// shares bucket 0 with a duration of 0.
TEST(PoObserved, BucketsAndRecords) {
  const struct {
    std::optional<std::int64_t> d;
    std::int64_t bucket;
  } buckets[] = {{nullopt, 0}, {0, 0}, {5, 20}, {20, 20}, {21, 30}, {60, 60}, {61, 180}, {300, 300}, {601, 900}};
  for (const auto& b : buckets) EXPECT_EQ(payout_bucket(b.d), b.bucket);

  ObservedMap map;
  EXPECT_TRUE(add_observation(map, "EURUSD_otc", 60, 88, "open", 100));
  // The other spelling and the 45 seconds lead to the same key, EURUSD_OTC@60. The first number
  // kept is the lowest payout, so 88 drops to 85 and the later 90 leaves it there. Time, source
  // and last follow the newest observation, and the count grows with each one accepted.
  EXPECT_TRUE(add_observation(map, "#EURUSD", 45, 85, "settle", 200));
  EXPECT_EQ(map.at("EURUSD_OTC@60"), (Observed{85, 200, 2, "settle", 85}));
  EXPECT_TRUE(add_observation(map, "EURUSD", 60, 90, "open", 300));
  EXPECT_EQ(map.at("EURUSD_OTC@60"), (Observed{85, 300, 3, "open", 90}));
  // Refused observations: a percentage too high, one too low, and a name that is empty once
  // cleaned.
  EXPECT_FALSE(add_observation(map, "EURUSD", 60, 101, "open", 400));
  EXPECT_FALSE(add_observation(map, "EURUSD", 60, 49, "open", 400));
  EXPECT_FALSE(add_observation(map, " # ", 60, 90, "open", 400));
  EXPECT_TRUE(add_observation(map, "EURUSD", nullopt, 80, "open", 400));
  EXPECT_TRUE(map.count("EURUSD_OTC@0"));
}

// Times are in seconds and ages are measured against the now passed in, so the test needs no
// clock. The answer is the entry's last payout, 85, and not its lowest, 78. An entry 10 minutes
// old still counts.
TEST(PoObserved, RealizedPayout) {
  const double now = 10'000;
  ObservedMap map = {
      {"EURUSD_OTC@60", {78, now - 600, 3, "settle", 85}},
      {"EURUSD_OTC@180", {80, now - 2760, 1, "open", 95}},   // 46 minutes old
      {"EURUSD_OTC@20", {90, now - 100, 1, "manual", 99}},  // not an order or settlement
      {"EURUSDX_OTC@60", {99, now, 1, "open", 99}},          // another asset
  };
  EXPECT_EQ(realized_payout_in(map, "EURUSD_OTC", now), 85);
  map["EURUSD_OTC@30"] = {90, now - 5, 1, "open", nullopt};
  EXPECT_EQ(realized_payout_in(map, "EURUSD_OTC", now), 90) << "no last: its pct";
  // This is the newest entry, yet neither its last of 101 nor its lowest of 49 is usable, so the
  // answer stays 90.
  map["EURUSD_OTC@300"] = {49, now - 1, 1, "open", 101};
  EXPECT_EQ(realized_payout_in(map, "EURUSD_OTC", now), 90) << "101 is out of range";
  EXPECT_EQ(realized_payout_in(map, "", now), nullopt);
}

// The text is compared byte for byte: keys are sorted, fields keep a fixed order that is not
// alphabetical, a whole time keeps its ".0", and a missing last is written as null.
TEST(PoObserved, FileFormat) {
  ObservedMap map = {{"EURUSD_OTC@60", {85, 1765000000.25, 2, "open", 85}}, {"AAPL_OTC@0", {90, 1.0, 1, "settle", nullopt}}};
  const std::string text = observed_payouts_text(map);
  EXPECT_EQ(text,
            "{\n  \"AAPL_OTC@0\": {\n    \"pct\": 90,\n    \"at\": 1.0,\n    \"n\": 1,\n    \"source\": \"settle\",\n"
            "    \"last\": null\n  },\n  \"EURUSD_OTC@60\": {\n    \"pct\": 85,\n    \"at\": 1765000000.25,\n"
            "    \"n\": 2,\n    \"source\": \"open\",\n    \"last\": 85\n  }\n}");
  EXPECT_EQ(read_observed_payouts(text), map);
  EXPECT_EQ(observed_payouts_text({}), "{}");

  // Only pct and at are required; the count, source and last fall back to 0, empty and none. The
  // list form below holds the same fields by position, and may also stop after the first two.
  EXPECT_EQ(read_observed_payouts(R"({"A_OTC@60":{"pct":80,"at":5}})"), (ObservedMap{{"A_OTC@60", {80, 5, 0, "", nullopt}}}));
  EXPECT_EQ(read_observed_payouts(R"({"A_OTC@60":[80,5.5,2,"open",81],"B_OTC@0":[70,1]})"),
            (ObservedMap{{"A_OTC@60", {80, 5.5, 2, "open", 81}}, {"B_OTC@0", {70, 1, 0, "", nullopt}}}));
  // One bad entry rejects the whole text; no partial map comes back. Repeated fields and repeated
  // keys count as bad too, as does a fractional percentage.
  for (const char* bad : {R"([])", R"({"A":{"at":5}})", R"({"A":{"pct":80}})", R"({"A":{"pct":80,"at":5,"at":6}})",
                          R"({"A":{"pct":80,"at":5},"A":{"pct":1,"at":1}})", R"({"A":{"pct":80.5,"at":5}})",
                          R"({"A":{"pct":80,"at":5,"source":3}})", R"({"A":[80]})", "not json"})
    EXPECT_EQ(read_observed_payouts(bad), nullopt) << bad;
}

// Gives each test a folder of its own, so a store file left by one test cannot be loaded by
// another.
class PoObservedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("sarnavel-observed-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file_text() const {
    // Binary mode keeps line ends as written, so tests can compare exact bytes. A missing file
    // reads as empty text.
    std::ifstream in(dir / "observed_payouts.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir;
};

TEST_F(PoObservedStoreTest, LoadsOnceAndRewritesWhole) {
  {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // store reads it.
    std::ofstream(dir / "observed_payouts.json") << R"({"EURUSD_OTC@60":{"pct":80,"at":1}})";
  }
  ObservedStore store;
  store.set_path_once(dir / "observed_payouts.json");
  store.set_path_once(dir / "elsewhere.json");
  EXPECT_EQ(store.path(), dir / "observed_payouts.json");
  // 45 seconds falls in the 60 bucket, which the file has; 61 falls in the 180 bucket, which it
  // lacks.
  EXPECT_EQ(store.lowest("EURUSD_otc", 45), 80);
  EXPECT_EQ(store.lowest("EURUSD_otc", 61), nullopt);

  // The new payout is merged into the loaded entry: the file gave no count, so 0 becomes 1, and
  // the lowest stays 80 although the last is now 85.
  store.record("#EURUSD", 60, 85, "open");
  auto saved = read_observed_payouts(file_text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("EURUSD_OTC@60").n, 1u);
  EXPECT_EQ(saved->at("EURUSD_OTC@60").pct, 80);
  EXPECT_EQ(saved->at("EURUSD_OTC@60").last, 85);

  // A save older than the one on disk never replaces it.
  auto older = store.remember("AAPL", 30, 90, "settle");
  // Each remember returns a save of its own to be written later, the first with a count of 1 for
  // AAPL, this one with 2. Writing them in reverse order below would bring the count back to 1 if
  // the late one were let through.
  auto newer = store.remember("AAPL", 30, 91, "settle");
  ASSERT_TRUE(older && newer);
  store.write(*newer);
  store.write(*older);
  EXPECT_EQ(read_observed_payouts(file_text())->at("AAPL_OTC@30").n, 2u);
  for (auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().extension(), ".json") << "no temporary file is left behind";
}

TEST_F(PoObservedStoreTest, BrokenFileStartsEmptyAndIsReplaced) {
  {
    // Valid JSON, but a list and not an object of entries, so the store starts empty.
    std::ofstream(dir / "observed_payouts.json") << "[1,2,3]";
  }
  ObservedStore store;
  store.set_path_once(dir / "observed_payouts.json");
  EXPECT_TRUE(store.snapshot().empty());
  store.record("AUDCAD", 60, 101, "open");
  EXPECT_EQ(file_text(), "[1,2,3]") << "an ignored observation writes nothing";
  // The first accepted observation replaces the unreadable text with a file holding just that
  // entry.
  store.record("AUDCAD", 60, 77, "open");
  EXPECT_EQ(read_observed_payouts(file_text())->size(), 1u);
}

TEST(PoObserved, StoreWithoutPathWorksInMemory) {
  ObservedStore store;
  // The empty result means only that there is nothing to write; the observation itself is kept, as
  // the next two checks show.
  EXPECT_FALSE(store.remember("AUDCAD", 60, 77, "open")) << "nothing to save without a path";
  EXPECT_EQ(store.lowest("AUDCAD", 60), 77);
  EXPECT_EQ(store.realized("AUDCAD_OTC"), 77);
}

}  // namespace
}  // namespace sarnavel
