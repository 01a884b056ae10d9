// Whether the desktop wants to be left alone right now: the notification
// service's do-not-disturb, the desktop's banner setting and a full-screen
// active window. Each fact is unknown (nullopt) where the desktop cannot say.
#pragma once

#include <optional>

namespace sarnavel::platform {

struct NoticeFacts {
  std::optional<bool> inhibited;          // org.freedesktop.Notifications "Inhibited"
  std::optional<bool> show_banners;       // GNOME's notification banners setting
  std::optional<bool> active_fullscreen;  // the active window is full screen
};

// Asks the session bus, the desktop settings and the window manager; bounded
// by a short D-Bus time-out, never waits on the network. Loop thread only.
NoticeFacts query_notice_facts();

// The same from any other thread, so that a slow notification service holds
// up no window: the bus is asked on the calling thread, the settings and the
// window manager on the loop (waited for briefly; unknown when it is busy).
NoticeFacts query_notice_facts_off_loop();

// Busy when any fact says so; unknown facts allow notices.
constexpr bool notices_suppressed(const NoticeFacts& f) {
  return f.inhibited.value_or(false) || !f.show_banners.value_or(true) || f.active_fullscreen.value_or(false);
}

}  // namespace sarnavel::platform
