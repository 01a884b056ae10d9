// The island's glass: a native window kept directly beneath the island
// ("mini") under its visible shape, so the desktop behind the island's
// translucent pill can show blurred where the compositor offers blur.
#pragma once

#include <cstdint>
#include <optional>

#include "command.hpp"
#include "platform/shell.hpp"

namespace sarnavel {

Outcome cmd_island_glass(Call& call);
Outcome cmd_island_region(Call& call);

// The glass window's id while it exists (0 otherwise), for telling our own
// windows apart from other programs'.
unsigned long island_glass_window();

// ---- the rules, apart from the windows ----

enum class GlassAction { hide, place };
// What `island_region` does with a region of `w` x `h`: hide for an empty
// region, while the glass is off or while the island is hidden.
GlassAction glass_action(std::int32_t w, std::int32_t h, bool enabled, bool mini_visible);

// The screen rectangle for a region given relative to the island's outer
// top-left corner.
platform::Rect glass_target(const platform::Rect& mini_outer, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h);

// Remembers where the glass was last placed; answers the rectangle to move
// to, or nullopt when it is there already. forget() after a hide, so the
// next placement always moves and shows it again.
class GlassPlacement {
 public:
  std::optional<platform::Rect> next(const platform::Rect& target);
  void forget();

 private:
  platform::Rect placed_{};
};

}  // namespace sarnavel
