// A recording stand-in for the running application's services, and a helper
// that builds a page call for a handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "command.hpp"

namespace sarnavel::testing {

// One mutex guards the four recorded lists, so handlers may report from several threads while a
// test reads. The getters return copies, which stay valid and unchanged while recording goes on.
class FakeApp : public AppServices {
 public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;  // keys as sent
    Clock::time_point at;
  };

  // Answers open_in_browser ("" = opened); records the address either way.
  std::function<std::string(const std::string& url)> on_open = [](const std::string&) { return std::string(); };
  // Runs on every emit, on the emitting thread.
  std::function<void(const Event&)> on_emit;

  // The time is taken before on_emit runs, and the event joins the list after it. No lock is held
  // during the callback, so it may call events(), but it will not find the current event there. A
  // payload that is not valid JSON throws.
  void emit(std::string_view event, const std::string& payload_json) override {
    Event e{std::string(event), nlohmann::ordered_json::parse(payload_json), Clock::now()};
    if (on_emit) on_emit(e);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.emplace_back(code, Clock::now());
  }
  // Runs the function at once on the calling thread, so its effects are visible when this returns.
  void post_to_loop(std::function<void()> fn) override { fn(); }
  void bring_main_forward(bool always_on_top) override { record(always_on_top ? "forward:top" : "forward"); }
  void set_main_always_on_top(bool on) override { record(on ? "top:on" : "top:off"); }
  std::string open_in_browser(const std::string& url) override {
    {
      // The lock ends with this inner block, so on_open may call opened() without deadlock and
      // finds the new address there.
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    }
    return on_open(url);
  }
  // Handed out by reference and not covered by the mutex.
  StateRegistry& states() override { return states_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::pair<int, Clock::time_point>> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::pair<std::string, Clock::time_point>> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    window_calls_.emplace_back(std::move(what), Clock::now());
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<int, Clock::time_point>> exits_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, Clock::time_point>> window_calls_;
  StateRegistry states_;
};

struct FakeAppHandle {
  // Must stay declared before handle, which is initialised from it.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  AppHandle handle{app};
};

// A call of `command` from "main" with named arguments `args`.
inline Call page_call(const std::string& command, nlohmann::json args, AppHandle app = {}) {
  // The command name goes into both the Call and its Args. A handler that uses application
  // services needs an app passed in, since the default handle is empty.
  Payload payload;
  payload.value = std::move(args);
  return Call{command, "main", Args(command, std::move(payload)), std::move(app)};
}

}  // namespace sarnavel::testing
