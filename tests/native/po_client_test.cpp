/*
 * Tests the broker client from settings to session cache, mostly against a fake TLS broker whose
 * servers can be told to accept, refuse, stay silent or drop the link. A test sets the broker's
 * scenario first, connects, then makes the broker send frames and checks three views: the frames
 * the broker recorded, the client's locked state, and the events a subscribed listener received.
 * Listeners see only what arrives after they subscribe, so tests subscribe before they trigger
 * events. The cache tests add an engine on top and count broker connections to tell reuse from
 * reconnecting.
 */
#include "po_client.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "config_tables.hpp"
#include "engine_core.hpp"
#include "fake_broker.hpp"
#include "misnamed_server.hpp"
#include "po_balance.hpp"
#include "tls_roots.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using nlohmann::json;

const std::string kDemoSsid = R"(42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}])";
const std::string kRealSsid = R"(42["auth",{"session":"s3ss10n","isDemo":0,"uid":77,"platform":2}])";
// What the client must send for kDemoSsid: the same values with the keys sorted, so isDemo comes
// first and uid last.
const std::string kAuthFrame = R"(42["auth",{"isDemo":1,"platform":2,"session":"s3ss10n","uid":77}])";

// Blocks the test thread until a server accepts the login or the list is used up.
Result<PoClient> connect(const std::string& ssid, const BrokerServers& servers) {
  return block_on(connect_any_server(ssid, servers));
}

