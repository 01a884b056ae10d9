/*
 * Times two bridge paths in memory, with no window involved: a page's command call from key check
 * to answer, and the building of the call that carries an event to a page. BenchRequest plays the
 * page's side and keeps the answer in a member. The benchmark can read it as soon as handle_ipc
 * returns, because e2e_report is answered inline.
 */
#include <benchmark/benchmark.h>

#include <memory>


#include "bridge.hpp"
#include "platform/shell.hpp"

using namespace sarnavel;

namespace {

// A page call as the ipc scheme hands it over, answered in memory.
class BenchRequest final : public platform::IpcRequest {
 public:
  BenchRequest(std::string key, std::string command, std::string body)
      : command_(std::move(command)), body_(std::move(body)) {
    // header() compares names exactly, so these must be spelt as the bridge asks for them.
    headers_ = {{"x-vantle-key", std::move(key)}, {"content-type", "application/json"}};
  }
  const std::string& window_label() const override { return label_; }
  const std::string& command() const override { return command_; }
  std::optional<std::string> header(const std::string& name) const override {
    for (const auto& [k, v] : headers_)
      if (k == name) return v;
    return std::nullopt;
  }
  const std::vector<std::pair<std::string, std::string>>& headers() const override { return headers_; }
  const std::string& body() const override { return body_; }
  bool from_local_page() const override { return true; }
  void respond(int status, std::string body) override {
    // Until this runs, the status stays 0 and the answer empty; drop() leaves them so.
    status_ = status;
    answer_ = std::move(body);
  }
  void drop() override {}
  std::string answer_;
  int status_ = 0;

 private:
  std::string label_ = "main";
  std::string command_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace

// One loop command round trip: key check, permission, argument read, handler, answer.
static void BM_LoopCommandRoundTrip(benchmark::State& state) {
  const std::string key = bridge::make_invoke_key();
  AppHandle app;
  for (auto _ : state) {
    // A request holds its own answer, so each pass needs a new one, and the measured time includes
    // building it. The key is made once, outside the loop.
    auto req = std::make_shared<BenchRequest>(key, "e2e_report", R"({"line":"tick"})");
    bridge::handle_ipc(req, key, app);
    benchmark::DoNotOptimize(req->answer_.data());
  }
}
BENCHMARK(BM_LoopCommandRoundTrip);

// The call that carries one event with a typical settlement payload.
static void BM_EventCall(benchmark::State& state) {
  // Built once, so only deliver_call is timed.
  nlohmann::json payload = {{"botId", "bot1"}, {"dealId", "8f1c2a7e-51"}, {"outcome", "win"},
                            {"profit", 8.5},  {"attempt", 1},            {"amount", 10.0}};
  for (auto _ : state) {
    auto c = bridge::deliver_call("po-deal-settled", payload, "native");
    benchmark::DoNotOptimize(c.args.data());
  }
}
BENCHMARK(BM_EventCall);
