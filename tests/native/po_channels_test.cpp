/*
 * Checks the building blocks that the broker connection is made of: the event broadcast, the
 * wakeup, the outgoing frame queue, the fair mutex and the deadline wrapper. Coroutines run on the
 * shared runtime's executor while the test thread waits in block_on or polls an atomic, so each
 * test crosses threads where the real code would. Time limits are checked with some slack, and the
 * order of sends, subscriptions and sender releases decides what each listener is expected to see.
 */
#include "po_channels.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "po_client.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using RKind = Received::Kind;

Executor io() { return platform::runtime().io().get_executor(); }

// The payload repeats the number, so a test can tell which event it received: ev(7) is named "e7"
// and carries 7.
PoEvent ev(int i) { return PoEvent{"e" + std::to_string(i), i}; }

TEST(PoChannels, BroadcastKeepsTheLast256PerListener) {
  EventSender tx = make_broadcast(io());
  tx.send(ev(-1));  // nobody listens: dropped
  EventReceiver slow = tx.subscribe();
  EventReceiver fast = tx.subscribe();

  // `fast` reads after each send and never falls behind, while `slow` reads nothing and overflows:
  // 300 sent - 256 kept = 44 lost.
  for (int i = 0; i < 300; ++i) {
    tx.send(ev(i));
    Received r = fast.try_receive();
    ASSERT_EQ(r.kind, RKind::event);
    EXPECT_EQ(r.event->payload, i);
  }
  // The slow one missed the first 44 and goes on with the oldest kept.
  Received lag = slow.try_receive();
  ASSERT_EQ(lag.kind, RKind::lagged);
  EXPECT_EQ(lag.missed, 44u);
  for (int i = 44; i < 300; ++i) {
    Received r = slow.try_receive();
    ASSERT_EQ(r.kind, RKind::event);
    EXPECT_EQ(r.event->payload, i);
  }
  // An empty channel whose sender still exists answers timeout, not ended.
  EXPECT_EQ(slow.try_receive().kind, RKind::timeout);

  // A late listener sees only later events; after the last sender is gone
  // listeners drain what is left and then see the end.
  EventReceiver late = tx.subscribe();
  tx.send(ev(300));
  { EventSender copy = tx; }
  // Destroying the copy did not end the channel, because `tx` still counts as a sender.
  EXPECT_EQ(late.try_receive().event->payload, 300);
  EventSender last = std::move(tx);
  last.send(ev(301));
  // The move left `last` as the only sender, so assigning an empty one over it ends the channel.
  last = EventSender();
  EXPECT_EQ(late.try_receive().event->payload, 301);
  EXPECT_EQ(late.try_receive().kind, RKind::ended);
  // `slow` has yet to read 300 and 301, so it still gets an event where the drained `late` got the
  // end.
  EXPECT_EQ(slow.try_receive().kind, RKind::event);
}

TEST(PoChannels, ReceiversWaitOnTheRunTimeOrOnAThread) {
  EventSender tx = make_broadcast(io());
  EventReceiver a = tx.subscribe();
  EventReceiver b = tx.subscribe();
  std::thread sender([tx] {
    std::this_thread::sleep_for(50ms);
    tx.send(ev(7));
  });
  Received got = block_on(a.receive_for(5s));
  Received blocked = b.receive_blocking(Clock::now() + 5s);
  sender.join();
  EXPECT_EQ(got.event->payload, 7);
  EXPECT_EQ(blocked.event->payload, 7);

  auto start = Clock::now();
  EXPECT_EQ(block_on(a.receive_for(120ms)).kind, RKind::timeout);
  EXPECT_GE(Clock::now() - start, 110ms);
  EXPECT_EQ(b.receive_blocking(Clock::now() + 20ms).kind, RKind::timeout);
}

