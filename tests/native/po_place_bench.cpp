// The order path over TLS on loopback against the fake broker, on a warm
// connection: the po_place entry -> the fake receives "openOrder" -> its
// answer -> PlaceResult, with the handler called directly and through the
// dispatcher (as a page call comes in).
// Beside it, in the same run and against the same fake, the npm
// socket.io-client doing only the emit-and-await of the same frame; and the
// pieces of our path on their own (vault read, front-door hop, refusals).
//
// Percentiles are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "dispatch.hpp"
#include "fake_app.hpp"
#include "fake_broker.hpp"
#include "po_logic.hpp"
#include "po_trade.hpp"
#include "ssid_vault.hpp"
#include "vault_test_env.hpp"

using namespace sarnavel;
using nlohmann::json;

namespace {

const std::string kDemoSsid = R"(42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}])";

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// One fake broker, one profile with a saved session id and one trading state
// for the whole run.
struct Bench {
  Bench() {
    if (!broker.running()) return;
    app.app->states().put(state);
    attach_app_handle(*state, app.handle);
    Call save = sarnavel::testing::page_call("ssid_save", {{"botId", "bot1"}, {"account", "demo"}, {"ssid", kDemoSsid}});
    if (!cmd_ssid_save(save).success()) return;
    // A table the size the broker sends (some 300 assets), so that the
    // snapshots each order takes cost what they cost for real.
    json rows = json::array({json::array({5, "EURUSD_otc", "EUR/USD OTC", "currency", 2, 92})});
    for (int i = 0; i < 300; ++i) {
      const std::string name = "ASSET" + std::to_string(100 + i) + (i % 2 ? "_otc" : "");
      rows.push_back(json::array({i + 10, name, name, "currency", 2, 60 + i % 33}));
    }
    broker.scenario(0, "accept", {{"assets", rows}});
    // The answer, then the deal's close a moment later, so that each deal
    // watch ends at once instead of piling up over the run.
    broker.command({{"cmd", "on"},
                    {"server", 0},
                    {"event", "openOrder"},
                    {"actions", json::array({{{"emit", "successopenOrder"},
                                              {"data", {{"id", "$payload.requestId"}, {"requestId", "$payload.requestId"}}}},
                                             {{"delayMs", 5}},
                                             {{"emit", "successcloseOrder"},
                                              {"data", {{"id", "$payload.requestId"}, {"profit", 4.6}}}}})}});
    ready = true;
  }

  // The handler itself on this thread, as the dispatcher's pool thread runs it.
  Outcome run(const std::string& command, json args) {
    Call c = sarnavel::testing::page_call(command, std::move(args), app.handle);
    return run_handler(*find_command(command), c);
  }
  Outcome call(const std::string& command, json args) {
    std::promise<Outcome> done;
    auto answer = done.get_future();
    invoke_handler(sarnavel::testing::page_call(command, std::move(args), app.handle),
                   [&done](const Outcome& o) { done.set_value(o); });
    return answer.get();
  }
  void reset_rate_window() {
    auto g = state->recent_lock.lock();
    state->recent_places.clear();
  }
  std::size_t orders_seen() {
    std::size_t n = 0;
    for (auto& l : broker.lines())
      if (l.value("type", "") == "frame" && l.value("text", "").rfind("42[\"openOrder\"", 0) == 0) ++n;
    return n;
  }

  sarnavel::testing::TempProfile profile;
  sarnavel::testing::FakeBroker broker{1};
  std::shared_ptr<EngineCore> core = std::make_shared<EngineCore>([this] { return broker.servers(); });
  std::shared_ptr<PoTradeState> state = std::make_shared<PoTradeState>(core);
  sarnavel::testing::FakeAppHandle app;
  bool ready = false;
};

Bench& bench() {
  static Bench b;
  return b;
}

const json kPlace = {{"botId", "bot1"},   {"account", "demo"}, {"currency", "EURUSD_otc"}, {"side", "BUY"},
                     {"amount", 5},       {"duration", 60},    {"attempt", 1},             {"minPayout", 85},
                     {"signalPayout", 92}};

struct Percentiles {
  double p50 = 0, p99 = 0;
};
// Ours, kept for the comparison with the reference client that runs after.
Percentiles g_handler, g_dispatched;

Percentiles set_percentiles(benchmark::State& state, const std::vector<double>& us) {
  Percentiles p{percentile(us, 0.5), percentile(us, 0.99)};
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  return p;
}

// `through` = true: from the dispatcher's entry (a page call's hop to the
// blocking pool and back included); false: the handler on the calling thread.
void place_round_trips(benchmark::State& state, bool through) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  const auto place = [&] { return through ? b.call("po_place", kPlace) : b.run("po_place", kPlace); };
  for (int i = 0; i < 10; ++i) {  // connect, log in and select the asset first
    b.reset_rate_window();
    place();
  }
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    b.reset_rate_window();  // the 20-a-minute safety stop would end the run
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o = place();
    us.push_back(micros(std::chrono::steady_clock::now() - t0));
    if (!o.success() || json::parse(o.body())["success"] != true) {
      state.SkipWithError(("place failed: " + o.body()).c_str());
      return;
    }
  }
  (through ? g_dispatched : g_handler) = set_percentiles(state, us);
}

