// Desktop toast windows: small frameless notices stacked at the bottom right
// of the main window's work area, at most three, newest at the bottom.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "platform/shell.hpp"

namespace sarnavel {

struct ToastEntry {
  std::string label;  // "toast-{id}"
  std::uint64_t id = 0;
};

// The open toasts, newest first: an entry's index is its slot (0 = bottom).
struct ToastState {
  std::mutex lock;
  std::vector<ToastEntry> entries;
};

// Page commands (loop thread).
Outcome cmd_show_signal_toast(Call& call);
Outcome cmd_dismiss_signal_toast(Call& call);
Outcome cmd_dismiss_all_signal_toasts(Call& call);
Outcome cmd_focus_main_from_toast(Call& call);
Outcome cmd_desktop_notify_allowed(Call& call);

// ---- the rules, apart from the windows ----

std::string toast_label(std::uint64_t id);

// `durationMs` absent or 0: 7000; else clamped to 2000..12000.
std::uint64_t toast_hold_ms(std::optional<std::uint64_t> duration_ms);

// The content object the toast page reads, keys in byte order.
json toast_content(const std::string& bot_name, const std::string& side, const std::string& body,
                   std::uint64_t hold_ms);
// The window's first script: the content as `window.__SV_TOAST__`.
std::string toast_init_script(const json& content);

// Slot `index` in physical pixels for a monitor's work area (physical) and
// scale: the stack's logical offsets times the scale.
platform::Point toast_slot(const platform::Rect& work_area, double scale, std::size_t index);

// Lists a new toast at slot 0, first taking the oldest off while more than
// two are listed; answers the labels taken off.
std::vector<std::string> admit_toast(std::vector<ToastEntry>& entries, ToastEntry entry);
// Takes every entry with `id` off; true when one was listed.
bool drop_toast(std::vector<ToastEntry>& entries, std::uint64_t id);

// The main window may act on any toast; a toast window only on its own.
bool toast_call_allowed(std::string_view caller, std::uint64_t id);

}  // namespace sarnavel
