// The hand-over points of a broker connection: the outgoing frame queue
// (many senders, one writer), the event broadcast (256 entries, every
// listener at its own pace), an asynchronous lock served in arrival order, and
// a value behind an ordinary lock. All of them may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "po_frames.hpp"

namespace sarnavel {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Executor = asio::any_io_executor;
template <class T>
using Task = asio::awaitable<T>;

// A value behind an ordinary lock, held only for short reads and writes.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

// Wakes one waiter; notifications before the wait are kept (once).
//
// A wake is one post of the waiting coroutine, from any thread; the
// deadline's timer is armed once per deadline and left running across
// wakes, so a waiter woken by every frame does not pay for a timer each
// time. One coroutine waits at a time. A cancelled wait throws like any
// aborted operation.
class Wakeup {
 public:
  explicit Wakeup(const Executor& ex);
  void notify();
  // True when woken, false when `deadline` came first.
  Task<bool> wait_until(Clock::time_point deadline);
  Task<void> wait() { (void)co_await wait_until(Clock::time_point::max()); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Outgoing frames ----------------------------------------------------

// Unbounded; open until the writer (the one receiver) stops or the queue is
// shut down; ended for the writer when every sender is gone and it is empty.
class FrameQueue {
 public:
  explicit FrameQueue(const Executor& ex) : wakeup_(ex) {}

  bool push(OutgoingFrame frame);
  bool is_open() const;
  std::optional<OutgoingFrame> try_pop();
  bool ended() const;
  // No more frames: pending ones are dropped and later pushes fail.
  void shut_down();
  Wakeup& wakeup() { return wakeup_; }

  void add_sender();
  void drop_sender();

 private:
  mutable std::mutex mutex_;
  std::deque<OutgoingFrame> frames_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  Wakeup wakeup_;
};

// A sender of the queue; copies count as further senders.
class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<FrameQueue> queue);
  FrameSender(const FrameSender& other);
  FrameSender(FrameSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  FrameSender& operator=(FrameSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~FrameSender();

  // False when the queue is closed (the writer has ended).
  bool send(OutgoingFrame frame) const { return queue_ && queue_->push(std::move(frame)); }
  bool is_open() const { return queue_ && queue_->is_open(); }
  // Closes the queue for everyone.
  void shut_down() const {
    if (queue_) queue_->shut_down();
  }
  explicit operator bool() const { return static_cast<bool>(queue_); }

 private:
  std::shared_ptr<FrameQueue> queue_;
};

// The writer's end; closes the queue when released.
class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) = delete;
  ~FrameReceiver() {
    if (queue_) queue_->shut_down();
  }
  FrameQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<FrameQueue> queue_;
};

// A new queue with its first sender and its receiver.
std::pair<FrameSender, FrameReceiver> make_frame_queue(const Executor& ex);

// ---- Event broadcast ----------------------------------------------------

class EventHub;

// What one receive gives.
struct Received {
  enum class Kind {
    event,    // `event` is the next one
    lagged,   // `missed` events were lost; the next receive gives the oldest kept
    ended,    // every sender is gone and everything was received
    timeout,  // nothing came in time
  };
  Kind kind = Kind::timeout;
  std::shared_ptr<const PoEvent> event;
  std::uint64_t missed = 0;
};

// One listener's position in the broadcast; sees only events sent after it
// subscribed.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<EventHub> hub);
  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) = delete;
  ~EventReceiver();

  // Never waits; gives `timeout` when nothing is there.
  Received try_receive();
  // Waits on the run time until `deadline`.
  Task<Received> receive_until(Clock::time_point deadline);
  Task<Received> receive_for(Clock::duration timeout) { return receive_until(Clock::now() + timeout); }
  // Blocks the calling thread until `deadline` (for threads outside the run time).
  Received receive_blocking(Clock::time_point deadline);

 private:
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<Wakeup> wakeup_;
  std::uint64_t next_ = 0;
};

// A sender of the broadcast; copies count as further senders.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<EventHub> hub);
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept : hub_(std::move(other.hub_)) {}
  EventSender& operator=(EventSender other) noexcept {
    std::swap(hub_, other.hub_);
    return *this;
  }
  ~EventSender();

  // Gives the event to every receiver; dropped when nobody listens.
  void send(PoEvent event) const;
  EventReceiver subscribe() const { return EventReceiver(hub_); }
  std::size_t receiver_count() const;
  explicit operator bool() const { return static_cast<bool>(hub_); }

 private:
  std::shared_ptr<EventHub> hub_;
};

inline constexpr std::size_t kBroadcastCapacity = 256;

EventSender make_broadcast(const Executor& ex, std::size_t capacity = kBroadcastCapacity);

// ---- Asynchronous lock --------------------------------------------------

// One holder at a time; waiters are served in arrival order. A waiter that
// is cancelled leaves the line.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    explicit operator bool() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  explicit AsyncMutex(const Executor& ex);
  Task<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  void unlock() { token_.try_send(boost::system::error_code{}); }
  asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

// ---- Deadlines -----------------------------------------------------------

// Runs `op` on its own strand of `ex`'s context and waits for it until
// `deadline`. Past the deadline the answer is nothing at once and `op` is
// cancelled in the background. Exceptions of `op` pass through.
template <class T>
Task<std::optional<T>> finish_by(Clock::time_point deadline, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  struct Race {
    explicit Race(const Executor& ex) : done(ex, 1) {}
    asio::cancellation_signal stop;
    bool finished = false;  // touched only on the strand
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, T)> done;
  };
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto race = std::make_shared<Race>(ex);
  asio::co_spawn(strand, std::move(op),
                 asio::bind_cancellation_slot(race->stop.slot(), [race](std::exception_ptr e, T value) {
                   race->finished = true;
                   race->done.try_send(boost::system::error_code{}, e, std::move(value));
                 }));
  // However this wait ends, unfinished work is cancelled on its own strand.
  struct StopOnExit {
    std::shared_ptr<Race> race;
    decltype(strand) on;
    ~StopOnExit() {
      asio::post(on, [r = race] {
        if (!r->finished) r->stop.emit(asio::cancellation_type::terminal);
      });
    }
  } stop_on_exit{race, strand};
  asio::steady_timer timer(ex, deadline);
  auto first = co_await (race->done.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return std::nullopt;
  auto [error, value] = std::move(std::get<0>(first));
  if (error) std::rethrow_exception(error);
  co_return std::optional<T>(std::move(value));
}

}  // namespace sarnavel
