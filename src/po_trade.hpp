// The shared trading state, created once at start-up and shared by
// reference, and the front door that turns the asynchronous order engine
// into a request-and-answer service for the blocking trading commands:
// requests by id with time-outs, late answers reported as "po-late-placed",
// settlements of tracked deals reported as "po-deal-settled", and the
// withdrawal of places whose order frame has not left. Also the trading
// commands that live beside it: po_place, po_place_withdraw, po_session_end,
// po_warm, po_hold_start, po_hold_stop, po_native_probe and the warm loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "engine_core.hpp"
#include "po_logic.hpp"
#include "po_native.hpp"
#include "ssid_text.hpp"
#include "ssid_vault.hpp"

namespace sarnavel {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A lock that remembers when a holder failed inside it (an exception left the
// locked section). It can still be taken; callers treat its data as unusable.
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(std::unique_lock<std::mutex> lock, PoisonLock* owner)
        : lock_(std::move(lock)), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    bool poisoned() const { return owner_ != nullptr && owner_->poisoned_.load(); }
    void unlock() {
      if (lock_.owns_lock()) lock_.unlock();
      owner_ = nullptr;
    }

   private:
    std::unique_lock<std::mutex> lock_;
    PoisonLock* owner_;
    int exceptions_;
  };

  Guard lock() { return Guard(std::unique_lock(mutex_), this); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The place lock: held for a whole place request, so that one order of any
// bot is in flight at a time. A place queued for it stops waiting when its
// caller's wait ends or when it is withdrawn, whichever comes first; a holder
// that failed inside poisons it, as a PoisonLock.
class PlaceLock {
 public:
  class Guard {
   public:
    explicit Guard(PlaceLock* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->release();
    }
    bool poisoned() const { return owner_ != nullptr && owner_->poisoned_.load(); }
    void unlock() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
    }

   private:
    PlaceLock* owner_;
    int exceptions_;
  };

  Guard lock() {
    std::unique_lock l(mutex_);
    freed_.wait(l, [&] { return !held_; });
    held_ = true;
    return Guard(this);
  }
  std::optional<Guard> try_lock() {
    std::lock_guard l(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
  }
  // Waits for the lock until `deadline`, or until `withdrawn` says so when
  // woken; nothing when it is not held then.
  std::optional<Guard> lock_until(std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& withdrawn) {
    std::unique_lock l(mutex_);
    freed_.wait_until(l, deadline, [&] { return !held_ || withdrawn(); });
    if (held_ || withdrawn()) return std::nullopt;
    held_ = true;
    return Guard(this);
  }
  // Has every queued place look again whether it was withdrawn.
  void wake_waiters() {
    { std::lock_guard l(mutex_); }
    freed_.notify_all();
  }

 private:
  void release() {
    {
      std::lock_guard l(mutex_);
      held_ = false;
    }
    // All of them: a place woken by it may be one that gives up instead.
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  std::atomic<bool> poisoned_{false};
};

// What a placing caller leaves behind in case its trade opens after the
// caller has given up.
struct LatePlaceContext {
  std::string bot_id;
  std::uint32_t attempt = 1;
  double amount = 0;  // the stake the page asked for
  // The place's own reference, repeated in every late report of its order;
  // none for callers that gave the order none.
  std::optional<std::string> order_ref;
};

// A placed deal whose settlement is to be reported.
struct TrackedDeal {
  std::string bot_id;
  std::uint32_t attempt = 1;
  double amount = 0;  // the stake actually placed
  // The reference of the place that opened it; none for callers that gave
  // the order none.
  std::optional<std::string> order_ref;
};

// One request's reply channel: at most one reply, deliverable from any thread.
class ReplySlot {
 public:
  void send(json reply) {
    {
      std::lock_guard lock(mutex_);
      if (reply_) return;
      reply_ = std::move(reply);
    }
    ready_.notify_all();
  }
  // Ends the wait (this one and any later one) without a reply: the request
  // was withdrawn.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    ready_.notify_all();
  }
  // Sleeps until the reply, a wake or the deadline. (It does not spin first:
  // on a loaded machine a spinning caller takes the processor the reply needs.)
  std::optional<json> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return reply_.has_value() || woken_; });
    return take_locked();
  }
  std::optional<json> take() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

 private:
  std::optional<json> take_locked() { return std::exchange(reply_, std::nullopt); }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<json> reply_;
  bool woken_ = false;
};

// Why a withdrawn place sent nothing, as its answer says.
inline constexpr std::string_view kSessionEnded = "order not sent: the session ended before it left";
inline constexpr std::string_view kSsidCleared = "order not sent: the session id was cleared before it left";
inline constexpr std::string_view kSsidChanged = "order not sent: the session id changed before it left";
inline constexpr std::string_view kBotSwitchedOff = "order not sent: its bot was switched off before it left";