// One waiter woken over and over against one deadline (as a reader loop
// waits), by notifications from another thread before and during its waits;
// then the deadline itself ends a wait, and a cancelled wait throws.
TEST(PoChannels, WakeupServesManyWakesAgainstOneDeadline) {
  Wakeup wakeup(io());
  const auto deadline = Clock::now() + 700ms;
  std::atomic<int> woken{0};
  std::thread notifier([&] {
    for (int i = 0; i < 200; ++i) {
      // The count is read before notifying and must change before the next round, so two
      // notifications never pile up and 200 of them give 200 wakes.
      const int before = woken.load();
      wakeup.notify();
      while (woken.load() == before) std::this_thread::yield();
    }
  });
  auto waits = [&]() -> Task<int> {
    int timeouts = 0;
    while (woken.load() < 200) {
      if (co_await wakeup.wait_until(deadline)) ++woken;
      else ++timeouts;
    }
    co_return timeouts;
  };
  // Zero timeouts also means that all 200 wakes fitted into the 700 ms.
  EXPECT_EQ(block_on(waits()), 0);
  notifier.join();

  const auto start = Clock::now();
  EXPECT_FALSE(block_on(wakeup.wait_until(deadline)));
  // Only the time left counts: if the wakes used 100 ms, this wait must last about 600 ms, less 5
  // ms of slack.
  EXPECT_GE(Clock::now() - start + 5ms, deadline - start) << "not before the deadline";
  EXPECT_FALSE(block_on(wakeup.wait_until(Clock::now() + 50ms)));

  wakeup.notify();
  EXPECT_TRUE(block_on(wakeup.wait_until(Clock::now() + 5s))) << "a notification before the wait is kept";

  auto raced = block_on(finish_by(Clock::now() + 60ms, [&]() -> Task<bool> {
    co_await wakeup.wait();
    co_return true;
  }()));
  EXPECT_FALSE(raced.has_value()) << "an endless wait gives way to the deadline";
}

TEST(PoChannels, FrameQueueEndsWithItsSenders) {
  auto [tx, rx] = make_frame_queue(io());
  FrameQueue& q = rx.queue();
  {
    FrameSender second = tx;
    EXPECT_TRUE(second.send(OutgoingFrame::text_frame("a")));
  }
  EXPECT_TRUE(tx.send(OutgoingFrame::close_frame()));
  // The queue ends only when it has no senders and no frames; here `tx` is still held, though
  // `second` is gone.
  EXPECT_FALSE(q.ended());
  tx = FrameSender();
  EXPECT_FALSE(q.ended()) << "frames are still waiting";
  EXPECT_EQ(q.try_pop()->text, "a");
  EXPECT_EQ(q.try_pop()->kind, OutgoingFrame::Kind::close);
  EXPECT_TRUE(q.ended());

  // A queue shut down (its writer gone) refuses frames.
  auto [tx2, rx2] = make_frame_queue(io());
  tx2.send(OutgoingFrame::text_frame("dropped"));
  rx2.queue().shut_down();
  EXPECT_FALSE(tx2.is_open());
  // Shutting down also discards the frame queued before it, so there is nothing to pop.
  EXPECT_FALSE(rx2.queue().try_pop());
  auto sent = send_event(tx2, "x");
  EXPECT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "websocket is closed");
}

TEST(PoChannels, AsyncMutexServesInArrivalOrder) {
  AsyncMutex mutex(io());
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());

  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    // co_spawn gets the function object itself and keeps it, with its copy of `i`, for as long as
    // the coroutine runs.
    asio::co_spawn(
        io(),
        [&, i]() -> Task<void> {
          auto g = co_await mutex.lock();
          std::lock_guard lock(order_mutex);
          order.push_back(i);
          ++done;
        },
        asio::detached);
    std::this_thread::sleep_for(20ms);  // arrive one after another
  }
  // All five are queued behind `first`, so none may have passed yet.
  EXPECT_EQ(done.load(), 0);
  first->release();
  for (int i = 0; i < 200 && done < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(PoChannels, FinishByAnswersAtTheDeadlineAndCancelsTheRest) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The flag comes in as a shared_ptr parameter, which the coroutine owns, because cancellation
  // may reach it after finish_by has returned.
  auto slow = [](std::shared_ptr<std::atomic<bool>> flag) -> Task<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 10s);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) *flag = true;
    co_return 1;
  };
  auto start = Clock::now();
  auto r = block_on(finish_by(Clock::now() + 100ms, slow(cancelled)));
  EXPECT_FALSE(r);
  EXPECT_LT(Clock::now() - start, 1s);
  for (int i = 0; i < 100 && !*cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*cancelled);

  auto quick = []() -> Task<int> { co_return 5; };
  EXPECT_EQ(block_on(finish_by(Clock::now() + 1s, quick())), 5);
}

}  // namespace
}  // namespace sarnavel
