#include "platform/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace sarnavel::platform {

Runtime::Runtime(unsigned io_threads, unsigned task_threads, unsigned blocking_threads)
    : io_(static_cast<int>(std::max(1u, io_threads))),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      tasks_(task_threads),
      blocking_(blocking_threads) {
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { run_io(); });
}

// Runs the network context. After each piece of work the thread keeps
// looking for more for a short while before it sleeps: an order's answer on
// a fast link comes within that time, and a sleeping thread takes far longer
// to wake (tens of microseconds, milliseconds on a busy virtual machine) than
// a frame takes to read. While an order waits for its answer it keeps
// looking a little longer. An idle link costs nothing: the thread sleeps.
void Runtime::run_io() {
  using clock = std::chrono::steady_clock;
  constexpr auto kKeepLooking = std::chrono::milliseconds(1);
  auto last_work = clock::now();
  while (!io_.stopped()) {
    if (io_.poll() > 0) {
      last_work = clock::now();
      continue;
    }
    const auto now = clock::now();
    const bool expecting = now.time_since_epoch().count() < expect_until_.load(std::memory_order_relaxed);
    if (expecting || now - last_work < kKeepLooking) {
      std::this_thread::yield();
      continue;
    }
    io_.run_one();  // sleeps until there is work
    last_work = clock::now();
  }
}

void Runtime::expect_network_work(std::chrono::steady_clock::time_point until) {
  const auto t = until.time_since_epoch().count();
  auto seen = expect_until_.load(std::memory_order_relaxed);
  while (seen < t && !expect_until_.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
  }
}

void Runtime::wake_network_for(std::chrono::steady_clock::duration expected_within) {
  expect_network_work(std::chrono::steady_clock::now() + expected_within);
  boost::asio::post(io_, [] {});
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  tasks_.join();
  blocking_.join();
}

Runtime& runtime() {
  // Never destroyed: tasks may still run while the process ends.
  static Runtime* rt = [] {
    // One network thread: a frame read off a socket and the coroutine
    // waiting for it meet on the same thread, with no hand-over between
    // threads on the order path. Blocking and heavy work goes to the pools.
    return new Runtime(1, 16, 64);
  }();
  return *rt;
}

}  // namespace sarnavel::platform