// A place of this run, from the moment it has its reference to its answer.
// Until its order frame leaves it can be withdrawn (its session ended, its
// session id was cleared or changed, its bot was switched off): then it
// sends nothing, and whoever waits for it stops waiting. Withdrawn after its
// frame left, it sends nothing more (no retry of that frame), and the frame
// that left is answered as ever.
class LivePlace {
 public:
  LivePlace(std::string ref, AccountKind account, std::chrono::steady_clock::time_point deadline)
      : order_ref(std::move(ref)), kind(account), window(std::make_shared<SendWindow>(deadline)) {}

  const std::string order_ref;
  const AccountKind kind;
  // When its order frame may leave: until its caller's wait ends, and not
  // after a withdrawal.
  const std::shared_ptr<SendWindow> window;
  // Where its engine reply lands.
  const std::shared_ptr<ReplySlot> reply = std::make_shared<ReplySlot>();

  // True when its frame had not left and now never will; either way no
  // frame of it leaves any more. The first reason given is the one it
  // answers with.
  bool withdraw(std::string_view why) {
    {
      std::lock_guard lock(mutex_);
      if (!why_) {
        why_ = std::string(why);
        never_sent_ = window->close();
      }
      if (!never_sent_) return false;
    }
    reply->wake();
    return true;
  }
  // Why it was withdrawn before its frame left; nothing while it was not.
  std::optional<std::string> withdrawn() const {
    std::lock_guard lock(mutex_);
    return never_sent_ ? why_ : std::nullopt;
  }
  // Why it was withdrawn, before or after its frame left; nothing while it
  // was not.
  std::optional<std::string> stopped() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;
  bool never_sent_ = false;
};

// A request waiting for its reply, with the context to keep should its
// order turn out to be still unanswered.
struct PendingRequest {
  std::shared_ptr<ReplySlot> reply;
  std::optional<LatePlaceContext> context;
  // Late answers that overtook the reply; routed once it has gone.
  std::vector<json> early;
};

// The engine as the front door calls it; tests put a stand-in here.
using EngineHandler =
    std::function<Task<json>(json request, std::shared_ptr<EngineCore> core, MessageSink sink,
                             std::shared_ptr<SendWindow> window)>;

inline constexpr std::uint32_t kTradeTimeoutMs = 22'000;
inline constexpr std::uint32_t kWarmTimeoutMs = 12'000;
inline constexpr auto kWarmEvery = std::chrono::seconds(6);

struct PoTradeState {
  explicit PoTradeState(std::shared_ptr<EngineCore> core = std::make_shared<EngineCore>())
      : engine(std::move(core)) {}

  // The order engine's core; never replaced.
  const std::shared_ptr<EngineCore> engine;
  EngineHandler engine_handler = handle_engine_command;

  // The state lock covers the three maps and the counter.
  PoisonLock state_lock;
  std::map<std::uint64_t, PendingRequest> pending;
  std::map<std::string, TrackedDeal> deals;
  std::map<std::uint64_t, LatePlaceContext> late;
  std::uint64_t next_id = 0;

  PoisonLock app_lock;
  std::optional<AppHandle> app_handle;

  PoisonLock mode_lock;
  std::string account_mode = "demo";

  PoisonLock recent_lock;
  std::deque<std::chrono::steady_clock::time_point> recent_places;

  // The places lock covers the live places, the references used and the
  // counter.
  PoisonLock places_lock;
  // Every place from the moment it has its reference to its answer, by
  // that reference.
  std::map<std::string, std::shared_ptr<LivePlace>> live_places;
  // The last withdrawal of each account kind's places, as the number of the
  // last call dispatched by then (see last_call_sequence) and its reason: a
  // place dispatched by then that enters only after it is withdrawn at once.
  std::map<AccountKind, std::pair<std::uint64_t, std::string>> withdrawn_upto;
  // The references of the places that got past the rate limit.
  OrderRefs used_order_refs;
  // References withdrawn before a place of theirs had entered (its call was
  // still on its way): such a place is withdrawn as it enters, which spends
  // the withdrawal. Forgotten when the session ends or a session id changes;
  // no generated reference takes one of them.
  OrderRefs withdrawn_refs;
  // Numbers the places of this run that were given no reference.
  std::atomic<std::uint64_t> next_order_ref{0};

  // Held for a whole place request: one order of any bot in flight at a time.
  PlaceLock place_lock;
  // How long a place's caller waits, from its call (tests shorten it).
  std::chrono::milliseconds place_wait{kTradeTimeoutMs};
  // The warm loop's pause between passes (tests shorten it).
  std::chrono::milliseconds warm_every{kWarmEvery};

  // The session id saved for an account (the vault; tests stand in for a
  // slow keyring here). May throw platform::KeyringNoAnswer.
  std::function<SsidLookup(AccountKind)> saved_ssid;

