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
// looking for more for a short while before it sleeps: the round trips of a
// connection's handshakes follow one another within that time. Beyond it the
// thread sleeps, also while an order waits for its answer: on a loaded
// machine a thread that spins to catch an answer early takes the processor
// the peer, the pages and the loop need to produce it, and the scheduler
// then runs it behind threads that slept.
void Runtime::run_io() {
  using clock = std::chrono::steady_clock;
  constexpr auto kKeepLooking = std::chrono::milliseconds(1);
  auto last_work = clock::now();
  while (!io_.stopped()) {
    if (io_.poll() > 0) {
      last_work = clock::now();
      continue;
    }
    if (clock::now() - last_work < kKeepLooking) {
      std::this_thread::yield();
      continue;
    }
    io_.run_one();  // sleeps until there is work
    last_work = clock::now();
  }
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
