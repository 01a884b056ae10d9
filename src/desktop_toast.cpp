/*
 * Admits a notice into a short list, gives it a hidden window, and lets loop timers show it, raise
 * it and close it. The list in `ToastState` decides the places: it is changed under its lock, and
 * the remaining windows then move to the slots of their new indexes. Timers carry a toast's label
 * and look the window up again, since it can be dismissed or evicted in between. Dismissals edit
 * the list at once and post the window's close to the loop.
 */
#include "desktop_toast.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include <glib.h>

#include "bridge.hpp"
#include "config_tables.hpp"
#include "platform/desktop_state.hpp"
#include "platform/loop_timer.hpp"
#include "platform/x11.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using platform::Shell;
using platform::Window;

// The stack in logical pixels: a 390 x 132 card 14 px in from the work
// area's right and bottom edges, slots 142 px apart (10 px gaps).
constexpr int kWidth = 390;
constexpr int kHeight = 132;
// Both offsets lead to the card's top-left corner: 390 + 14 = 404 across and 132 + 14 = 146 up.
// They have to change along with the card's size.
constexpr int kRightOffset = 404;
constexpr int kBottomOffset = 146;
constexpr int kSlotStep = 142;
constexpr platform::Point kNoSlotPosition{80, 80};

constexpr std::uint64_t kDefaultHoldMs = 7000;
constexpr std::uint64_t kMinHoldMs = 2000;
constexpr std::uint64_t kMaxHoldMs = 12000;

// Shown once the page had a moment to paint its transparent background;
// then put back in front a few times while the desktop settles.
constexpr auto kSettle = 120ms;
// Pauses between rounds, not times from the start: the toast is raised 60, 240, 640 and 1540 ms
// after it was first shown.
constexpr std::array kFrontPauses{60ms, 180ms, 400ms, 900ms};
constexpr auto kDismissAfterHold = 500ms;

constexpr const char* kSuppressed = "notifications suppressed (fullscreen/busy)";
constexpr const char* kMiddleDot = "\xC2\xB7";

// Ids are not reused while the process runs, so a late timer for a closed toast cannot hit a newer
// one.
std::atomic<std::uint64_t> g_next_id{1};

std::string unicode_upper(std::string_view s) {
  gchar* up = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
  if (up == nullptr) return std::string(s);
  std::string out(up);
  g_free(up);
  return out;
}

// Without a "main" window there is no answer: `relayout_toasts` then moves nothing, and a new
// toast takes the fixed `kNoSlotPosition`.
std::optional<platform::MonitorInfo> main_monitor() {
  Window* main = Shell::get().find("main");
  if (main == nullptr) return std::nullopt;
  if (unsigned long xid = main->native_id(); xid != 0) return platform::x11::monitor_of(xid);
  // Without a window id (not on X11) the primary monitor is the best guess.
  return Shell::get().primary_monitor();
}

// Takes no lock itself: callers hold `ToastState::lock`, which is not recursive. An entry without
// a window is skipped but still counts as a slot, so the toasts above it keep their distance.
void relayout_toasts(const std::vector<ToastEntry>& entries) {
  auto monitor = main_monitor();
  if (!monitor) return;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (Window* w = Shell::get().find(entries[i].label)) w->set_position(toast_slot(monitor->work_area, monitor->scale, i));
}

void close_window_by_label(const std::string& label) {
  if (Window* w = Shell::get().find(label)) w->close();
}

void clear_background(Window& w) {
  static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  w.set_background(kClear);
}

void close_expired_toast(const AppHandle& app, const std::string& label, std::uint64_t id) {
  if (auto state = app.state<ToastState>()) {
    std::lock_guard lock(state->lock);
    // Dropping an id that is no longer listed changes nothing, so this timer need not be cancelled
    // when a toast is dismissed early.
    drop_toast(state->entries, id);
    relayout_toasts(state->entries);
  }
  // Also when it was dismissed already: then there is no window to close.
  close_window_by_label(label);
}

// The list changes now, so the other toasts close the gap at once. The window's close waits for
// the loop, because the call may come from the very window being closed and is still running.
void remove_toast(const AppHandle& app, ToastState& state, std::uint64_t id) {
  const std::string label = toast_label(id);
  {
    std::lock_guard lock(state.lock);
    drop_toast(state.entries, id);
    relayout_toasts(state.entries);
  }
  app.post_to_loop([label] { close_window_by_label(label); });
}