  // Runs when a request's wait has ended without an answer, before its slot
  // is looked at again; tests land an answer in that gap with it.
  std::function<void()> after_unanswered_wait;

  std::atomic<bool> hold_active{false};
  std::atomic<bool> warm_thread_running{false};
};

// Sets the observed-payouts path once and stores the application handle.
void attach_app_handle(PoTradeState& state, AppHandle app);
std::optional<AppHandle> current_app_handle(PoTradeState& state);

// Sends one request to the engine and blocks this thread until its reply or
// the time-out; then answers {"success":false,"pending":true,"error":"worker
// timeout"} and keeps `context` to report a late placement. A place (one
// with a `context`) whose order frame had not left by then never will: it
// answers {"success":false,"error":"order not sent: ..."} instead and leaves
// nothing to report. Fails only with "poisoned lock: ..." or "payload must
// be object". Never call it from the event loop or from a task of the run
// time.
Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request, std::uint32_t timeout_ms,
                            std::optional<LatePlaceContext> context = std::nullopt);
// The same with the caller's own deadline, for a caller whose wait began
// before the request could go (a place that queued for the place lock).
Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request,
                            std::chrono::steady_clock::time_point deadline,
                            std::optional<LatePlaceContext> context = std::nullopt);
// The same for a live place: its own send window and deadline, and a
// withdrawal ends the wait at once (the answer is then the not-sent one).
Result<json> engine_request(const std::shared_ptr<PoTradeState>& state, json request, const LivePlace& place,
                            LatePlaceContext context);

// Withdraws every live place of one account kind or of all, and every
// place dispatched before now that enters later; those whose order frame
// has not left send nothing (those queued for the place lock answer at
// once), and those whose frame has left send nothing more. Withdrawals of
// references that no place has entered with yet are forgotten.
void withdraw_places(PoTradeState& state, std::string_view why, std::optional<AccountKind> kind = std::nullopt);
// Withdraws one place by its reference: true when its frame had not left
// and now never will (also when its place has not entered yet: the first
// place of that reference to enter is withdrawn as it enters, unless the
// session ends or a session id changes before); false when the place of
// that reference has answered already or its frame has left (then it sends
// nothing more).
bool withdraw_place(PoTradeState& state, const std::string& order_ref, std::string_view why);
// The vault's hook: a session id replaced or cleared withdraws the places of
// its account kind.
void withdraw_places_after_vault_change(const AppHandle& app, AccountKind kind, SsidChange change);

// Routes one engine message: a reply to its waiting caller, a late answer to
// "po-late-placed", a settlement of a tracked deal to "po-deal-settled".
void deliver_engine_message(PoTradeState& state, const json& message);

void emit_late_placed(const AppHandle& app, const json& payload);
void emit_deal_settled(const AppHandle& app, const ordered_json& record);

// The warm loop's thread body: while the hold is on, warms the held
// account's connection every `every`, standing aside while an order is placed.
void run_warm_loop(std::shared_ptr<PoTradeState> state, AppHandle app,
                   std::chrono::milliseconds every = kWarmEvery);

// po_place {botId, account, currency, side, amount, duration, attempt,
// minPayout?, signalPayout?, listPayout?, coverLoss?, coverBase?, orderRef?}
// -> PlaceResult with "mayBeOpen" and "orderRef" (the caller's, or "order-N"
// when it gave none; a reference used before is refused). Its caller waits
// 22 s from the call; a place still queued for the place lock then sends
// nothing and says so. The session id goes into the order as it reads once
// the place holds the place lock: gone, changed or unreadable since the
// call, nothing is sent. A failure while it holds the place lock is its
// answer and leaves the lock whole. Withdrawn after its frame left, it sends
// no retry of it; when what left certainly opened nothing, it answers that
// it was not sent and why. Every late report of its order
// ("po-late-placed") and its settlement ("po-deal-settled") carry its
// orderRef.
Outcome cmd_po_place(Call& call);
// po_place_withdraw {orderRef} -> bool: the place's frame had not left and
// now never will (the place answers that its bot was switched off); false
// also when it had left, and then no retry of it leaves. A reference that
// is not one (see is_order_ref) is refused as po_place refuses it.
Outcome cmd_po_place_withdraw(Call& call);
// po_session_end {} -> true: every place called before it is withdrawn,
// also one that has not started yet; a place whose frame had left sends
// nothing more (loop thread)
Outcome cmd_po_session_end(Call& call);
// po_warm {account?, currency?} -> bool
Outcome cmd_po_warm(Call& call);
// po_hold_start {account?} -> true
Outcome cmd_po_hold_start(Call& call);
// po_hold_stop {} -> true (loop thread)
Outcome cmd_po_hold_stop(Call& call);
// po_native_probe {seconds?, tradeAsset?, tradeTime?} -> always "dev builds only"
Outcome cmd_po_native_probe(Call& call);

}  // namespace sarnavel
