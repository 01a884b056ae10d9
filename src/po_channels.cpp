/*
 * Passes frames, events and a lock's token between threads and coroutines. The frame queue and the
 * event hub follow the same pattern: data changes under a mutex, then a Wakeup tells the waiting
 * side, which looks at the data again instead of relying on the wake to say what happened. Senders
 * are counted as they come and go, so the last one to leave ends the stream. A Wakeup keeps a
 * notification that finds no waiter, which closes the gap between a fruitless look and the wait
 * that follows.
 */
#include "po_channels.hpp"

#include <algorithm>

namespace sarnavel {

using namespace asio::experimental::awaitable_operators;

// ---- Wakeup ---------------------------------------------------------------

// A waiting coroutine's resumption, whatever its handler's type.
struct PendingWake {
  virtual ~PendingWake() = default;
  // Resumes the waiter through its own executor, never inline: a notifier
  // may hold locks of its own.
  virtual void resume(boost::system::error_code ec, bool woken) = 0;
};

// Hides the concrete handler type, so State can keep any waiter behind one pointer type. The
// handler is moved out on resuming, so resume may be called only once per object.
template <class Handler>
struct PendingWakeOf final : PendingWake {
  PendingWakeOf(Handler h, Executor ex) : handler(std::move(h)), executor(std::move(ex)) {}
  void resume(boost::system::error_code ec, bool woken) override {
    asio::post(executor, [h = std::move(handler), ec, woken]() mutable { std::move(h)(ec, woken); });
  }
  Handler handler;
  Executor executor;
};

// A wait can be ended by a notification, its deadline or a cancellation, possibly from different
// threads. Whichever moves `waiter` out under the mutex resumes the coroutine; the others find it
// null and do nothing, or in notify's case keep the signal.
struct Wakeup::State : std::enable_shared_from_this<Wakeup::State> {
  explicit State(const Executor& ex) : executor(ex), timer(ex) {}

  // Ends wait number `wait` if it is still the one waiting.
  void end(std::uint64_t wait, boost::system::error_code ec, bool woken) {
    std::unique_ptr<PendingWake> w;
    {
      std::lock_guard lock(mutex);
      // The number guards against a late cancellation: if wait 4 was already woken and wait 5 is
      // now pending, end(4) must leave 5 alone.
      if (!waiter || generation != wait) return;
      w = std::move(waiter);
    }
    w->resume(ec, woken);
  }

  void notify() {
    std::unique_ptr<PendingWake> w;
    {
      std::lock_guard lock(mutex);
      if (!waiter) {
        signalled = true;
        return;
      }
      w = std::move(waiter);
    }
    w->resume({}, true);
  }

  // Runs on the waiting coroutine's side; only that side touches the timer.
  void start(std::unique_ptr<PendingWake> w, asio::cancellation_slot slot, Clock::time_point deadline) {
    std::uint64_t wait = 0;
    {
      std::lock_guard lock(mutex);
      // A kept signal is tested before the deadline, so a wait that starts late still reports true
      // if a notification came first.
      if (signalled) {
        signalled = false;
        w->resume({}, true);
        return;
      }
      if (Clock::now() >= deadline) {
        w->resume({}, false);
        return;
      }
      wait = ++generation;
      waiter = std::move(w);
      waiter_deadline = deadline;
    }
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this(), wait](asio::cancellation_type) {
        if (auto s = weak.lock()) s->end(wait, asio::error::operation_aborted, false);
      });
    }
    // A deadline of max() needs no timer. One left over from an earlier wait may still fire, and
    // deadline_passed then compares the clock with the current waiter's own deadline.
    if (deadline != Clock::time_point::max() && armed != deadline) {
      armed = deadline;
      timer.expires_at(deadline);
      timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;  // set for another deadline meanwhile, or gone
        if (auto s = weak.lock()) s->deadline_passed();
      });
    }
  }

  void deadline_passed() {
    std::unique_ptr<PendingWake> w;
    {
      std::lock_guard lock(mutex);
      if (!waiter || Clock::now() < waiter_deadline) return;
      w = std::move(waiter);
    }
    w->resume({}, false);
  }

  Executor executor;
  std::mutex mutex;
  bool signalled = false;
  std::unique_ptr<PendingWake> waiter;
  Clock::time_point waiter_deadline{};
  std::uint64_t generation = 0;
  asio::steady_timer timer;
  Clock::time_point armed = Clock::time_point::min();  // what `timer` is set for
};

Wakeup::Wakeup(const Executor& ex) : state_(std::make_shared<State>(ex)) {}

void Wakeup::notify() { state_->notify(); }

Task<bool> Wakeup::wait_until(Clock::time_point deadline) {
  // Holds the state for the whole wait. The initiation below captures only a
  // plain pointer: GCC 12 can destroy a coroutine temporary twice, and a
  // captured shared_ptr would then lose a reference.
  const std::shared_ptr<State> keep = state_;
  State* state = keep.get();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, bool)>(
      [state, deadline](auto handler) {
        using Handler = decltype(handler);
        Executor ex = asio::get_associated_executor(handler, state->executor);
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
        state->start(std::make_unique<PendingWakeOf<Handler>>(std::move(handler), std::move(ex)), slot, deadline);
      },
      asio::use_awaitable);
}

// ---- Outgoing frames ----------------------------------------------------

bool FrameQueue::push(OutgoingFrame frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
  }
  wakeup_.notify();
  return true;
}

bool FrameQueue::is_open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

std::optional<OutgoingFrame> FrameQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  OutgoingFrame f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

bool FrameQueue::ended() const {
  std::lock_guard lock(mutex_);
  // A closed queue has ended even with senders still alive; otherwise the frames left by departed
  // senders must be popped first.
  return closed_ || (senders_ == 0 && frames_.empty());
}