void keep_toast_in_front(const std::string& label, std::size_t round) {
  if (round >= kFrontPauses.size()) return;
  platform::post_to_loop_after(kFrontPauses[round], [label, round] {
    Window* w = Shell::get().find(label);
    if (w == nullptr) return;  // closed early: nothing left to re-assert
    clear_background(*w);
    w->set_always_on_top(true);
    w->show();
    keep_toast_in_front(label, round + 1);
  });
}

// Throws instead of answering an empty pointer, so the commands can use the result unchecked;
// `run_handler` turns the exception into a failed outcome.
std::shared_ptr<ToastState> toast_state(const Call& call) {
  auto state = call.app.state<ToastState>();
  if (!state) throw std::runtime_error("toast state missing");
  return state;
}

Outcome refuse_other_toast(const Call& call) {
  return Outcome::fail("window " + call.window + " may only act on its own toast");
}

}  // namespace

std::string toast_label(std::uint64_t id) { return "toast-" + std::to_string(id); }

std::uint64_t toast_hold_ms(std::optional<std::uint64_t> duration_ms) {
  // Zero counts as not given and is not raised to the minimum: 0 gives 7000, while 1 gives 2000
  // and 60000 gives 12000.
  if (!duration_ms || *duration_ms == 0) return kDefaultHoldMs;
  return std::clamp(*duration_ms, kMinHoldMs, kMaxHoldMs);
}

json toast_content(const std::string& bot_name, const std::string& side, const std::string& body,
                   std::uint64_t hold_ms) {
  std::string_view pair = body;
  // The pair is what stands before the first middle dot, trimmed; a body without a dot is taken
  // whole.
  if (auto dot = pair.find(kMiddleDot); dot != std::string_view::npos) pair = pair.substr(0, dot);
  json content = json::object();
  content["body"] = body;
  content["bot"] = bot_name;
  content["ms"] = hold_ms;
  content["pair"] = std::string(text::trim(pair));
  content["side"] = unicode_upper(text::trim(side));
  return content;
}

std::string toast_init_script(const json& content) {
  return "window.__SV_TOAST__=" + bridge::script_json(content) + ";";
}

platform::Point toast_slot(const platform::Rect& wa, double scale, std::size_t index) {
  // Adding 0.5 before the cast rounds a positive length to the nearest pixel. For a 1920 x 1040
  // work area at the origin and scale 1.25, slot 0 lies at x = 1920 - 505 = 1415 and y = 1040 -
  // 183 = 857; slot 1 is 178 higher, at y = 679.
  auto px = [scale](double logical) { return static_cast<int>(logical * scale + 0.5); };
  return {wa.x + wa.width - px(kRightOffset),
          wa.y + wa.height - px(kBottomOffset) - px(static_cast<double>(kSlotStep) * static_cast<double>(index))};
}

std::vector<std::string> admit_toast(std::vector<ToastEntry>& entries, ToastEntry entry) {
  std::vector<std::string> evicted;
  // Leaves at most two before the insert, so at most three after it. With C, B, A listed, newest
  // first, adding D takes A off and leaves D, C, B.
  while (entries.size() > 2) {
    evicted.push_back(entries.back().label);
    entries.pop_back();
  }
  entries.insert(entries.begin(), std::move(entry));
  return evicted;
}

bool drop_toast(std::vector<ToastEntry>& entries, std::uint64_t id) {
  return std::erase_if(entries, [id](const ToastEntry& e) { return e.id == id; }) > 0;
}

bool toast_call_allowed(std::string_view caller, std::uint64_t id) {
  return caller == "main" || caller == toast_label(id);
}

