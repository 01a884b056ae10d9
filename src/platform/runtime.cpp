#include "platform/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace sarnavel::platform {

Runtime::Runtime(unsigned io_threads, unsigned task_threads, unsigned blocking_threads)
    : work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      tasks_(task_threads),
      blocking_(blocking_threads) {
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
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
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    return new Runtime(std::min(cores, 4u), 16, 64);
  }();
  return *rt;
}

}  // namespace sarnavel::platform