// Waits (polling) until the connection's state satisfies `test`.
template <class F>
bool wait_state(const PoClient& client, F test, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // The lock is a temporary that ends with the condition, so it is free during the sleep and the
    // connection can update its state between two looks.
    if (test(*client.state->lock())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PoLinkSettings, ServersAndTrust) {
  // The built-in roots are the whole bundle the build embedded.
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  std::string text((std::istreambuf_iterator<char>(bundle)), std::istreambuf_iterator<char>());
  std::size_t in_bundle = 0;
  // Each search starts one character after the last hit, so every certificate header is counted
  // once and the loop ends at npos.
  for (auto p = text.find("BEGIN CERTIFICATE"); p != std::string::npos; p = text.find("BEGIN CERTIFICATE", p + 1))
    ++in_bundle;
  EXPECT_GT(tls::builtin_root_count(), 100u);
  EXPECT_EQ(tls::builtin_root_count(), in_bundle);

  BrokerServers s = broker_servers(parse_test_peers(
      R"({"brokerDemo":["wss://127.0.0.1:1"],"brokerReal":["wss://127.0.0.1:2","wss://127.0.0.1:3"],)"
      R"("brokerOrigin":"https://broker.test","caFile":"/tmp/ca.pem"})"));
  EXPECT_EQ(s.demo, std::vector<std::string>{"wss://127.0.0.1:1"});
  EXPECT_EQ(s.real, (std::vector<std::string>{"wss://127.0.0.1:2", "wss://127.0.0.1:3"}));
  EXPECT_EQ(s.origin, "https://broker.test");
#ifdef SARNAVEL_TEST_BUILD
  // The extra CA file from the test peers is taken over only in a test build; other builds drop it
  // and keep the built-in roots alone.
  EXPECT_EQ(s.extra_ca_file, "/tmp/ca.pem");
#else
  EXPECT_EQ(s.extra_ca_file, "");
#endif
}

TEST(PoLinkSettings, BuiltInServerLists) {
  const auto demo = config::release_broker_demo();
  const auto real = config::release_broker_real();
  ASSERT_EQ(demo.size(), 3u);
  ASSERT_EQ(real.size(), 3u);
  for (auto list : {demo, real})
    for (std::string_view url : list) EXPECT_TRUE(url.starts_with("wss://")) << url;
  // A demo user's last resort is the first real-account server.
  EXPECT_EQ(demo[2], real[0]);
  EXPECT_NE(demo[0], real[0]);
}

class PoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef SARNAVEL_TEST_BUILD
    GTEST_SKIP() << "the test CA is trusted only by the test build";
#endif
    ASSERT_TRUE(broker.running()) << "the fake broker did not start";
  }
  FakeBroker broker;
};

TEST_F(PoClientTest, HandshakeBytes) {
  FakeBroker pinging(1, 300);  // engine pings every 300 ms
  ASSERT_TRUE(pinging.running());
  // Outer blanks, a newline and curly quotes, as a pasted text may have them, must all be cleaned
  // up, because the auth frame is compared byte for byte below.
  auto client = connect("  42[\u201cauth\u201d,{\u201csession\u201d:\u201cs3ss10n\u201d,\u201cisDemo\u201d:1,"
                        "\u201cuid\u201d:77,\u201cplatform\u201d:2}]\n",
                        pinging.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_TRUE(client.value().is_demo);
  EXPECT_TRUE(client.value().state->lock()->logged_in);

  json conn = pinging.connections(0).at(0);
  EXPECT_EQ(conn["url"], "/socket.io/?EIO=4&transport=websocket");
  EXPECT_EQ(conn["headers"]["origin"], "https://pocketoption.com");
  EXPECT_EQ(conn["headers"]["user-agent"], std::string(kBrokerUserAgent));
  EXPECT_EQ(conn["headers"]["host"], "127.0.0.1:" + std::to_string(pinging.ports[0]));
  // The client offers no WebSocket extensions, so compression is never negotiated.
  EXPECT_FALSE(conn["headers"].contains("sec-websocket-extensions"));

  const int c = conn["conn"].get<int>();
  // In Engine.IO "3" is the pong. Waiting for it first makes sure that the two login frames before
  // it have been recorded as well.
  ASSERT_TRUE(pinging.wait_frame(0, c, "3", 3s)) << "no pong to the engine's ping";
  auto texts = pinging.texts(0, c);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "40") << "the answer to the open packet";
  EXPECT_EQ(texts[1], kAuthFrame) << "the answer to the connect packet, keys in byte order";

  // Every engine ping is answered, and the link stays up.
  std::this_thread::sleep_for(1s);
  auto later = pinging.texts(0, c);
  // At one ping per 300 ms, a second brings about three more pongs on top of the one already seen,
  // so asking for three leaves room for a late one.
  EXPECT_GE(std::count(later.begin(), later.end(), "3"), 3);
  EXPECT_TRUE(client.value().state->lock()->alive);
}

TEST_F(PoClientTest, SendsTwoKeepAlivesIn31SecondsOfIdle) {
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  const int c = broker.conn_of(0);
  std::this_thread::sleep_for(31s);
  auto texts = broker.texts(0, c);
  // The exact count pins the period from both sides: if the first goes out after one period, 10 s
  // would give three in 31 s and 16 s only one.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"(42["ps"])"), 2);
  EXPECT_TRUE(client.value().state->lock()->alive);
}

TEST_F(PoClientTest, BinaryTablesAndBalance) {
  // The login's tables come inline; later ones as "451-" + binary frame.
  broker.scenario(0, "accept",
                  {{"inline", true},
                   {"assets", json::parse(R"([[1,"INLINE",0,0,0,77]])")},
                   {"balance", 10}});
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  PoClient& po = client.value();
  // The login's own tables must be in before the listener subscribes, since the first event it is
  // checked for is the new table.
  ASSERT_TRUE(wait_state(po, [](const PoClientState& s) { return s.balance == 10.0 && s.assets->count("INLINE"); }));

  EventReceiver listener = po.subscribe();
  json rows = json::array();
  // Column 1 is the asset's key, column 5 its payout and the last column its active flag. Row 7
  // gives BIN7 with 60 + 7 % 30 = 67 and false, because 7 is odd; row 8 is active.
  for (int i = 0; i < 300; ++i)
    rows.push_back(json::array({i, "BIN" + std::to_string(i), "", "currency", 2, 60 + i % 30, 60, 30, 3, 0, 170, 0,
                                json::array(), 1700000000, i % 2 == 0}));
  broker.act(0, json::array({{{"emitBinary", "updateAssets"}, {"data", rows}},
                             {{"emitBinary", "successupdateBalance"}, {"data", {{"balance", 1234.5}}}}}));
  // The balance is sent after the table and frames are handled in order, so once it shows, the 300
  // rows are in place too.
  ASSERT_TRUE(wait_state(po, [](const PoClientState& s) { return s.balance == 1234.5; }));
  {
    // The inner block releases the state lock before the waits on the listener below, so the
    // connection is not held up meanwhile.
    auto s = po.state->lock();
    EXPECT_EQ(s->assets->size(), 300u);
    EXPECT_FALSE(s->assets->count("INLINE")) << "a new table replaces the old one whole";
    ASSERT_TRUE(s->assets->count("BIN7"));
    EXPECT_EQ(s->assets->at("BIN7").payout, 67.0);
    EXPECT_FALSE(s->assets->at("BIN7").active);
    EXPECT_TRUE(s->assets->at("BIN8").active);
  }
  // Listeners got both events, the table's state visible first.
  Received a = block_on(listener.receive_for(2s));
  ASSERT_EQ(a.kind, Received::Kind::event);
  EXPECT_EQ(a.event->name, "updateAssets");
  EXPECT_EQ(a.event->payload.size(), 300u);
  EXPECT_EQ(block_on(listener.receive_for(2s)).event->name, "successupdateBalance");

  // A balance as text, inline.
  broker.act(0, json::array({{{"emit", "successupdateBalance"}, {"data", {{"balance", "99.25"}}}}}));
  ASSERT_TRUE(wait_state(po, [](const PoClientState& s) { return s.balance == 99.25; }));
  // A zero time-out is enough here because the balance is already in the state.
  EXPECT_EQ(block_on(wait_balance(po, 0s)), 99.25);
}

TEST_F(PoClientTest, ListenersSeeEventsInOrderAndTheDisconnectLast) {
  // The login is answered with nothing but its confirmation, so no asset or balance events can mix
  // into the list of names checked below.
  broker.on_auth(0, json::array({{{"emit", "successauth"}}}));
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  EventReceiver listener = client.value().subscribe();
  // Both names that begin with updateStream are missing from the expected list: such events are
  // not passed to listeners. updateAsset, one letter short of the table event, does get through.
  broker.act(0, json::array({{{"emit", "updateStream"}, {"data", json::array({1})}},
                             {{"emit", "updateStreamXYZ"}},
                             {{"emit", "updateAsset"}, {"data", 1}},
                             {{"emit", "successopenOrder"}, {"data", {{"id", "d1"}}}},
                             {{"disconnect", true}}}));
  std::vector<std::string> names;
  for (;;) {
    Received r = block_on(listener.receive_for(5s));
    // A timeout, a lag or the channel's end also leaves the loop, so a missing disconnect shows up
    // as a wrong list and not as a hang.
    if (r.kind != Received::Kind::event) break;
    names.push_back(r.event->name);
    if (r.event->name == "disconnect") {
      EXPECT_TRUE(r.event->payload.is_null());
      break;
    }
  }
  EXPECT_EQ(listener.try_receive().kind, Received::Kind::timeout) << "nothing after the disconnect";
  EXPECT_EQ(names, (std::vector<std::string>{"updateAsset", "successopenOrder", "disconnect"}));
  // Both flags must already be down by the time a listener has read the disconnect.
  auto s = client.value().state->lock();
  EXPECT_FALSE(s->alive);
  EXPECT_FALSE(s->logged_in);
}

TEST_F(PoClientTest, RefusalAndFailover) {
  broker.scenario(0, "failauth");
  broker.scenario(1, "notauthorized");
  // Servers are tried in list order. The first two refuse the login in different ways, and neither
  // refusal may stop the search before server 2 accepts.
  auto client = connect(kDemoSsid, broker.servers({0, 1, 2}));
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(broker.connection_count(0, 1), 1u);
  EXPECT_EQ(broker.connection_count(1, 1), 1u);
  EXPECT_EQ(broker.connection_count(2, 1), 1u);
  // A refused connection is closed, not left open.
  EXPECT_TRUE(broker.wait_closed(0, broker.conn_of(0), 5s));
  EXPECT_TRUE(broker.wait_closed(1, broker.conn_of(1), 5s));

  // First login wins: later servers are not contacted.
  FakeBroker second;
  ASSERT_TRUE(second.running());
  auto again = connect(kDemoSsid, second.servers({0, 1, 2}));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(second.connections(1).empty());

  // Servers 0 and 1 still refuse from before, so now the whole list does, and the refusal text is
  // what the caller gets.
  broker.scenario(2, "failauth");
  auto refused = connect(kDemoSsid, broker.servers({0, 1, 2}));
  EXPECT_EQ(refused.error(), "SSID expired or invalid (not authorized)");

  // The account kind picks the list.
  auto real = connect(kRealSsid, second.servers({0}));
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_FALSE(real.value().is_demo);
  // One of the two connections is the demo login of `again`, the other is this real one.
  EXPECT_EQ(second.connection_count(0, 2), 2u) << "the real list starts with server 0 as well";
  // Only the demo list is narrowed to server 2, so a connection there would show that the text
  // "true" had been taken for the number 1.
  auto demo_fallback = connect(R"(42["auth",{"session":"x","isDemo":"true"}])", second.servers({2}));
  ASSERT_TRUE(demo_fallback.ok());
  EXPECT_FALSE(demo_fallback.value().is_demo);
  EXPECT_EQ(second.connections(2).size(), 0u) << "\"true\" is not a demo flag: the real list was used";
}

TEST_F(PoClientTest, FailureTexts) {
  // Every case runs at once; the slow ones take the 12 s waits.
  broker.scenario(0, "silent");
  broker.scenario(1, "close");
  broker.scenario(2, "disconnect");
  BrokerServers untrusted = broker.servers();
  // Without the test CA the broker's certificate has no trusted issuer, so this copy of the
  // settings must fail in the TLS handshake.
  untrusted.extra_ca_file.clear();
  struct Case {
    std::string ssid;
    std::vector<std::string> urls;
    BrokerServers base;
    std::string error;
    // Cases that name no times must fail within 3 s; the two that run into a 12 s wait give 11 to
    // 13 s instead.
    std::chrono::milliseconds at_least{0}, at_most{3000};
  };
  std::vector<Case> cases = {
      {kDemoSsid, {broker.url(0)}, broker.servers(), "login timed out", 11000ms, 13000ms},
      {kDemoSsid, {broker.hang_url()}, broker.servers(), "connect timed out", 11000ms, 13000ms},
      {kDemoSsid, {broker.url(1)}, broker.servers(), "server closed the connection during login"},
      {kDemoSsid, {broker.url(2)}, broker.servers(), "server closed the connection during login"},
      {kDemoSsid, {"wss://127.0.0.1:9"}, broker.servers(), "connect failed: TCP connect: Connection refused"},
      {kDemoSsid, {broker.url(1)}, untrusted, "connect failed: TLS handshake: certificate verify failed"},
      {kDemoSsid, {"ws://127.0.0.1:9"}, broker.servers(), "connect failed: unusable server address"},
      {kDemoSsid, {}, broker.servers(), "no server reachable"},
      {R"(42["auth"])", {broker.url(1)}, broker.servers(), "SSID has no auth object"},
      {R"(42["auth",{}])", {broker.url(1)}, broker.servers(), "SSID has no session"},
      {R"(42["auth",{session}])", {broker.url(1)}, broker.servers(), "SSID is not valid JSON"},
  };
  std::vector<std::future<std::pair<Result<PoClient>, Clock::duration>>> runs;
  for (auto& c : cases) {
    // Each run gets its own settings. The coroutine takes them and the text as value parameters,
    // not captures, because the lambda and this `s` are gone before it finishes.
    BrokerServers s = c.base;
    s.demo = c.urls;
    runs.push_back(asio::co_spawn(
        platform::runtime().io(),
        [](std::string ssid, BrokerServers s) -> Task<std::pair<Result<PoClient>, Clock::duration>> {
          // The clock starts inside the coroutine, so each case is timed by itself and the order
          // in which the results are collected below does not matter.
          auto start = Clock::now();
          auto r = co_await connect_any_server(ssid, s);
          co_return std::make_pair(std::move(r), Clock::now() - start);
        }(c.ssid, s),
        asio::use_future));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto [result, took] = runs[i].get();
    ASSERT_FALSE(result.ok()) << cases[i].error;
    // Only the start is compared, because some errors carry further detail after the fixed text.
    EXPECT_TRUE(result.error().starts_with(cases[i].error)) << result.error() << " / " << cases[i].error;
    EXPECT_GE(took, cases[i].at_least) << cases[i].error;
    EXPECT_LE(took, cases[i].at_most) << cases[i].error;
  }
  // Only the "close" case reached server 1: the untrusted handshake ended
  // before the upgrade, and the session-id texts before any connect.
  EXPECT_EQ(broker.connection_count(1, 1), 1u);
}

// A certificate that the trusted test CA signed for another host is refused
// in the handshake; the same CA's certificate for the host asked for gets as
// far as the upgrade (which that server refuses).
TEST_F(PoClientTest, RefusesACertificateForAnotherHost) {
  // The misnamed server signs its certificate with the CA key that lies beside the broker's CA
  // file, so the issuer is trusted and only the name can be at fault.
  const std::string ca_dir = std::filesystem::path(broker.ca_file).parent_path().string();
  struct Case {
    const char* name;
    const char* san;
    const char* host;
    std::string error;
  } cases[] = {
      {"a name, asked by address", "DNS:other.test", "127.0.0.1", "connect failed: TLS handshake: certificate verify failed"},
      {"another address", "DNS:localhost,IP:127.0.0.2", "127.0.0.1", "connect failed: TLS handshake: certificate verify failed"},
      {"another name", "DNS:other.test,IP:127.0.0.2", "localhost", "connect failed: TLS handshake: certificate verify failed"},
      {"the address asked for", "IP:127.0.0.1", "127.0.0.1", "connect failed: WebSocket upgrade: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, since one serves a single connection. Its destructor waits in
    // pclose for the process to end, so the connect below has to take place.
    testing::MisnamedServer server(ca_dir, c.san);
    ASSERT_NE(server.port, 0) << "the misnamed server did not start";
    BrokerServers s = broker.servers();
    s.demo = {"wss://" + std::string(c.host) + ":" + std::to_string(server.port)};
    auto client = connect(kDemoSsid, s);
    ASSERT_FALSE(client.ok());
    EXPECT_TRUE(client.error().starts_with(c.error)) << client.error();
  }
}

TEST_F(PoClientTest, IgnoredFramesLeaveTheConnectionWorking) {
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  PoClient& po = client.value();
  const int c = broker.conn_of(0);
  // 2000 nested arrays are well-formed JSON, yet the frame must be dropped: no "deep" event may
  // reach the listener.
  const std::string deep = "42[\"deep\"," + std::string(2000, '[') + std::string(2000, ']') + "]";
  // Blanks alone exceed the frame limit by 1000 bytes, so it is the size that gets the frame
  // skipped.
  const std::string huge(kMaxFrameBytes + 1000, ' ');
  auto b64 = [](const std::string& s) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // `bits` + 6 is the number of input bits not yet written. For "M" (77) the loop writes 77 >> 2
    // = 19, "T", and leaves two bits; the step after the loop shifts those up to 16, "Q", and
    // padding gives "TQ==".
    int val = 0, bits = -6;
    for (unsigned char ch : s) {
      val = (val << 8) + ch;
      bits += 8;
      while (bits >= 0) {
        out.push_back(k[(val >> bits) & 0x3F]);
        bits -= 6;
      }
    }
    if (bits > -6) out.push_back(k[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
  };
  json frames = json::array({
      {{"raw", ""}},
      {{"raw", "3"}},
      {{"raw", "4"}},
      {{"raw", "6"}},
      {{"raw", "5upgrade"}},
      {{"raw", "42"}},
      {{"raw", "42{}"}},
      {{"raw", "42[]"}},
      {{"raw", "42[1]"}},
      {{"raw", "42[\"cut"}},
      {{"raw", "42[\"x\"] trailing"}},
      {{"raw", "451-[1]"}},
      {{"raw", "452-[\"two\",{},{}]"}},
      {{"raw", deep}},
      {{"rawBinary", b64("[1,2,3]")}},                      // no pending name
      {{"raw", "451-[\"updateAssets\",{\"_placeholder\":true,\"num\":0}]"}},
      {{"rawBinary", b64(huge)}},                            // too large: skipped, name used up
      {{"rawBinary", b64("[[1,\"LATE\",0,0,0,90]]")}},       // so this one has no name
      {{"emitBytes", "successupdateBalance"}, {"base64", b64("\xff\xfe not json")}},
      {{"raw", "99junk"}},
  });
  // Subscribed before the frames go out, so an event wrongly made from any of them would be seen.
  EventReceiver listener = po.subscribe();
  broker.act(0, frames);
  broker.act(0, json::array({{{"emit", "successupdateBalance"}, {"data", {{"balance", 42}}}}}));
  // The balance is sent last, so seeing 42 means that every frame before it has been handled. The
  // limit is longer because the oversized frame has to pass first.
  ASSERT_TRUE(wait_state(po, [](const PoClientState& s) { return s.balance == 42.0; }, 10s));
  {
    auto s = po.state->lock();
    EXPECT_TRUE(s->alive);
    EXPECT_TRUE(s->logged_in);
    EXPECT_FALSE(s->assets->count("LATE"));
  }
  // What did get through: the non-JSON attachment as text, then the balance.
  Received first = block_on(listener.receive_for(2s));
  ASSERT_EQ(first.kind, Received::Kind::event);
  EXPECT_EQ(first.event->name, "successupdateBalance");
  // The bytes ff and fe are not valid UTF-8, and each is replaced by one U+FFFD; the rest of the
  // text is kept.
  EXPECT_EQ(first.event->payload, "\uFFFD\uFFFD not json");
  EXPECT_EQ(block_on(listener.receive_for(2s)).event->payload, json({{"balance", 42}}));
  EXPECT_EQ(listener.try_receive().kind, Received::Kind::timeout);

  ASSERT_TRUE(send_event(po.outgoing, "still", {{"b", 1.0}, {"a", "x"}}).ok());
  // Sending still works as well: keys go out sorted, and 1.0 keeps its decimal point.
  EXPECT_TRUE(broker.wait_frame(0, c, R"(42["still",{"a":"x","b":1.0}])", 5s));
}

TEST_F(PoClientTest, ReleaseClosesAndSendAfterTheEndFails) {
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  const int c = broker.conn_of(0);
  // A held sender must not keep the connection alive; it only finds its queue closed.
  FrameSender keep = client.value().outgoing;  // a holder that outlives the handle
  { PoClient gone = std::move(client).value(); }
  EXPECT_TRUE(broker.wait_closed(0, c, 5s)) << "releasing the client closes the socket";
  // The sender may notice the close a little after the broker does, so this polls for up to 100 *
  // 20 ms = 2 s.
  for (int i = 0; i < 100 && keep.is_open(); ++i) std::this_thread::sleep_for(20ms);
  auto sent = send_event(keep, "late");
  EXPECT_EQ(sent.error(), "websocket is closed");
  EXPECT_FALSE(broker.wait_frame(0, c, R"(42["late"])", 200ms));
}

TEST_F(PoClientTest, BrokerDisconnectClosesTheSocket) {
  auto client = connect(kDemoSsid, broker.servers());
  ASSERT_TRUE(client.ok()) << client.error();
  const int c = broker.conn_of(0);
  broker.act(0, json::array({{{"disconnect", true}}}));
  EXPECT_TRUE(wait_state(client.value(), [](const PoClientState& s) { return !s.alive; }));
  EXPECT_TRUE(broker.wait_closed(0, c, 7s)) << "the socket is closed after the broker's 41";
  EXPECT_EQ(send_event(client.value().outgoing, "x").error(), "websocket is closed");
  auto texts = broker.texts(0, c);
  // The link ended soon after the login, so not a single keep-alive may have gone out.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"(42["ps"])"), 0);
}

class SessionCacheTest : public PoClientTest {
 protected:
  // The base class has already started the broker when this runs, and the lambda keeps its own
  // copy of the server list.
  std::shared_ptr<EngineCore> core =
      std::make_shared<EngineCore>([servers = broker.servers()] { return servers; });
};

TEST_F(SessionCacheTest, OneConnectionPerSessionIdUntilItDies) {
  auto first = block_on(core->session_cache.get_or_connect(kDemoSsid));
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = block_on(core->session_cache.get_or_connect("  " + kDemoSsid + "\n"));
  ASSERT_TRUE(second.ok());
  // The same pointer, not just an equal session: blanks around the text do not make a new cache
  // key.
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(broker.connection_count(0, 1), 1u);
  // The asset list is already there when get_or_connect returns, with no polling needed.
  EXPECT_EQ(first.value()->client.state->lock()->assets->count("EURUSD_otc"), 1u);

  // Two balance refreshes share the cached connection too.
  auto p1 = block_on(probe_balance(core, kDemoSsid));
  auto p2 = block_on(probe_balance(core, kDemoSsid));
  ASSERT_TRUE(std::holds_alternative<ProbedBalance>(p1));
  EXPECT_EQ(std::get<ProbedBalance>(p1).balance, 1234.5);
  // The broker's balance event names no currency, so the probe leaves it unset and does not guess
  // one.
  EXPECT_FALSE(std::get<ProbedBalance>(p1).currency);
  ASSERT_TRUE(std::holds_alternative<ProbedBalance>(p2));
  EXPECT_EQ(broker.connection_count(0, 1), 1u);

  // After the broker's "41" the next request opens a new connection.
  const int old_conn = broker.conn_of(0);
  broker.act(0, json::array({{{"disconnect", true}}}));
  // The state must show the link as dead before the next request, or the cache could hand out the
  // old session again.
  ASSERT_TRUE(wait_state(first.value()->client, [](const PoClientState& s) { return !s.alive; }));
  auto third = block_on(core->session_cache.get_or_connect(kDemoSsid));
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(third.value(), first.value());
  EXPECT_EQ(broker.connection_count(0, 2), 2u);
  EXPECT_TRUE(broker.wait_closed(0, old_conn, 7s));

  // remove() closes the cached connection even while someone holds it.
  const int new_conn = broker.conn_of(0, 1);
  // `third` still holds the session here, so the close must come from remove() itself and not from
  // the last owner letting go.
  block_on(core->session_cache.remove(kDemoSsid + " "));
  EXPECT_TRUE(broker.wait_closed(0, new_conn, 5s));
}

TEST_F(SessionCacheTest, ConcurrentRequestsShareOneConnect) {
  // All four requests are started before any result is collected, so the later ones arrive while
  // the first is still connecting. They must wait for it and share its session.
  std::vector<std::future<Result<std::shared_ptr<PoSession>>>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(asio::co_spawn(platform::runtime().io(), core->session_cache.get_or_connect(kDemoSsid),
                                  asio::use_future));
  std::vector<std::shared_ptr<PoSession>> sessions;
  for (auto& r : runs) {
    auto s = r.get();
    ASSERT_TRUE(s.ok()) << s.error();
    sessions.push_back(s.value());
  }
  for (auto& s : sessions) EXPECT_EQ(s, sessions[0]);
  EXPECT_EQ(broker.connection_count(0, 1), 1u);
}

TEST_F(SessionCacheTest, AssetWaitAndBalanceWait) {
  // No asset list: the session comes back about 4 s after the login, empty.
  broker.on_auth(0, json::array({{{"emit", "successauth"}}}));
  auto start = Clock::now();
  auto session = block_on(core->session_cache.get_or_connect(kDemoSsid));
  auto took = Clock::now() - start;
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_GE(took, 3900ms);
  EXPECT_LE(took, 5500ms);
  EXPECT_TRUE(session.value()->client.state->lock()->assets->empty());

  // No balance: the wait ends at its time-out; a zero time-out looks once.
  start = Clock::now();
  EXPECT_FALSE(block_on(wait_balance(session.value()->client, 300ms)));
  EXPECT_GE(Clock::now() - start, 290ms);
  EXPECT_FALSE(block_on(wait_balance(session.value()->client, 0ms)));
  // This probe reuses the cached session, which still has no balance, so it fails with a text
  // although the login itself worked.
  auto probe = block_on(probe_balance(core, kDemoSsid));
  ASSERT_TRUE(std::holds_alternative<std::string>(probe));
  EXPECT_EQ(std::get<std::string>(probe), "Pocket Option sent no balance");

  // A failed connect passes its text through and caches nothing.
  auto refused_core = std::make_shared<EngineCore>([s = broker.servers({})] { return s; });
  auto refused = block_on(probe_balance(refused_core, kDemoSsid));
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "no server reachable");
}

TEST_F(SessionCacheTest, ProbeGivesUpAfter25SecondsAndFreesTheCache) {
  // Each silent server costs a 12 s login wait, so three would take 36 s. The probe's own limit of
  // 25 s therefore strikes about a second into the third server, which is why the close is checked
  // on server 2.
  for (int i = 0; i < 3; ++i) broker.scenario(i, "silent");
  auto slow = std::make_shared<EngineCore>([s = broker.servers({0, 1, 2})] { return s; });
  auto start = Clock::now();
  auto probe = block_on(probe_balance(slow, kDemoSsid));
  auto took = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<std::string>(probe));
  EXPECT_EQ(std::get<std::string>(probe), "Pocket Option did not answer in time");
  EXPECT_GE(took, 24500ms);
  EXPECT_LE(took, 26500ms);

  // The abandoned connect released the cache's lock and its connection.
  EXPECT_TRUE(broker.wait_closed(2, broker.conn_of(2), 5s));
  broker.scenario(0, "accept");
  start = Clock::now();
  auto session = block_on(slow->session_cache.get_or_connect(kDemoSsid));
  ASSERT_TRUE(session.ok()) << session.error();
  // Had the abandoned connect kept the cache locked, this request would hang; instead server 0
  // accepts at once.
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace sarnavel
