/*
 * Checks the rules behind desktop toasts with tables of inputs and expected results: how long one
 * stays up, what it shows, where it sits and who may act on it. toast_content builds the object
 * that toast_init_script turns into a script. admit_toast and drop_toast change a list owned by
 * the caller, so each step on it depends on the ones before.
 */
#include <gtest/gtest.h>

#include "desktop_toast.hpp"

using namespace sarnavel;

// A missing or zero duration gives 7000; other values are clamped to 2000 through 12000.
TEST(ToastRules, HoldTime) {
  struct Row {
    std::optional<std::uint64_t> duration;
    std::uint64_t hold;
  } rows[] = {
      {std::nullopt, 7000}, {0, 7000},         {1, 2000},         {1999, 2000},
      {2000, 2000},         {6500, 6500},      {12000, 12000},    {12001, 12000},
      {60000, 12000},       {UINT64_MAX, 12000},
  };
  for (const auto& r : rows) EXPECT_EQ(toast_hold_ms(r.duration), r.hold) << r.duration.value_or(0);
}

TEST(ToastRules, ContentObject) {
  // The side is upper-cased by full Unicode rules, so one sharp s becomes SS. Some literals are
  // split because a hex escape swallows the hex digits after it, such as the B of BTC.
  struct Row {
    const char *bot, *side, *body;
    const char* pair;
    const char* side_out;
  } rows[] = {
      {"VOREL", "buy", "EUR/USD OTC \xC2\xB7 Call", "EUR/USD OTC", "BUY"},
      {" TANIS ", "  sell\t", "  GBP/JPY  ", "GBP/JPY", "SELL"},
      // Only the first middle dot splits; the rest stays in the body.
      {"QOR", "Call", "AUD/CAD\xC2\xB7Put\xC2\xB7x", "AUD/CAD", "CALL"},
      // No-break and ideographic spaces count as white space.
      {"b", "\xC2\xA0" "put\xE3\x80\x80", "\xE3\x80\x80" "BTC/USD \xC2\xB7", "BTC/USD", "PUT"},
      {"b", "stra\xC3\x9F" "e", "", "", "STRASSE"},
  };
  for (const auto& r : rows) {
    json c = toast_content(r.bot, r.side, r.body, 7000);
    EXPECT_EQ(c["bot"], r.bot);  // passed on untrimmed
    EXPECT_EQ(c["body"], r.body);
    EXPECT_EQ(c["pair"], r.pair) << r.body;
    EXPECT_EQ(c["side"], r.side_out) << r.side;
    EXPECT_EQ(c["ms"], 7000);
  }
  // Keys in byte order.
  EXPECT_EQ(toast_content("V", "buy", "A \xC2\xB7 B", 2000).dump(),
            R"({"body":"A · B","bot":"V","ms":2000,"pair":"A","side":"BUY"})");
}

TEST(ToastRules, InitScriptCannotBreakOutOfItsScript) {
  std::string s = toast_init_script(toast_content("</script><script>alert(1)</script>", "buy", "x\u2028y", 7000));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("window.__SV_TOAST__={", 0), 0u);
  EXPECT_EQ(s.back(), ';');
  EXPECT_EQ(s.find("</script"), std::string::npos);
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);  // U+2028 ends a line in older engines
}

TEST(ToastRules, SlotPositions) {
  // At scale 1, x is the right edge minus 404 and y is the bottom edge minus 146 and another 142
  // per index: index 2 gives 1040 - 146 - 284 = 610.
  struct Row {
    platform::Rect work;
    double scale;
    std::size_t index;
    platform::Point at;
  } rows[] = {
      {{0, 0, 1920, 1040}, 1.0, 0, {1516, 894}},
      {{0, 0, 1920, 1040}, 1.0, 1, {1516, 752}},
      {{0, 0, 1920, 1040}, 1.0, 2, {1516, 610}},
      // A work area that does not start at the origin (a second monitor, a top panel).
      {{1920, 32, 1600, 868}, 1.0, 0, {3116, 754}},
      // Scaled screens: offsets in logical pixels times the scale.
      {{0, 0, 3840, 2080}, 2.0, 0, {3032, 1788}},
      {{0, 0, 3840, 2080}, 2.0, 2, {3032, 1220}},
  };
  for (const auto& r : rows) {
    platform::Point p = toast_slot(r.work, r.scale, r.index);
    EXPECT_EQ(p.x, r.at.x) << r.index << " @" << r.scale;
    EXPECT_EQ(p.y, r.at.y) << r.index << " @" << r.scale;
  }
}

TEST(ToastRules, AdmitKeepsThreeNewestFirst) {
  std::vector<ToastEntry> list;
  EXPECT_TRUE(admit_toast(list, {toast_label(1), 1}).empty());
  EXPECT_TRUE(admit_toast(list, {toast_label(2), 2}).empty());
  EXPECT_TRUE(admit_toast(list, {toast_label(3), 3}).empty());
  // The returned labels name the entries pushed off the list, here the oldest.
  EXPECT_EQ(admit_toast(list, {toast_label(4), 4}), std::vector<std::string>{"toast-1"});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "toast-4");
  EXPECT_EQ(list[1].label, "toast-3");
  EXPECT_EQ(list[2].label, "toast-2");

  EXPECT_TRUE(drop_toast(list, 3));
  EXPECT_FALSE(drop_toast(list, 3));
  EXPECT_FALSE(drop_toast(list, 99));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, 2u);  // moved down to slot 1
}

TEST(ToastRules, WhoMayActOnAToast) {
  // The number in the label must match whole: toast-70 does not pass for 7, and a missing number
  // does not count as 0.
  struct Row {
    const char* caller;
    std::uint64_t id;
    bool allowed;
  } rows[] = {
      {"main", 7, true},      {"toast-7", 7, true},  {"toast-7", 8, false},
      {"toast-70", 7, false}, {"toast-", 0, false},  {"mini", 7, false},
  };
  for (const auto& r : rows) EXPECT_EQ(toast_call_allowed(r.caller, r.id), r.allowed) << r.caller << " " << r.id;
}
