/*
 * Times serve() on the embedded catalogue, once for the largest script and once for the main page,
 * with the catalogue and policy fetched before the timed loop.
 */
#include <benchmark/benchmark.h>

#include "assets.hpp"

using namespace sarnavel::assets;

// Serving the largest embedded script: decompress + answer.
static void BM_ServeLargestScript(benchmark::State& state) {
  const auto& cat = embedded_catalogue();
  const AssetEntry* largest = nullptr;
  for (const auto& e : cat.entries)
    if (e.key.ends_with(".js") && (largest == nullptr || e.size > largest->size)) largest = &e;
  // SkipWithError does not leave the function; without the return, the loop would use a null
  // entry.
  if (largest == nullptr) {
    state.SkipWithError("no script in the catalogue");
    return;
  }
  auto policy = configured_policy();
  for (auto _ : state) {
    Response r = serve(cat, policy, largest->key);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * largest->size);
  state.SetLabel(std::string(largest->key) + " " + std::to_string(largest->size) + " bytes");
}
BENCHMARK(BM_ServeLargestScript)->Unit(benchmark::kMillisecond);

static void BM_ServeMainPage(benchmark::State& state) {
  const auto& cat = embedded_catalogue();
  auto policy = configured_policy();
  for (auto _ : state) {
    // Unlike a script, a page also gets a fresh nonce and a policy header on each pass, so this
    // time includes both.
    Response r = serve(cat, policy, "/index.html");
    benchmark::DoNotOptimize(r.body.data());
  }
}
BENCHMARK(BM_ServeMainPage)->Unit(benchmark::kMicrosecond);
