// The application handle: what native code may do with the running app from
// any thread. The desktop shell implements it; tests use fakes.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace sarnavel {

// Holds at most one shared state per type.
class StateRegistry {
 public:
  template <class T>
  void put(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

// The running application's services. Every member may be called from any
// thread; GTK work is posted to the loop inside the implementation.
class AppServices {
 public:
  virtual ~AppServices() = default;
  // Send a named event with a JSON payload to every web view.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // Ask the event loop to end with `code`.
  virtual void request_exit(int code) = 0;
  // Run `fn` on the event-loop thread.
  virtual void post_to_loop(std::function<void()> fn) = 0;
  // Unminimize, show and focus "main"; always-on-top as given.
  virtual void bring_main_forward(bool always_on_top) = 0;
  virtual void set_main_always_on_top(bool on) = 0;
  // Open an address with the user's default handler; "" or the error text.
  virtual std::string open_in_browser(const std::string& url) = 0;
  virtual StateRegistry& states() = 0;
};

// A copyable, thread-safe handle to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppServices> services) : services_(std::move(services)) {}

  void emit(std::string_view event, const std::string& payload_json) const {
    if (services_) services_->emit(event, payload_json);
  }
  void request_exit(int code) const {
    if (services_) services_->request_exit(code);
  }
  void post_to_loop(std::function<void()> fn) const {
    if (services_) services_->post_to_loop(std::move(fn));
  }
  void bring_main_forward(bool always_on_top) const {
    if (services_) services_->bring_main_forward(always_on_top);
  }
  void set_main_always_on_top(bool on) const {
    if (services_) services_->set_main_always_on_top(on);
  }
  std::string open_in_browser(const std::string& url) const {
    return services_ ? services_->open_in_browser(url) : std::string("no application");
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return services_ ? services_->states().get<T>() : nullptr;
  }
  explicit operator bool() const { return static_cast<bool>(services_); }
  AppServices* services() const { return services_.get(); }

 private:
  std::shared_ptr<AppServices> services_;
};

}  // namespace sarnavel
