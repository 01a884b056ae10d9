// The order engine's rules as tables: the trade request, the payout gate,
// cover sizing, expiry lists, request numbers, failure classification and
// the place command's checks and answer.
#include "po_logic.hpp"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "po_frames.hpp"

namespace sarnavel {
namespace {

using nlohmann::json;
using std::nullopt;

// Below 180 the list starts with the requested time and then steps down through the shorter fixed
// ones, so 45 gives 45, 30, 20, 15, 5. From 180 on, the nearest of 180, 300, 600 and 900 comes
// first and the requested time second. A tie goes to the lower step: 240 lies 60 from both 180 and
// 300, and 180 leads.
TEST(PoLogic, ExpiryCandidates) {
  const struct {
    std::uint32_t requested;
    // Order is part of the result: comparing vectors fails on the right values in the wrong
    // sequence.
    std::vector<std::uint32_t> tries;
  } cases[] = {
      {0, {5}},
      {5, {5}},
      {6, {6, 5}},
      {7, {7, 5}},
      {45, {45, 30, 20, 15, 5}},
      {60, {60, 30, 20, 15, 5}},
      {120, {120, 60, 30, 20, 15, 5}},
      {179, {179, 120, 60, 30, 20, 15, 5}},
      {180, {180}},
      {240, {180, 240}},
      {290, {300, 290}},
      {450, {300, 450}},
      {750, {600, 750}},
      {900, {900}},
      {1200, {900, 1200}},
  };
  for (const auto& c : cases) EXPECT_EQ(expiry_candidates(c.requested), c.tries) << c.requested;
}

// The expected id is the millisecond time modulo 1,000,000,000, times 100, plus the sequence
// modulo 100. For the first line that is 123,456 * 100 + 7 = 12,345,607.
TEST(PoLogic, OrderRequestIdCarriesTimeAndSequence) {
  EXPECT_EQ(order_request_id(1'700'000'123'456ull, 7), 12'345'607ull);
  // The sequence 123 wraps to 23, so it fills two digits and cannot carry into the time part:
  // 999,999,999 * 100 + 23.
  EXPECT_EQ(order_request_id(1'700'999'999'999ull, 123), 99'999'999'923ull);
  EXPECT_EQ(order_request_id(0, 0), 0ull);
}

// An id matches as an integer or as bare digits with an optional plus sign. Spaces, a minus sign,
// trailing letters and the floating-point 4211.0 do not match, and a payload that is not an object
// must give false instead of throwing.
TEST(PoLogic, RequestIdMatches) {
  const struct {
    // A braced list of pairs that each start with a string becomes a JSON object, hence the
    // doubled braces in the rows. The array row has to name json::array.
    json payload;
    bool match;
  } cases[] = {
      {{{"requestId", 4211}}, true},
      {{{"requestId", "4211"}}, true},
      {{{"requestId", "+4211"}}, true},
      {{{"requestId", " 4211"}}, false},
      {{{"requestId", "-4211"}}, false},
      {{{"requestId", "4211x"}}, false},
      {{{"requestId", 4212}}, false},
      {{{"requestId", 4211.0}}, false},
      {{{"id", 4211}}, false},
      {json::array({4211}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_id_matches(c.payload, 4211), c.match) << c.payload.dump();
}

// The two checks treat case differently. "Connection Closed by peer" still counts as a disconnect,
// while "incorrectexptime" is no expiry refusal because only the exact spelling matches.
TEST(PoLogic, DisconnectAndExpiryTexts) {
  const struct {
    const char* text;
    bool disconnect;
    bool expiry;
  } cases[] = {
      {"websocket is closed", true, false},
      {"websocket connection closed", true, false},
      {"Connection Closed by peer", true, false},
      {"broken pipe", true, false},
      {"close code 1006", true, false},
      {"IncorrectExpTime", false, true},
      {"incorrectexptime", false, false},
      {"Expiration not allowed", false, true},
      {"asset not found", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_disconnect_error(c.text), c.disconnect) << c.text;
    EXPECT_EQ(is_expiry_refusal(c.text), c.expiry) << c.text;
  }
}

// No figure, or one that cannot be read, gives 90. Zero and below give 0, and other figures are
// rounded and then held to 50..92. So 0.4 rounds to 0 and stays there, while 0.5 rounds to 1 and
// is raised to 50.
TEST(PoLogic, MinPayoutReading) {
  const struct {
    json request;
    std::int64_t minimum;
  } cases[] = {
      {json::object(), 90},
      {{{"min_payout", 0}}, 0},
      {{{"min_payout", 30}}, 50},
      {{{"min_payout", 91}}, 91},
      {{{"min_payout", 95}}, 92},
      {{{"min_payout", " 85 "}}, 85},
      {{{"min_payout", 0.4}}, 0},
      {{{"min_payout", 0.5}}, 50},
      {{{"min_payout", -3}}, 0},
      {{{"minPayout", 70}}, 70},
      {{{"min_payout", true}, {"minPayout", 70}}, 90},  // a present key is not passed over
      {{{"min_payout", "lots"}}, 90},
  };
  for (const auto& c : cases) EXPECT_EQ(read_min_payout(c.request), c.minimum) << c.request.dump();
}

// Unlike the minimum payout, an unreadable first key here does fall through to the second: "x" is
// skipped and 81 is taken. A JSON fraction is cut to 88, but the text "88.5" is refused whole, and
// a number too large for the type stops at INT64_MAX.
TEST(PoLogic, OptionalPayoutFigures) {
  const struct {
    json request;
    std::optional<std::int64_t> figure;
  } cases[] = {
      {json::object(), nullopt},
      {{{"signal_payout", 88}}, 88},
      {{{"signal_payout", 88.9}}, 88},
      {{{"signal_payout", " -7 "}}, -7},
      {{{"signal_payout", "88.5"}}, nullopt},
      {{{"signal_payout", "x"}, {"signalPayout", 81}}, 81},
      {{{"signalPayout", "+80"}}, 80},
      {{{"signal_payout", 18446744073709551615ull}}, INT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(number_field_of(c.request, "signal_payout", "signalPayout"), c.figure) << c.request.dump();
}

TEST(PoLogic, TradeRequestFields) {
  // Text fields arrive with stray spaces and a lower-case side to show that the reader trims and
  // upper-cases them. The duration is 4,294,967,296 + 60, which leaves 60.
  TradeRequest t = read_trade_request({{"currency", " EURUSD_otc "},
                                       {"side", " sell"},
                                       {"amount", 5},
                                       {"duration", 4294967356ull},
                                       {"cover_loss", "3.5"},
                                       {"cover_cap", "oops"}});
  EXPECT_EQ(t.asset, "EURUSD_otc");
  EXPECT_EQ(t.side, "SELL");
  EXPECT_EQ(t.amount, 5);
  EXPECT_EQ(t.duration, 60u);  // modulo 2^32
  EXPECT_EQ(t.minimum, 90);
  EXPECT_EQ(t.cover_loss, 3.5);
  // A missing base stays empty instead of becoming 0, so size_cover can tell that no cover was
  // asked for.
  EXPECT_EQ(t.cover_base, nullopt);
  // An unreadable cap counts as no cap, expressed as the largest double so that the comparison
  // with a stake needs no special case.
  EXPECT_EQ(t.cover_cap, std::numeric_limits<double>::max());
  // Negative and floating-point durations both read as 0, which expiry_candidates turns into a
  // single try of 5.
  EXPECT_EQ(read_trade_request({{"duration", -5}}).duration, 0u);
  EXPECT_EQ(read_trade_request({{"duration", 30.0}}).duration, 0u);
}

// With a floor of 85, an 80 just below it may be lifted to a listed 88, but a 70 is kept as it is.
// A 0 is not a usable figure, so the list replaces it outright. The gate's 90 wins even where a
// catalogue figure of 60 blocks the list and the signal.
TEST(PoLogic, ChoosePayout) {
  const auto none = std::optional<std::int64_t>();
  const struct {
    std::int64_t p;
    std::optional<std::int64_t> c, s, l, g;
    std::int64_t m;
    std::int64_t figure;
    // The view points at string literals, which live as long as the program, so it cannot dangle.
    std::string_view source;
    bool usable;
  } cases[] = {
      {80, 86, none, none, none, 85, 86, "catalog", true},
      {80, 95, none, none, none, 85, 80, "ssid", true},  // 15 points above: not trusted
      {80, none, none, 88, none, 85, 88, "edge-list", true},
      {70, none, none, 88, none, 85, 70, "ssid", true},  // far below the floor: kept, refused later
      {0, none, none, 88, none, 85, 88, "edge-list", true},
      {80, 60, 90, 88, none, 85, 80, "ssid", true},  // the list and signal ignored: catalogue far below
      {80, 60, 90, 88, 90, 85, 90, "gate", true},
      {90, none, 95, none, none, 85, 90, "ssid", true},
      {80, none, 88, none, none, 85, 88, "signal", true},
      {80, 86, 88, none, none, 85, 86, "catalog", true},  // the catalogue already clears the floor
      {70, 90, 88, none, none, 85, 88, "signal", true},  // catalogue above the floor, too far to lift
      {0, none, none, none, none, 85, 0, "ssid", false},
      {0, none, 101, 0, 120, 85, 0, "ssid", false},  // out-of-range page figures are ignored
      {45, 50, none, none, none, 0, 50, "catalog", true},  // m 0 counts as a floor of 50
      {80, none, none, 85, none, 99, 80, "ssid", true},  // m 99 counts as 92: the list is under it
      {81, none, none, 93, none, 99, 93, "edge-list", true},  // 81 is in the band 80..91
  };
  for (const auto& c : cases) {
    PayoutChoice r = choose_payout(c.p, c.c, c.s, c.l, c.g, c.m);
    // Adds the row's figures to a failure of the checks below, which would otherwise not say which
    // row broke.
    SCOPED_TRACE(::testing::Message() << "P " << c.p << " m " << c.m);
    EXPECT_EQ(r.figure, c.figure);
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.usable, c.usable);
  }
}

TEST(PoLogic, GateFigureFallbacks) {
  // One request is changed step by step through this test, so each check depends on the
  // assignments before it and they cannot be reordered.
  TradeRequest t;
  t.minimum = 85;
  EXPECT_EQ(gate_figure(false, 0, nullopt, t), nullopt) << "no lookup, no signal, a floor: refused";
  t.signal_payout = 86;
  auto g = gate_figure(false, 0, nullopt, t);
  // Stops the test here if the result is empty, since the next lines dereference it.
  ASSERT_TRUE(g);
  EXPECT_EQ(g->figure, 86);
  EXPECT_EQ(g->source, "signal");
  t.signal_payout = nullopt;
  t.minimum = 0;
  g = gate_figure(false, 0, nullopt, t);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->figure, 0);
  // With a minimum of 0 the trade goes on without a payout figure. The empty source tells this
  // apart from a figure of 0 that was really read.
  EXPECT_EQ(g->source, nullopt);
  g = gate_figure(true, 77, 80, t);
  // 77 stays although 80 is on offer, because a minimum of 0 counts as a floor of 50 and 77
  // already clears it.
  EXPECT_EQ(g->figure, 77);
  EXPECT_EQ(g->source, "ssid");
  // A usable signal replaces a gate figure under the minimum.
  t.minimum = 85;
  t.signal_payout = 87;
  g = gate_figure(true, 60, 60, t);
  EXPECT_EQ(g->figure, 87);
  EXPECT_EQ(g->source, "signal");
}

// The stake is (base * payout + loss) / payout, rounded up to the cent: (5 * 0.8 + 10) / 0.8 =
// 17.5, and at 70% 19.2857 becomes 19.29. At 59%, without a base or with a zero loss, nothing is
// sized. When the loss is covered the minimum drops to 60, but one already lower, such as 40, is
// not raised.
TEST(PoLogic, CoverSizing) {
  const struct {
    std::int64_t payout;
    std::optional<double> loss, base;
    double cap;
    std::int64_t minimum;
    double stake;
    bool sized;
    std::int64_t effective;
  } cases[] = {
      {80, 10, 5, std::numeric_limits<double>::max(), 90, 17.5, true, 60},
      {80, 10, 5, 10, 90, 5, false, 90},  // the cap holds the stake; 4 < 10 keeps the minimum
      {59, 10, 5, 1000, 90, 5, false, 90},
      {70, 10, 5, 1000, 85, 19.29, true, 60},
      {80, 10, nullopt, 1000, 90, 5, false, 90},
      {80, 0, 5, 1000, 90, 5, false, 90},
      {80, 1, 1, 1000, 90, 5, false, 60},  // already covered: no sizing, the minimum still drops
      {80, 10, 5, 1000, 40, 17.5, true, 40},
  };
  for (const auto& c : cases) {
    TradeRequest t;
    t.cover_loss = c.loss;
    t.cover_base = c.base;
    t.cover_cap = c.cap;
    t.minimum = c.minimum;
    // The requested stake is 5 in each row, so a result of 5 means it was left alone. In the row
    // with loss 1 and base 1 the formula gives 2.25, which 5 already exceeds.
    CoverSizing r = size_cover(5, c.payout, t);
    SCOPED_TRACE(::testing::Message() << "P " << c.payout << " cap " << c.cap);
    EXPECT_DOUBLE_EQ(r.stake, c.stake);
    EXPECT_EQ(r.sized, c.sized);
    // smart_from keeps the stake from before sizing, so it is only checked where sizing took
    // place.
    if (c.sized) EXPECT_EQ(r.smart_from, 5);
    EXPECT_EQ(r.effective_minimum, c.effective);
  }
  // The formula's own order of operations, to the cent.
  TradeRequest t;
  t.cover_loss = 4.5;
  t.cover_base = 1.5;
  t.cover_cap = 1000;
  // The expected value repeats the formula step by step because rounding up magnifies tiny
  // floating-point differences: a result a hair above a whole cent would move up by a full cent.
  // Here 5.88 / 0.92 = 6.3913 becomes 6.40.
  EXPECT_DOUBLE_EQ(size_cover(3, 92, t).stake, std::ceil(((1.5 * 0.92 + 4.5) / 0.92) * 100) / 100);
}

// An asset error leaves the session online even when its text contains "expired", as the third row
// shows. A closed connection is offline but not expired, and a login refusal is both.
TEST(PoLogic, ClassifiedFailures) {
  const struct {
    const char* text;
    bool online;
    bool expired;
  } cases[] = {
      {"SSID expired or invalid (not authorized)", false, true},
      {"asset not found", true, false},
      {"Unknown asset: XYZ expired", true, false},
      {"websocket connection closed", false, false},
      {"Invalid token", false, true},
  };
  for (const auto& c : cases) {
    // The whole reply is compared, so an extra or missing key fails too.
    ClassifiedError e = classify_failure(c.text);
    EXPECT_EQ(e.reply, (json{{"success", false},
                             {"online", c.online},
                             {"connected", c.online},
                             {"error", c.text},
                             {"expired", c.expired}}))
        << c.text;
    // The session is dropped exactly when the reply says offline, so an asset error does not cost
    // a reconnect.
    EXPECT_EQ(e.drop_session, !c.online);
  }
}

TEST(PoLogic, OrderPayloadReaders) {
  EXPECT_EQ(accepted_deal_id({{"id", "abc"}}), "abc");
  // An empty id is still an id; only a null or missing one gives nullopt.
  EXPECT_EQ(accepted_deal_id({{"id", ""}}), "");
  EXPECT_EQ(accepted_deal_id({{"id", 98765}}), "98765");
  // A whole number sent as floating point is written without ".0", so both spellings give the same
  // id.
  EXPECT_EQ(accepted_deal_id({{"id", 98765.0}}), "98765");
  EXPECT_EQ(accepted_deal_id({{"id", nullptr}}), nullopt);
  EXPECT_EQ(accepted_deal_id({{"deal", 1}}), nullopt);
  EXPECT_EQ(order_refusal_text({{"error", "IncorrectExpTime"}}), "IncorrectExpTime");
  // A message that is not text is written out as JSON, and with neither key present the whole
  // payload serves as the text.
  EXPECT_EQ(order_refusal_text({{"message", {{"code", 3}}}}), R"({"code":3})");
  EXPECT_EQ(order_refusal_text({{"x", 1}}), R"({"x":1})");
  // Seconds and duration are added before scaling to milliseconds, and the half second survives:
  // 1000.5 * 1000 = 1,001,500.
  EXPECT_EQ(settle_at_ms(1000.5, 0), 1001500u);
  EXPECT_EQ(settle_at_ms(1000.0, 60), 1060000u);
  EXPECT_EQ(plain_number(50), "50");
  EXPECT_EQ(plain_number(42.5), "42.5");
  EXPECT_EQ(plain_number(0.1), "0.1");
  // Large values are written digit by digit, with no exponent.
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
}

TEST(PoLogic, PlaceChecks) {
  EXPECT_EQ(normalise_side(" sell "), "SELL");
  EXPECT_EQ(normalise_side("Buy"), "BUY");
  EXPECT_EQ(normalise_side("CALL"), nullopt);
  EXPECT_EQ(normalise_side(""), nullopt);
  // The cap itself is allowed and one cent more is not. NaN compares false with everything, so the
  // check must be one that NaN fails, not a plain test for amount <= 0.
  const struct {
    double amount;
    std::optional<std::string> refusal;
  } stakes[] = {
      {1000, nullopt},
      {0.01, nullopt},
      {1000.01, "Stake 1000.01 is above the 1000 safety cap; not placed."},
      {1500, "Stake 1500.00 is above the 1000 safety cap; not placed."},
      {0, "amount must be > 0"},
      {-5, "amount must be > 0"},
      {std::nan(""), "amount must be > 0"},
  };
  for (const auto& s : stakes) EXPECT_EQ(stake_refusal(s.amount), s.refusal) << s.amount;
  EXPECT_EQ(rate_limit_text(), "More than 20 trades in a minute; paused as a safety stop.");
  // These figures must agree with read_min_payout: 90 by default, 0 kept, the rest held to 50..92.
  EXPECT_EQ(place_min_payout(nullopt), 90);
  EXPECT_EQ(place_min_payout(0), 0);
  EXPECT_EQ(place_min_payout(30), 50);
  EXPECT_EQ(place_min_payout(91), 91);
  EXPECT_EQ(place_min_payout(95), 92);
}

TEST(PoLogic, TheStakeRefusalWritesItsFiguresWithADotInACommaLocale) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char scratch[] = "/tmp/sarnavel-po-logic-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  {
    // The inner block destroys this object before the folder it was given is removed.
    testing::CommaLocale comma(scratch);
    ASSERT_TRUE(comma.ok()) << "localedef could not build de_DE (the locales package)";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    // Proves that the comma is really in force. Without it the check below could pass under an
    // ordinary locale and show nothing.
    ASSERT_STREQ(check, "0,5") << "the locale does not write a comma";
    EXPECT_EQ(stake_refusal(1000.01), "Stake 1000.01 is above the 1000 safety cap; not placed.");
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

TEST(PoLogic, RateWindow) {
  std::deque<std::chrono::steady_clock::time_point> recent;
  // The time is passed in, so the test steps through a minute without sleeping. Starting an hour
  // in keeps the times clear of the clock's zero.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(admit_place(recent, t0 + std::chrono::seconds(i)));
  EXPECT_FALSE(admit_place(recent, t0 + std::chrono::seconds(30))) << "the twenty-first within 60 s";
  EXPECT_EQ(recent.size(), 20u) << "a refusal records nothing";
  EXPECT_FALSE(admit_place(recent, t0 + std::chrono::milliseconds(59'999)));
  // The window is exclusive at its far end: at 59.999 s the first place still counts, at exactly
  // 60 s it has left and 19 remain.
  EXPECT_TRUE(admit_place(recent, t0 + std::chrono::seconds(60))) << "60 s after the oldest";
}

// References hold 1 to 64 ASCII letters, digits and the marks shown. The explicit length 3 in the
// last row keeps the zero byte; built from a plain literal the string would end at "a", which is
// valid.
TEST(PoLogic, OrderReferences) {
  const struct {
    std::string ref;
    bool ok;
  } refs[] = {
      {"bot1:2026-01-05T10:00:00.123-3", true},
      {"A.b_c:d-9", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"a\u00e9", false},
      {"a\n", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& r : refs) EXPECT_EQ(is_order_ref(r.ref), r.ok) << r.ref;

  // The last 1024 are kept; the oldest goes first.
  OrderRefs used;
  // One more than the limit, so exactly r0 must have gone.
  for (int i = 0; i < 1025; ++i) used.add("r" + std::to_string(i));
  EXPECT_FALSE(used.contains("r0"));
  for (int i = 1; i < 1025; ++i) EXPECT_TRUE(used.contains("r" + std::to_string(i))) << i;
  used.add("r1");  // again: still the oldest kept
  used.add("r1025");
  EXPECT_FALSE(used.contains("r1"));
  // Adding r1 again must neither renew its place nor take a second slot, so r1025 pushes out r1
  // alone.
  EXPECT_TRUE(used.contains("r2"));
}

TEST(PoLogic, TradeRequestOfAPlace) {
  PlaceArgs a;
  a.currency = "EURUSD_otc";
  a.side = "BUY";
  a.amount = 2;
  // Comparing the whole object also proves that unset options leave no key behind, and that
  // duration and minimum payout are sent with their defaults.
  EXPECT_EQ(build_trade_request(a, "S"), (json{{"cmd", "trade"},
                                               {"ssid", "S"},
                                               {"currency", "EURUSD_otc"},
                                               {"side", "BUY"},
                                               {"amount", 2.0},
                                               {"duration", 60},
                                               {"min_payout", 90}}));
  a.duration = 30;
  a.min_payout = 0;
  // 49 and 101 lie just outside the accepted 50..100 and are left out without an error; 50 and 100
  // below are the bounds themselves.
  a.signal_payout = 49;
  a.list_payout = 101;
  a.cover_loss = 3.2;
  json r = build_trade_request(a, "S");
  EXPECT_EQ(r["duration"], 30);
  // The 0 has to be sent, since read_trade_request takes a missing key as 90.
  EXPECT_EQ(r["min_payout"], 0);
  EXPECT_FALSE(r.contains("signal_payout"));
  EXPECT_FALSE(r.contains("list_payout"));
  EXPECT_FALSE(r.contains("cover_loss")) << "no base: no cover keys at all";
  a.signal_payout = 50;
  a.list_payout = 100;
  a.cover_base = 1.5;
  r = build_trade_request(a, "S");
  EXPECT_EQ(r["signal_payout"], 50);
  EXPECT_EQ(r["list_payout"], 100);
  EXPECT_EQ(r["cover_loss"], 3.2);
  EXPECT_EQ(r["cover_base"], 1.5);
  // The cap was never set, so this is the default. It is compared as text because JSON equality
  // treats 1000 and 1000.0 as the same.
  EXPECT_EQ(compact_json(r["cover_cap"]), "1000.0");
}

// Only a literal true counts as success; "yes" does not. mayBeOpen is set for a success, a pending
// or taken order, a late watch and a reply that is not an object, where the outcome is unknown. A
// wrongly typed currency gives null and does not fall back to the asset, and a negative latency
// also gives null.
TEST(PoLogic, PlaceResultOfReplies) {
  const struct {
    json reply;
    // The rows need the J delimiter because their text contains a bracket followed by a quote,
    // which would end a plain raw string.
    std::string written;
  } cases[] = {
      {{{"success", true}, {"deal_id", 12345}, {"amount", 5.0}, {"side", "BUY"}, {"asset", "EURUSD_otc"}, {"latency_ms", 41}},
       R"J({"success":true,"dealId":"12345","error":null,"amount":5.0,"side":"BUY","currency":"EURUSD_otc","latencyMs":41,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}},
       R"J({"success":false,"dealId":null,"error":null,"amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":null})J"},
      {{{"success", false}, {"pending", true}, {"error", "worker timeout"}},
       R"J({"success":false,"dealId":null,"error":"worker timeout (not retried — check PO opened)","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"pending", true}, {"error", "PO did not answer the order in time"}, {"asset", "X"}},
       R"J({"success":false,"dealId":null,"error":"worker timeout (not retried — check PO opened)","amount":null,"side":null,"currency":"X","latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"pending", true}, {"error", "websocket connection closed"}, {"duration_sec", 60}},
       R"J({"success":false,"dealId":null,"error":"websocket connection closed (not retried — check PO opened)","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","durationSec":60,"mayBeOpen":true,"orderRef":null})J"},
      {{{"success", true}, {"deal_id", "d"}, {"duration_sec", 5}, {"late_watch", true}},
       R"J({"success":true,"dealId":"d","error":null,"amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","durationSec":5,"mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"error", "Server busy"}, {"late_watch", true}},
       R"J({"success":false,"dealId":null,"error":"Server busy","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","lateWatch":true,"mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"pending", true}, {"error", "worker timeout"}, {"late_watch", true}},
       R"J({"success":false,"dealId":null,"error":"worker timeout (not retried — check PO opened)","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"error", "payout 80% < 85%"}, {"currency", 7}, {"asset", "X"}, {"latency_ms", -1}},
       R"J({"success":false,"dealId":null,"error":"payout 80% < 85%","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":null})J"},
      {{{"success", "yes"}, {"dealId", "d-1"}},
       R"J({"success":false,"dealId":"d-1","error":null,"amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":null})J"},
      {json::array(),
       R"J({"success":false,"dealId":null,"error":null,"amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"error", "order not sent: the request had already timed out"}},
       R"J({"success":false,"dealId":null,"error":"order not sent: the request had already timed out","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":null})J"},
      {{{"success", false}, {"error", "PO returned no deal id"}, {"asset", "X"}, {"taken", true}},
       R"J({"success":false,"dealId":null,"error":"PO returned no deal id","amount":null,"side":null,"currency":"X","latencyMs":null,"via":"worker","mayBeOpen":true,"orderRef":null})J"},
      {{{"success", false}, {"error", "IncorrectExpTime"}, {"duration_sec", 5}},
       R"J({"success":false,"dealId":null,"error":"IncorrectExpTime","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","durationSec":5,"mayBeOpen":false,"orderRef":null})J"},
      {{{"success", false}, {"error", "SSID expired or invalid (not authorized)"}, {"expired", true}},
       R"J({"success":false,"dealId":null,"error":"SSID expired or invalid (not authorized)","amount":null,"side":null,"currency":null,"latencyMs":null,"via":"worker","mayBeOpen":false,"orderRef":null})J"},
  };
  // Comparing the written text fixes key order and number spelling as well, such as 5.0 for the
  // amount.
  for (const auto& c : cases) EXPECT_EQ(write_place_result(place_result_of(c.reply)).dump(), c.written) << c.reply.dump();
}

}  // namespace
}  // namespace sarnavel
