/*
 * Drives one native window that sits behind the island. One command switches it on or off; the
 * other takes the island's visible region and either hides the window or moves it, as glass_action
 * decides. Both share a single static state holding the window id, the switch and the last
 * placement. Each hide also clears that placement, so the next region places the window again.
 */
#include "island_glass.hpp"

#include <mutex>

#include "platform/glass.hpp"
#include "platform/x11.hpp"

namespace sarnavel {
namespace {

using platform::Shell;
using platform::Window;

// Written on the loop thread only; the placement sits behind its own lock.
struct GlassState {
  unsigned long window = 0;
  bool enabled = false;
  std::mutex lock;
  GlassPlacement placement;
};

GlassState& glass_state() {
  static GlassState state;
  return state;
}

unsigned long glass_window() {
  GlassState& g = glass_state();
  // The cached id is checked for life on each use, and a dead one is replaced. A failed create
  // stores 0, so the next call tries again.
  if (g.window != 0 && platform::glass::alive(g.window)) return g.window;
  g.window = platform::glass::create();
  return g.window;
}

void hide_glass_window() {
  GlassState& g = glass_state();
  if (g.window != 0) platform::glass::hide(g.window);
  std::lock_guard lock(g.lock);
  g.placement.forget();
}

}  // namespace

GlassAction glass_action(std::int32_t w, std::int32_t h, bool enabled, bool mini_visible) {
  if (w < 1 || h < 1 || !enabled || !mini_visible) return GlassAction::hide;
  return GlassAction::place;
}

platform::Rect glass_target(const platform::Rect& mini, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h) {
  // Only the offset is added: an island at (100, 20) with region 8, 4, 200, 40 gives {108, 24,
  // 200, 40}.
  return {mini.x + x, mini.y + y, w, h};
}

std::optional<platform::Rect> GlassPlacement::next(const platform::Rect& t) {
  const platform::Rect& p = placed_;
  // Size counts as well as position, so a resize in place still yields a move.
  if (t.x == p.x && t.y == p.y && t.width == p.width && t.height == p.height) return std::nullopt;
  placed_ = t;
  return t;
}

void GlassPlacement::forget() { placed_ = {}; }

unsigned long island_glass_window() { return glass_state().window; }

Outcome cmd_island_glass(Call& call) {
  const bool on = call.args.boolean("on");
  GlassState& g = glass_state();
  g.enabled = on;
  // Switching on only makes sure the window exists; placing it waits for the next region call.
  if (on) return Outcome::ok(json(glass_window() != 0));
  hide_glass_window();
  return Outcome::ok(json(true));
}

Outcome cmd_island_region(Call& call) {
  const std::int32_t x = call.args.i32("x");
  const std::int32_t y = call.args.i32("y");
  const std::int32_t w = call.args.i32("w");
  const std::int32_t h = call.args.i32("h");
  Window* mini = Shell::get().find("mini");
  const unsigned long mini_id = mini != nullptr ? mini->native_id() : 0;
  if (mini_id == 0) return Outcome::ok();

  GlassState& g = glass_state();
  // mini is not null here, since a null pointer gave id 0 and returned above.
  if (glass_action(w, h, g.enabled, mini->is_visible()) == GlassAction::hide) {
    hide_glass_window();
    return Outcome::ok();
  }
  const unsigned long glass = glass_window();
  if (glass == 0) return Outcome::ok();
  const platform::Rect outer = platform::x11::outer_rect(mini_id).value_or(platform::Rect{});
  const platform::Rect target = glass_target(outer, x, y, w, h);
  // Locked only after the hide branch: hide_glass_window takes the same non-recursive mutex.
  std::lock_guard lock(g.lock);
  if (auto move = g.placement.next(target)) platform::glass::place_below(glass, mini_id, *move);
  return Outcome::ok();
}

}  // namespace sarnavel
