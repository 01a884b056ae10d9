/*
 * Hands each callable to a GLib timeout that fires once: the callback takes ownership back and
 * frees it after the call, and a negative delay counts as zero.
 */
#include "platform/loop_timer.hpp"

#include <memory>

#include <glib.h>

namespace sarnavel::platform {
namespace {

gboolean run_once(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_loop_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto ms = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &run_once, new std::function<void()>(std::move(fn)), nullptr);
}

}  // namespace sarnavel::platform