// The handler's whole round trip: checks, vault read, engine request, frame,
// answer, PlaceResult.
void BM_PoPlaceRoundTrip(benchmark::State& state) { place_round_trips(state, false); }
BENCHMARK(BM_PoPlaceRoundTrip)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same as a page call comes in: through the dispatcher.
void BM_PoPlaceThroughDispatcher(benchmark::State& state) { place_round_trips(state, true); }
BENCHMARK(BM_PoPlaceThroughDispatcher)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The reference client against the same fake, run as a child process.
void BM_SocketIoClientEmitAwait(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  json result;
  for (auto _ : state) {
    const std::string cmd = "node " + std::string(SARNAVEL_SOURCE_DIR) + "/tests/native/po_place_reference.mjs " +
                            b.broker.url(0) + " " + b.broker.ca_file + " 300";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    if (pipe != nullptr) ::pclose(pipe);
    result = json::parse(out, nullptr, false);
  }
  if (!result.is_object()) {
    state.SkipWithError("the reference client gave no figures");
    return;
  }
  const Percentiles ref{result["p50"].get<double>(), result["p99"].get<double>()};
  state.counters["p50_us"] = ref.p50;
  state.counters["p99_us"] = ref.p99;
  // Ours over the reference's: below 1 is faster.
  if (g_handler.p50 > 0) {
    state.counters["handler_p50_ratio"] = g_handler.p50 / ref.p50;
    state.counters["handler_p99_ratio"] = g_handler.p99 / ref.p99;
  }
  if (g_dispatched.p50 > 0) {
    state.counters["dispatched_p50_ratio"] = g_dispatched.p50 / ref.p50;
    state.counters["dispatched_p99_ratio"] = g_dispatched.p99 / ref.p99;
  }
}
BENCHMARK(BM_SocketIoClientEmitAwait)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our broker link doing what the reference client does: emit the frame on a
// warm connection and await the matching answer, with nothing around it.
void BM_BrokerLinkEmitAwait(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  auto session = block_on(b.core->session_cache.get_or_connect(kDemoSsid));
  if (!session.ok()) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  PoClient& client = session.value()->client;
  std::vector<double> us;
  std::uint64_t id = 800000000;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    EventReceiver answers = client.subscribe();
    (void)send_event(client.outgoing, "openOrder",
                     {{"action", "call"}, {"amount", 5.0}, {"asset", "EURUSD_otc"}, {"isDemo", 1},
                      {"optionType", 100}, {"requestId", ++id}, {"time", 60}});
    for (;;) {
      Received r = answers.receive_blocking(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      if (r.kind == Received::Kind::lagged) continue;
      if (r.kind != Received::Kind::event) break;
      if (r.event->name == "successopenOrder" && request_id_matches(r.event->payload, id)) break;
    }
    us.push_back(micros(std::chrono::steady_clock::now() - t0));
  }
  set_percentiles(state, us);
}
BENCHMARK(BM_BrokerLinkEmitAwait)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A refusal: the stake cap stops the place before the engine, with no frame.
void BM_PoPlaceRefusal(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  json over = kPlace;
  over["amount"] = 1000.01;
  // The fake reports frames on its own time: let the last runs' orders in first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = b.orders_seen();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o = b.call("po_place", over);
    us.push_back(micros(std::chrono::steady_clock::now() - t0));
    benchmark::DoNotOptimize(o);
  }
  set_percentiles(state, us);
  state.counters["frames"] = static_cast<double>(b.orders_seen() - before);
}
BENCHMARK(BM_PoPlaceRefusal)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Where the time goes: the vault read each place does ...
void BM_VaultRead(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  for (auto _ : state) {
    VaultFolder folder = ssid_folder();
    benchmark::DoNotOptimize(load_bot_ssid(folder.path, AccountKind::demo));
  }
}
BENCHMARK(BM_VaultRead)->Unit(benchmark::kMicrosecond);

// ... the dispatcher's hop to the blocking pool and the front door's hop to
// the network run time and back, with an engine that answers at once ...
void BM_FrontDoorPing(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine_request(b.state, {{"cmd", "ping"}}, 1000));
}
BENCHMARK(BM_FrontDoorPing)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ... and the JSON of one place: the request, the broker frame, the reply
// and the page's answer.
void BM_PlaceJson(benchmark::State& state) {
  PlaceArgs a;
  a.currency = "EURUSD_otc";
  a.side = "BUY";
  a.amount = 5;
  a.min_payout = 85;
  const json reply = {{"success", true}, {"deal_id", "123"}, {"deal", {{"id", "123"}, {"requestId", 1}}},
                      {"asset", "EURUSD_otc"}, {"side", "BUY"}, {"amount", 5.0}, {"duration_sec", 60},
                      {"settle_at", 1}, {"latency_ms", 3}, {"payout", 92}, {"min_payout", 85}, {"gate_source", "ssid"}};
  for (auto _ : state) {
    json request = build_trade_request(a, kDemoSsid);
    TradeRequest t = read_trade_request(request);
    std::string frame = event_frame("openOrder", {{"action", "call"}, {"amount", t.amount}, {"asset", t.asset},
                                                  {"isDemo", 1}, {"optionType", 100}, {"requestId", 1}, {"time", 60}});
    auto payload = parse_json_value(frame.substr(2));
    std::string answer = write_place_result(place_result_of(reply)).dump();
    benchmark::DoNotOptimize(payload);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PlaceJson)->Unit(benchmark::kMicrosecond);

}  // namespace
