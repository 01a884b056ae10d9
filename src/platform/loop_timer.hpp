// One-shot timers on the event-loop thread. Window work that must wait
// (a settle pause, a later re-assert) waits here instead of blocking the loop
// or sleeping on another thread.
#pragma once

#include <chrono>
#include <functional>

namespace sarnavel::platform {

// Runs `fn` on the loop thread once `delay` has passed (from any thread).
void post_to_loop_after(std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace sarnavel::platform
