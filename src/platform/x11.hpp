// What the X11 window manager (EWMH) tells about windows on the desktop.
// Every function answers "unknown" (nullopt, false or 0) when the display is
// not an X11 one, so callers keep their own default there.
#pragma once

#include <optional>
#include <sys/types.h>

#include "platform/shell.hpp"

namespace sarnavel::platform::x11 {

// True when the default display is an X11 display.
bool available();

// The window manager's active window (_NET_ACTIVE_WINDOW): nullopt when not
// known, 0 when no window is active.
std::optional<unsigned long> active_window();

// The process that says it owns `xid` (_NET_WM_PID).
std::optional<pid_t> window_pid(unsigned long xid);

// A window of the desktop itself: its type is a desktop or a dock/panel.
bool is_shell_window(unsigned long xid);

// The window asks to be full screen (_NET_WM_STATE_FULLSCREEN).
bool is_fullscreen(unsigned long xid);

// The top-level ancestor of `xid` among the root's children (the window
// manager's frame when it has one), or `xid` itself; 0 when `xid` is gone.
unsigned long frame_of(unsigned long xid);

// The outer rectangle of `xid` on the screen, frame included, in physical pixels.
std::optional<Rect> outer_rect(unsigned long xid);

// True while `xid` names an existing window.
bool window_exists(unsigned long xid);

// The monitor that holds most of `xid`, with its work area; nullopt when the
// window or its monitor is unknown.
std::optional<MonitorInfo> monitor_of(unsigned long xid);

}  // namespace sarnavel::platform::x11
