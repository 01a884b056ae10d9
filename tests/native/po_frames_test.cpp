/*
 * Checks how socket frames turn into PacketStep values, and how asset tables, balances, decimals,
 * UTF-8, outgoing frames and server URLs are read or written. Most tests walk a table of literal
 * inputs and print the input on a mismatch, so the failing row can be found. Text packets get a
 * new reader per row. The attachment test instead keeps one reader throughout, because a "451-"
 * text frame leaves a name behind for the next binary frame, and its steps therefore depend on
 * their order.
 */
#include "po_frames.hpp"

#include <gtest/gtest.h>

namespace sarnavel {
namespace {

using Kind = PacketStep::Kind;

// A leading "0" is answered with "40" whatever follows it, but a ping is answered only when it is
// exactly "2". A "42" packet becomes an event only if the rest is one complete JSON array starting
// with a string. The second element is the payload: ["a",1,2,3] gives 1, and a missing one gives
// null.
TEST(PoFrames, TextPackets) {
  struct Case {
    std::string frame;
    Kind kind;
    std::string answer_or_name;  // the answer, or the event's name
    json payload;
  } cases[] = {
      {R"(0{"sid":"a","upgrades":[],"pingInterval":25000,"pingTimeout":20000})", Kind::answer, "40", nullptr},
      {"0", Kind::answer, "40", nullptr},
      {"0garbage", Kind::answer, "40", nullptr},
      {"2", Kind::answer, "3", nullptr},
      {"2probe", Kind::ignore, "", nullptr},
      {"3", Kind::ignore, "", nullptr},
      {"", Kind::ignore, "", nullptr},
      {"4", Kind::ignore, "", nullptr},
      {"6", Kind::ignore, "", nullptr},
      {R"(40{"sid":"x"})", Kind::send_auth, "", nullptr},
      {"40", Kind::send_auth, "", nullptr},
      {"41", Kind::stop, "", nullptr},
      {"41/ns,", Kind::stop, "", nullptr},
      {R"(42["successauth",{"id":"a"}])", Kind::event, "successauth", json{{"id", "a"}}},
      {R"(42["ping"])", Kind::event, "ping", nullptr},
      {R"(42["a",1,2,3])", Kind::event, "a", 1},
      {R"(42 [ "a" , [1] ] )", Kind::event, "a", json::array({1})},
      {"42", Kind::ignore, "", nullptr},
      {"42[]", Kind::ignore, "", nullptr},
      {"42{}", Kind::ignore, "", nullptr},
      {"42[1,2]", Kind::ignore, "", nullptr},
      {R"(42["a")", Kind::ignore, "", nullptr},
      {R"(42["a"]x)", Kind::ignore, "", nullptr},
      {R"(43["a"])", Kind::ignore, "", nullptr},
      {R"(452-["a",{"_placeholder":true,"num":0}])", Kind::ignore, "", nullptr},
      {"99junk", Kind::ignore, "", nullptr},
      {"42" + std::string(500, '[') + std::string(500, ']'), Kind::ignore, "", nullptr},
  };
  for (const auto& c : cases) {
    // A new reader per row keeps a name left by one frame from affecting the next.
    PacketReader reader;
    PacketStep step = reader.text(c.frame);
    EXPECT_EQ(step.kind, c.kind) << c.frame;
    // The text column is compared for answers and events only, so its empty string in the other
    // rows checks nothing.
    if (c.kind == Kind::answer) EXPECT_EQ(step.answer, c.answer_or_name) << c.frame;
    if (c.kind == Kind::event) {
      EXPECT_EQ(step.event.name, c.answer_or_name) << c.frame;
      EXPECT_EQ(step.event.payload, c.payload) << c.frame;
    }
  }
}

// One reader is shared by all the steps, so moving or removing one changes what the later ones
// see.
TEST(PoFrames, BinaryAttachments) {
  PacketReader reader;
  // A binary frame without a pending name is dropped.
  EXPECT_EQ(reader.binary(R"([1])").kind, Kind::ignore);

  // Two "451-" packets in a row: the second name wins.
  EXPECT_EQ(reader.text(R"(451-["first",{"_placeholder":true,"num":0}])").kind, Kind::ignore);
  reader.text(R"(451-["updateAssets",{"_placeholder":true,"num":0}])");
  // The name stays pending until a binary frame takes it. The event's payload is then the parsed
  // attachment, not the placeholder object from the header.
  EXPECT_EQ(reader.pending_binary_event(), "updateAssets");
  PacketStep step = reader.binary(R"([[1,"EURUSD",0,0,0,92]])");
  ASSERT_EQ(step.kind, Kind::event);
  EXPECT_EQ(step.event.name, "updateAssets");
  EXPECT_EQ(step.event.payload, json::parse(R"([[1,"EURUSD",0,0,0,92]])"));
  // The name is used once.
  EXPECT_EQ(reader.binary("[]").kind, Kind::ignore);

  // A malformed "451-" forgets the earlier name.
  reader.text(R"(451-["x",{}])");
  reader.text("451-not json");
  EXPECT_FALSE(reader.pending_binary_event());
  // Valid JSON is not enough: the first element must be a string to become a pending name.
  reader.text(R"(451-[5])");
  EXPECT_FALSE(reader.pending_binary_event());

  // Bytes that are not JSON arrive as text, invalid UTF-8 replaced.
  reader.text(R"(451-["blob",{}])");
  // The literal is split because "\xfec" would be read as a single hex escape. Each of the two bad
  // bytes becomes its own U+FFFD, written as EF BF BD below.
  step = reader.binary("ab\xff\xfe" "c");
  ASSERT_EQ(step.kind, Kind::event);
  EXPECT_EQ(step.event.payload, "ab\xEF\xBF\xBD\xEF\xBF\xBD" "c");

  // A skipped (oversized) binary frame uses up the pending name.
  reader.text(R"(451-["big",{}])");
  reader.skipped(true);
  EXPECT_EQ(reader.binary("{}").kind, Kind::ignore);
  reader.text(R"(451-["big",{}])");
  // With false the skipped frame was not a binary one, so "big" is still pending and names the
  // next attachment.
  reader.skipped(false);
  EXPECT_EQ(reader.binary("{}").event.name, "big");
}

// A row counts only if it is an array with a string at 1 and a number or decimal string at 5;
// "8e1" reads as 80, while "n/a", null and "inf" drop the row. At 14 only true and the integer 1
// mean open, so 1.0, "1", 2 and null all read as closed.
TEST(PoFrames, AssetTable) {
  struct Case {
    const char* payload;
    // An input with no usable row gives nullopt, never an empty table.
    std::optional<std::vector<std::tuple<std::string, double, bool>>> table;
  } cases[] = {
      // Same name twice: the later row wins; rows shorter than 15 count as open.
      {R"([[1,"EURUSD",0,0,0,92],[2,"EURUSD",0,0,0,"90"]])", {{{"EURUSD", 90, true}}}},
      {R"([[1,"A",0,0,0,80,0,0,0,0,0,0,0,0,true],[1,"B",0,0,0,81,0,0,0,0,0,0,0,0,1],
          [1,"C",0,0,0,82,0,0,0,0,0,0,0,0,false],[1,"D",0,0,0,83,0,0,0,0,0,0,0,0,1.0],
          [1,"E",0,0,0,84,0,0,0,0,0,0,0,0,"1"],[1,"F",0,0,0,85,0,0,0,0,0,0,0,0,null],
          [1,"G",0,0,0,86,0,0,0,0,0,0,0,0,2]])",
       {{{"A", 80, true}, {"B", 81, true}, {"C", 82, false}, {"D", 83, false}, {"E", 84, false},
         {"F", 85, false}, {"G", 86, false}}}},
      {R"([[1,"X",0,0,0,"8e1"],[1,"Y",0,0,0,"+70.5"],[1,"Z",0,0,0,"n/a"],[1,"W",0,0,0,null]])",
       {{{"X", 80, true}, {"Y", 70.5, true}}}},
      {R"([[1,"A",0,0,0],[1,2,0,0,0,90],{"a":1},"row",[1,"B",0,0,0,"inf"]])", std::nullopt},
      {"[]", std::nullopt},
      {R"({"rows":[]})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto table = read_asset_table(json::parse(c.payload));
    ASSERT_EQ(table.has_value(), c.table.has_value()) << c.payload;
    if (!table) continue;
    // The size check catches rows that should have been dropped: of X, Y, Z and W only two may
    // remain.
    EXPECT_EQ(table->size(), c.table->size()) << c.payload;
    for (const auto& [name, payout, active] : *c.table) {
      // Has to be an ASSERT, because at() throws for a missing name.
      ASSERT_TRUE(table->count(name)) << name;
      EXPECT_EQ(table->at(name).payout, payout) << name;
      EXPECT_EQ(table->at(name).active, active) << name;
    }
  }
}

// Zero is a real balance and must stay distinct from nullopt, which stands for a missing, null or
// non-numeric value. "NaN" is refused as well.
TEST(PoFrames, BalanceAndBroadcastNames) {
  struct Case {
    const char* payload;
    std::optional<double> balance;
  } cases[] = {
      {R"({"balance":1234.5,"isDemo":1})", 1234.5}, {R"({"balance":"1234.5"})", 1234.5},
      {R"({"balance":0})", 0.0},                    {R"({"balance":null})", std::nullopt},
      {R"({"balance":"abc"})", std::nullopt},       {R"({"balance":"NaN"})", std::nullopt},
      {R"({"amount":5})", std::nullopt},            {R"([1234.5])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_balance(json::parse(c.payload)), c.balance) << c.payload;

  // Anything starting with "updateStream" is kept off the broadcast, while the shorter shared
  // start in "updateAsset" does not exclude a name.
  EXPECT_FALSE(is_broadcast_event("updateStream"));
  EXPECT_FALSE(is_broadcast_event("updateStreamXYZ"));
  EXPECT_TRUE(is_broadcast_event("updateAsset"));
  EXPECT_TRUE(is_broadcast_event("updateAssets"));
  EXPECT_TRUE(is_broadcast_event("disconnect"));
}

TEST(PoFrames, EventFramesAreCompactWithKeysInByteOrder) {
  // A null payload is left out entirely rather than written as a second element.
  EXPECT_EQ(event_frame("ps", nullptr), R"(42["ps"])");
  EXPECT_EQ(event_frame("auth", json::parse(R"({"b":1,"a":"x"})")), R"(42["auth",{"a":"x","b":1}])");
  // Byte order puts Z (5A) before _ (5F), a (61) and é (C3 A9).
  EXPECT_EQ(event_frame("e", json::parse(R"({"Z":1,"a":2,"_":3,"é":4})")), "42[\"e\",{\"Z\":1,\"_\":3,\"a\":2,\"é\":4}]");
  // Number types survive: 1.0 keeps its fraction, and the largest unsigned 64-bit value is written
  // exactly.
  EXPECT_EQ(event_frame("n", json::array({1.0, 0.1, -2, 1e21, 18446744073709551615ull})),
            R"(42["n",[1.0,0.1,-2,1e+21,18446744073709551615]])");
  EXPECT_EQ(event_frame("t", "line\n\"q\" \x01"), R"(42["t","line\n\"q\" \u0001"])");
  // An invalid byte is replaced, so bad text does not make the serialisation throw.
  EXPECT_EQ(event_frame("bad", "\xff"), "42[\"bad\",\"\xEF\xBF\xBD\"]");
  EXPECT_EQ(event_frame("o", json::object({{"asset", "EURUSD_otc"}, {"period", 60}})),
            R"(42["o",{"asset":"EURUSD_otc","period":60}])");
  EXPECT_EQ(kBrokerUserAgent.size(), 107u);
}

// A sequence that is merely cut short collapses into one U+FFFD, so F0 9F 98 gives one and a
// following x survives. Bytes that can never form a character are replaced one by one: the
// surrogate ED A0 80 gives three, and F4 90 80 80, beyond U+10FFFF, gives four.
TEST(PoFrames, LossyUtf8AndDecimals) {
  struct Utf8 {
    std::string in, out;
  } utf8[] = {
      {"plain", "plain"},
      {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
      {"\xc3", "\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xf0\x9f\x98x", "\uFFFDx"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a\x80" "b", "a\uFFFDb"},
  };
  for (const auto& c : utf8) EXPECT_EQ(lossy_utf8(c.in), c.out);

  // The whole text must be a decimal number. One leading sign is allowed, but spaces, hex, a
  // comma, inf and nan are refused, and so is 1e400, which overflows a double.
  struct Dec {
    const char* text;
    std::optional<double> value;
  } decimals[] = {
      {"90", 90.0},           {"-1.5e3", -1500.0},  {"+2", 2.0},
      {".5", 0.5},            {"1.", 1.0},          {"", std::nullopt},
      {" 1", std::nullopt},   {"1 ", std::nullopt}, {"0x10", std::nullopt},
      {"inf", std::nullopt},  {"nan", std::nullopt}, {"1e400", std::nullopt},
      {"+-1", std::nullopt},  {"1,5", std::nullopt},
  };
  for (const auto& c : decimals) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(PoFrames, ServerAddresses) {
  struct Case {
    const char* url;
    bool ok;
    // The header leaves out the default port, so "h:443" becomes "h", but keeps others. IPv6
    // brackets are removed from host and stay in the header.
    const char *host, *port, *host_header, *target;
  } cases[] = {
      {"wss://api-eu.po.market", true, "api-eu.po.market", "443", "api-eu.po.market",
       "/socket.io/?EIO=4&transport=websocket"},
      {"WSS://api-eu.po.market/", true, "api-eu.po.market", "443", "api-eu.po.market",
       "/socket.io/?EIO=4&transport=websocket"},
      {"wss://127.0.0.1:40001", true, "127.0.0.1", "40001", "127.0.0.1:40001", "/socket.io/?EIO=4&transport=websocket"},
      {"wss://h:443/socket.io/?EIO=4&transport=websocket", true, "h", "443", "h",
       "/socket.io/?EIO=4&transport=websocket"},
      {"wss://[::1]:8443/x?y=1#frag", true, "::1", "8443", "[::1]:8443", "/x?y=1"},
      {"wss://h?EIO=4", true, "h", "443", "h", "/?EIO=4"},
      {"ws://h", false, "", "", "", ""},
      {"https://h", false, "", "", "", ""},
      {"wss://", false, "", "", "", ""},
      {"wss://:443", false, "", "", "", ""},
      {"wss://h:0", false, "", "", "", ""},
      {"wss://h:65536", false, "", "", "", ""},
      {"wss://h:x", false, "", "", "", ""},
      {"wss://user@h", false, "", "", "", ""},
      {"wss://[::1", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto a = parse_server_url(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    // Refused URLs end here, so the empty strings in their rows are never compared.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->host_header, c.host_header) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace sarnavel
