// The order path over TLS on loopback against the fake broker, on a warm
// connection: the po_place entry -> the fake receives "openOrder" -> its
// answer -> PlaceResult, with the handler called directly and through the
// dispatcher (as a page call comes in).
// Beside it, in turns with ours against the same fake, the npm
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

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dispatch.hpp"
#include "fake_app.hpp"
#include "fake_broker.hpp"
#include "po_logic.hpp"
#include "po_trade.hpp"
#include "ssid_vault.hpp"
#include "stage_stamps.hpp"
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
  // Stage stamps (with SARNAVEL_STAGE_STAMPS set) are taken as in the app,
  // for the page benchmark to set beside the app's.
  Outcome run(const std::string& command, json args) {
    Call c = sarnavel::testing::page_call(command, std::move(args), app.handle);
    const auto trace = stamps::begin(command, stamps::Stage::started);
    stamps::Scope traced(trace);
    Outcome out = run_handler(*find_command(command), c);
    stamps::mark(stamps::Stage::answered);
    stamps::end(trace);
    return out;
  }
  Outcome call(const std::string& command, json args) {
    std::promise<Outcome> done;
    auto answer = done.get_future();
    const auto trace = stamps::begin(command + " dispatched", stamps::Stage::dispatched);
    stamps::Scope traced(trace);
    invoke_handler(sarnavel::testing::page_call(command, std::move(args), app.handle),
                   [&done](const Outcome& o) { done.set_value(o); });
    Outcome out = answer.get();
    stamps::end(trace);
    return out;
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

void set_percentiles(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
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
  set_percentiles(state, us);
}

// The handler's whole round trip: checks, vault read, engine request, frame,
// answer, PlaceResult.
void BM_PoPlaceRoundTrip(benchmark::State& state) { place_round_trips(state, false); }
BENCHMARK(BM_PoPlaceRoundTrip)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same as a page call comes in: through the dispatcher.
void BM_PoPlaceThroughDispatcher(benchmark::State& state) { place_round_trips(state, true); }
BENCHMARK(BM_PoPlaceThroughDispatcher)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The reference client (po_place_reference.mjs) as a child process that runs
// round trips when asked.
class ReferenceClient {
 public:
  ReferenceClient(const std::string& url, const std::string& ca_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(SARNAVEL_SOURCE_DIR) + "/tests/native/po_place_reference.mjs";
    std::string u = url, ca = ca_file;
    char node[] = "node";
    char* argv[] = {node, script.data(), u.data(), ca.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) pid_ = -1;
    ready_ = pid_ > 0 && read_line().value("ready", false);
  }
  ReferenceClient(const ReferenceClient&) = delete;
  ReferenceClient& operator=(const ReferenceClient&) = delete;
  ~ReferenceClient() {
    ::close(to_child_);  // the client ends when its input does
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(from_child_);
  }

  bool ready() const { return ready_; }

  // `count` round trips; empty when the client failed.
  std::vector<double> round_trips(int count) {
    const std::string line = std::to_string(count) + "\n";
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    json answer = read_line();
    if (!answer.contains("samples")) return {};
    return answer["samples"].get<std::vector<double>>();
  }

 private:
  // One JSON line, or null after 30 s without one.
  json read_line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        json j = json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        return j.is_discarded() ? json() : j;
      }
      pollfd p{from_child_, POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) return {};
      char chunk[65536];
      const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  bool ready_ = false;
  std::string buffer_;
};

// Ours beside the reference, in turns of 25 round trips each (handler,
// through the dispatcher, reference) against the same fake on the same warm
// connections, so that both meet the same machine
// (a busy moment falls on both, not on one). Ratios are ours over the
// reference's: below 1 is faster.
void BM_PoPlaceVersusSocketIoClient(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the fake broker did not start");
    return;
  }
  ReferenceClient reference(b.broker.url(0), b.broker.ca_file);
  if (!reference.ready()) {
    state.SkipWithError("the reference client did not start");
    return;
  }
  constexpr int kTurn = 25, kTurns = 12;
  std::vector<double> handler, dispatched, ref;
  const auto ours = [&](bool through, int count, std::vector<double>* into) {
    for (int i = 0; i < count; ++i) {
      b.reset_rate_window();
      const auto t0 = std::chrono::steady_clock::now();
      Outcome o = through ? b.call("po_place", kPlace) : b.run("po_place", kPlace);
      const double us = micros(std::chrono::steady_clock::now() - t0);
      if (!o.success() || json::parse(o.body())["success"] != true) return false;
      if (into != nullptr) into->push_back(us);
    }
    return true;
  };
  for (auto _ : state) {
    // Both warm first: connection, login, asset and the JIT.
    if (!ours(false, 10, nullptr) || reference.round_trips(10).empty()) {
      state.SkipWithError("a warm-up place failed");
      return;
    }
    // The first round trip of each turn follows the other side's turn and
    // is not counted, for either side.
    for (int turn = 0; turn < kTurns; ++turn) {
      std::vector<double> r = reference.round_trips(kTurn + 1);
      if (r.empty() || !ours(false, 1, nullptr) || !ours(false, kTurn, &handler) || !ours(true, 1, nullptr) ||
          !ours(true, kTurn, &dispatched)) {
        state.SkipWithError("a round trip failed");
        return;
      }
      ref.insert(ref.end(), r.begin() + 1, r.end());
    }
  }
  const Percentiles h{percentile(handler, 0.5), percentile(handler, 0.99)};
  const Percentiles d{percentile(dispatched, 0.5), percentile(dispatched, 0.99)};
  const Percentiles r{percentile(ref, 0.5), percentile(ref, 0.99)};
  state.counters["handler_p50_us"] = h.p50;
  state.counters["handler_p99_us"] = h.p99;
  state.counters["dispatched_p50_us"] = d.p50;
  state.counters["dispatched_p99_us"] = d.p99;
  state.counters["reference_p50_us"] = r.p50;
  state.counters["reference_p99_us"] = r.p99;
  state.counters["handler_p50_ratio"] = h.p50 / r.p50;
  state.counters["handler_p99_ratio"] = h.p99 / r.p99;
  state.counters["dispatched_p50_ratio"] = d.p50 / r.p50;
  state.counters["dispatched_p99_ratio"] = d.p99 / r.p99;
}
BENCHMARK(BM_PoPlaceVersusSocketIoClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
