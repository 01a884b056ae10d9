// The asynchronous run time: an io_context on a few threads for network
// tasks and timers, a task pool for command bodies, and a blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace sarnavel::platform {

class Runtime {
 public:
  Runtime(unsigned io_threads, unsigned task_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& tasks() { return tasks_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Start `fn` as a task and return at once; it runs to its end whether or
  // not anyone keeps a handle.
  void spawn(std::function<void()> fn) { boost::asio::post(tasks_, std::move(fn)); }

  // Run `fn` on the blocking pool and hand its result (or its exception) back
  // through a future.
  template <class F>
  auto run_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    boost::asio::post(blocking_, [task] { (*task)(); });
    return fut;
  }

 private:
  void run_io();

  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

// The process-wide run time, started on first use.
Runtime& runtime();

}  // namespace sarnavel::platform
