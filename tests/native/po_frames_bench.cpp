// How fast the broker link reads its frames: a realistic asset table (a few
// hundred rows) as a text packet and as a binary attachment, small events,
// and the time from a frame read off the socket to a listener holding it.
#include <algorithm>
#include <atomic>
#include <vector>
#include <thread>

#include <benchmark/benchmark.h>

#include "po_client.hpp"

namespace sarnavel {
namespace {

// Rows shaped like the broker's: name at 1, payout at 5, open flag at 14.
json asset_rows(int count) {
  // Starting from an explicit array keeps a count of 0 as [] instead of null.
  json rows = json::array();
  for (int i = 0; i < count; ++i) {
    // Odd rows are the OTC ones: i = 1 gives "ASSET1001_otc", i = 2 gives "ASSET1002". Every name
    // is distinct, so no row replaces another in the table.
    const bool otc = i % 2 == 1;
    std::string symbol = "ASSET" + std::to_string(1000 + i) + (otc ? "_otc" : "");
    // Position matters, because the table is read by index. Payouts run from 60 to 92 (60 + i %
    // 33), and rows 0, 7, 14 and so on are closed.
    rows.push_back(json::array({i + 1, symbol, "Asset " + std::to_string(i) + (otc ? " OTC" : ""),
                                i % 5 == 0 ? "stock" : "currency", 2, 60 + i % 33, 60, 30, 3, otc ? 1 : 0, 170, 0,
                                json::array(), 1700000000 + i, i % 7 != 0,
                                json::array({json{{"time", 60}}, json{{"time", 120}}, json{{"time", 300}}}),
                                -1700000000, false, 1}));
  }
  return rows;
}

// The frame is built once, outside the loop, so the timed part is parsing the packet and reading
// the table from its payload.
void BM_AssetTableText(benchmark::State& state) {
  const std::string frame = event_frame("updateAssets", asset_rows(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    PacketReader reader;
    PacketStep step = reader.text(frame);
    auto table = read_asset_table(step.event.payload);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_AssetTableText)->Arg(300)->Arg(600);

void BM_AssetTableBinary(benchmark::State& state) {
  const std::string head = R"(451-["updateAssets",{"_placeholder":true,"num":0}])";
  const std::string body = compact_json(asset_rows(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    PacketReader reader;
    // The header has to go first: it leaves the event name that the binary frame then takes.
    // Without it binary() would ignore the body and there would be no table to read.
    reader.text(head);
    PacketStep step = reader.binary(body);
    auto table = read_asset_table(step.event.payload);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations());
  // Both frames count towards the byte rate, since one table needs the pair.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (head.size() + body.size())));
}
BENCHMARK(BM_AssetTableBinary)->Arg(300);

void BM_SmallEvents(benchmark::State& state) {
  const std::string frames[] = {
      R"(42["successupdateBalance",{"balance":1234.5,"isDemo":1,"uid":84512345}])",
      R"(42["updateStream",[["EURUSD_otc",1700000000.123,1.08345]]])",
      R"(42["successopenOrder",{"id":"7c1f00aa-11bb-22cc-33dd-44ee55ff6677","requestId":"1700000000123","amount":5,"currency":"USD"}])",
      "2",
  };
  std::size_t bytes = 0;
  for (auto& f : frames) bytes += f.size();
  PacketReader reader;
  for (auto _ : state) {
    for (const auto& f : frames) {
      PacketStep step = reader.text(f);
      // Just the first frame holds a balance. The other two events time the path where none is
      // found, and "2" yields an answer, not an event.
      if (step.kind == PacketStep::Kind::event) benchmark::DoNotOptimize(read_balance(step.event.payload));
      benchmark::DoNotOptimize(step);
    }
  }
  // An item here is one frame, so each pass adds four.
  state.SetItemsProcessed(state.iterations() * std::size(frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SmallEvents);

void BM_EventFrameOut(benchmark::State& state) {
  const json order = {{"asset", "EURUSD_otc"}, {"amount", 5.0},    {"action", "call"}, {"isDemo", 1},
                      {"requestId", 1700000000123}, {"optionType", 100}, {"time", 60}};
  for (auto _ : state) benchmark::DoNotOptimize(event_frame("openOrder", order));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventFrameOut);

// From a frame as read off the socket to a listener that was waiting for it:
// parse, state update and broadcast on this thread, wake-up on another.
template <bool on_run_time>
void BM_FrameToListener(benchmark::State& state) {
  Guarded<PoClientState> client_state;
  EventSender events = make_broadcast(platform::runtime().io().get_executor());
  // Subscribed before either listener starts and before the first dispatch, so no event is sent
  // ahead of the subscription.
  EventReceiver listener = events.subscribe();
  // Zero means "not received yet"; the listener overwrites it with its own clock reading in ticks.
  std::atomic<std::int64_t> got_at{0};
  std::atomic<bool> stop{false};
  const auto stamp = [] { return Clock::now().time_since_epoch().count(); };

  std::thread blocking_listener;
  std::future<void> run_time_listener;
  if constexpr (on_run_time) {
    run_time_listener = asio::co_spawn(
        platform::runtime().io(),
        [&]() -> Task<void> {
          // The 200 ms limit on each wait lets the loop notice stop when no more events come.
          while (!stop) {
            Received r = co_await listener.receive_for(std::chrono::milliseconds(200));
            if (r.kind == Received::Kind::event) got_at = stamp();
          }
        },
        asio::use_future);
  } else {
    blocking_listener = std::thread([&] {
      while (!stop) {
        Received r = listener.receive_blocking(Clock::now() + std::chrono::milliseconds(200));
        if (r.kind == Received::Kind::event) got_at = stamp();
      }
    });
  }

  const std::string frame = R"(42["successopenOrder",{"id":"d-1","requestId":"1700000000123","amount":5}])";
  PacketReader reader;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    // The reset must come before the dispatch. Done afterwards, it could wipe out a stamp already
    // written, and the wait below would never end.
    got_at = 0;
    const auto start = stamp();
    PacketStep step = reader.text(frame);
    dispatch_event(client_state, events, std::move(step.event));
    // Spinning keeps one event in flight at a time. The end time is the listener's stamp, so a
    // delay in noticing it here adds nothing to the sample.
    while (got_at.load() == 0) {
    }
    const double took = std::chrono::duration<double>(Clock::duration(got_at.load() - start)).count();
    state.SetIterationTime(took);
    samples.push_back(took);
  }
  // Set before the join or get below, which would otherwise wait forever. Both listeners hold
  // references to the locals, so they must finish before this function returns.
  stop = true;
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // Valid only after the sort: with 20000 samples these are indices 10000 and 19800. Samples are
    // in seconds, hence the 1e6.
    state.counters["p50_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
  }
  if constexpr (on_run_time)
    run_time_listener.get();
  else
    blocking_listener.join();
}
// Manual time makes the benchmark report the values given to SetIterationTime, not the whole loop
// body.
BENCHMARK(BM_FrameToListener<false>)->Name("BM_FrameToListener/thread")->UseManualTime()->Iterations(20000);
BENCHMARK(BM_FrameToListener<true>)->Name("BM_FrameToListener/run_time")->UseManualTime()->Iterations(20000);

}  // namespace
}  // namespace sarnavel