Outcome cmd_show_signal_toast(Call& call) {
  auto state = toast_state(call);
  const std::string bot_name = call.args.text("botName");
  const std::string side = call.args.text("side");
  (void)call.args.text("title");  // read for its argument check only
  const std::string body = call.args.text("body");
  const auto duration = call.args.opt_u64("durationMs");

  // Checked before an id is taken or the list is touched, so a suppressed notice evicts nothing.
  if (platform::notices_suppressed(platform::query_notice_facts())) return Outcome::fail(kSuppressed);
  const std::uint64_t hold = toast_hold_ms(duration);
  const std::uint64_t id = g_next_id.fetch_add(1);
  const std::string label = toast_label(id);

  {
    std::lock_guard lock(state->lock);
    for (const auto& old : admit_toast(state->entries, {label, id})) close_window_by_label(old);
    relayout_toasts(state->entries);  // the new entry has no window yet
  }

  auto monitor = main_monitor();
  const double scale = monitor ? monitor->scale : 1.0;
  const platform::Point at = monitor ? toast_slot(monitor->work_area, scale, 0) : kNoSlotPosition;
  close_window_by_label(label);

  platform::WindowOptions o;
  o.label = label;
  o.url = "toast.html";
  o.title = std::string(config::product().name);
  o.width = kWidth;
  o.height = kHeight;
  // `toast_slot` answers physical pixels while these options are logical, so the position is
  // divided by the scale. The physical size and position are set again once the window exists.
  o.x = static_cast<int>(at.x / scale);
  o.y = static_cast<int>(at.y / scale);
  o.resizable = false;
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focus = false;
  o.skip_taskbar = true;
  o.shadow = false;
  for (auto& c : o.background) c = 0;
  o.init_scripts = {toast_init_script(toast_content(bot_name, side, body, hold))};

  Window* w = Shell::get().create_window(o);
  if (w == nullptr) {
    // Not left listed: a toast without a window would hold a slot until evicted.
    std::lock_guard lock(state->lock);
    drop_toast(state->entries, id);
    relayout_toasts(state->entries);
    return Outcome::fail("toast window failed: the window could not be created");
  }
  clear_background(*w);
  w->set_size({static_cast<int>(kWidth * scale + 0.5), static_cast<int>(kHeight * scale + 0.5)});
  w->set_position(at);
  w->set_always_on_top(true);

  AppHandle app = call.app;
  platform::post_to_loop_after(kSettle, [app, label, id, hold] {
    Window* shown = Shell::get().find(label);
    if (shown == nullptr) return;  // evicted or dismissed while settling
    clear_background(*shown);
    shown->show();
    keep_toast_in_front(label, 0);
    // The hold counts from the moment the toast is shown, not from its creation: with 7000 it
    // closes 7500 ms after it appears.
    platform::post_to_loop_after(std::chrono::milliseconds(hold) + kDismissAfterHold,
                                 [app, label, id] { close_expired_toast(app, label, id); });
  });
  return Outcome::ok(json(id));
}

Outcome cmd_dismiss_signal_toast(Call& call) {
  auto state = toast_state(call);
  const std::uint64_t id = call.args.u64("id");
  if (!toast_call_allowed(call.window, id)) return refuse_other_toast(call);
  remove_toast(call.app, *state, id);
  return Outcome::ok();
}

Outcome cmd_dismiss_all_signal_toasts(Call& call) {
  auto state = toast_state(call);
  // The labels are copied out so that the posted closes can run later without the lock.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(state->lock);
    for (const auto& e : state->entries) labels.push_back(e.label);
    state->entries.clear();
  }
  call.app.post_to_loop([labels] {
    for (const auto& label : labels) close_window_by_label(label);
    // Also toasts no longer listed (left from before); the listed ones are
    // still there until their close is delivered, and are not asked twice.
    for (Window* w : Shell::get().windows())
      if (w->label().rfind("toast-", 0) == 0 && std::find(labels.begin(), labels.end(), w->label()) == labels.end())
        w->close();
  });
  return Outcome::ok();
}

Outcome cmd_focus_main_from_toast(Call& call) {
  auto state = toast_state(call);
  const std::uint64_t id = call.args.u64("id");
  if (!toast_call_allowed(call.window, id)) return refuse_other_toast(call);
  remove_toast(call.app, *state, id);
  if (Window* main = Shell::get().find("main")) {
    main->show();
    main->unminimize();
    main->focus();
  }
  return Outcome::ok();
}

// Runs on the blocking pool: a notification service that is slow to answer
// must not hold up the windows.
Outcome cmd_desktop_notify_allowed(Call&) {
  // Applies the same suppression rule as `cmd_show_signal_toast`, negated: true means a notice may
  // be shown.
  return Outcome::ok(json(!platform::notices_suppressed(platform::query_notice_facts_off_loop())));
}

}  // namespace sarnavel