void FrameQueue::shut_down() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
  }
  wakeup_.notify();
}

void FrameQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void FrameQueue::drop_sender() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --senders_ == 0;
  }
  // Without this wake, a writer waiting on an empty queue would not notice until its deadline that
  // nobody can send any more.
  if (last) wakeup_.notify();
}

FrameSender::FrameSender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->add_sender();
}

FrameSender::FrameSender(const FrameSender& other) : queue_(other.queue_) {
  if (queue_) queue_->add_sender();
}

FrameSender::~FrameSender() {
  if (queue_) queue_->drop_sender();
}

std::pair<FrameSender, FrameReceiver> make_frame_queue(const Executor& ex) {
  auto queue = std::make_shared<FrameQueue>(ex);
  return {FrameSender(queue), FrameReceiver(queue)};
}

// ---- Event broadcast ----------------------------------------------------

class EventHub {
 public:
  EventHub(const Executor& ex, std::size_t capacity) : executor(ex), ring(capacity) {}

  // Under `mutex`: the next receive of a receiver at `next`.
  Received take(std::uint64_t& next) const {
    Received r;
    const std::uint64_t kept = std::min<std::uint64_t>(sent, ring.size());
    const std::uint64_t oldest = sent - kept;
    if (next < oldest) {
      r.kind = Received::Kind::lagged;
      r.missed = oldest - next;
      next = oldest;
    } else if (next < sent) {
      r.kind = Received::Kind::event;
      r.event = ring[next % ring.size()];
      ++next;
    } else if (senders == 0) {
      r.kind = Received::Kind::ended;
    }
    return r;
  }

  void wake_all() {
    // Newest first: the newest listener is most often an order waiting for
    // its answer, and its wake runs before the older listeners' wakes.
    for (auto w = waiters.rbegin(); w != waiters.rend(); ++w) (*w)->notify();
    arrived.notify_all();
  }

  Executor executor;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::shared_ptr<const PoEvent>> ring;
  std::uint64_t sent = 0;
  std::size_t senders = 0;
  std::vector<std::shared_ptr<Wakeup>> waiters;  // one per receiver
};

EventReceiver::EventReceiver(std::shared_ptr<EventHub> hub)
    : hub_(std::move(hub)), wakeup_(std::make_shared<Wakeup>(hub_->executor)) {
  // Reading the position and registering happen under one lock, so an event sent meanwhile either
  // comes wholly before this receiver or is delivered to it.
  std::lock_guard lock(hub_->mutex);
  next_ = hub_->sent;
  hub_->waiters.push_back(wakeup_);
}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : hub_(std::move(other.hub_)), wakeup_(std::move(other.wakeup_)), next_(other.next_) {}

EventReceiver::~EventReceiver() {
  if (!hub_) return;
  std::lock_guard lock(hub_->mutex);
  auto& w = hub_->waiters;
  w.erase(std::remove(w.begin(), w.end(), wakeup_), w.end());
}

Received EventReceiver::try_receive() {
  std::lock_guard lock(hub_->mutex);
  return hub_->take(next_);
}

Task<Received> EventReceiver::receive_until(Clock::time_point deadline) {
  for (;;) {
    // A wake only means that something may have changed, so the loop takes again. The deadline is
    // tested after the take, so an event already there is returned even when time is up.
    Received r = try_receive();
    if (r.kind != Received::Kind::timeout || Clock::now() >= deadline) co_return r;
    co_await wakeup_->wait_until(deadline);
  }
}

Received EventReceiver::receive_blocking(Clock::time_point deadline) {
  std::unique_lock lock(hub_->mutex);
  for (;;) {
    Received r = hub_->take(next_);
    if (r.kind != Received::Kind::timeout) return r;
    if (hub_->arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
      // An event may have arrived just as the time ran out; the lock is held again here, so one
      // last take settles it.
      r = hub_->take(next_);
      return r;
    }
  }
}

EventSender::EventSender(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {
  if (!hub_) return;
  std::lock_guard lock(hub_->mutex);
  ++hub_->senders;
}

EventSender::EventSender(const EventSender& other) : EventSender(other.hub_) {}

EventSender::~EventSender() {
  if (!hub_) return;
  std::lock_guard lock(hub_->mutex);
  if (--hub_->senders == 0) hub_->wake_all();
}

void EventSender::send(PoEvent event) const {
  if (!hub_) return;
  auto shared = std::make_shared<const PoEvent>(std::move(event));
  std::lock_guard lock(hub_->mutex);
  if (hub_->waiters.empty()) return;
  hub_->ring[hub_->sent % hub_->ring.size()] = std::move(shared);
  ++hub_->sent;
  hub_->wake_all();
}

std::size_t EventSender::receiver_count() const {
  if (!hub_) return 0;
  std::lock_guard lock(hub_->mutex);
  return hub_->waiters.size();
}

EventSender make_broadcast(const Executor& ex, std::size_t capacity) {
  // At least one slot, since slot numbers are taken modulo the ring's size.
  return EventSender(std::make_shared<EventHub>(ex, std::max<std::size_t>(capacity, 1)));
}

// ---- Asynchronous lock --------------------------------------------------

AsyncMutex::AsyncMutex(const Executor& ex) : token_(ex, 1) { token_.try_send(boost::system::error_code{}); }

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await token_.async_receive(asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  bool taken = false;
  // The handler runs inside try_receive, and only if a token was there, so `taken` is settled when
  // the call returns.
  token_.try_receive([&taken](boost::system::error_code) { taken = true; });
  if (!taken) return std::nullopt;
  return Guard(this);
}

}  // namespace sarnavel
