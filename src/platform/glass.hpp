// The island's glass: a bare, undecorated, click-through X11 window that
// never takes the focus, kept directly beneath another window. With a
// compositor it is fully transparent and asks for blur behind it (honoured by
// compositors that offer it); without one it draws nothing at all.
#pragma once

#include "platform/shell.hpp"

namespace sarnavel::platform::glass {

// Creates the (hidden) glass window; 0 when it cannot be made (no X11 display).
unsigned long create();
// True while `glass` still names a window.
bool alive(unsigned long glass);
// Unmaps it.
void hide(unsigned long glass);
// Moves and sizes it to `screen` (physical pixels), stacks it directly below
// `above`'s top-level frame and maps it, without activating anything.
void place_below(unsigned long glass, unsigned long above, const Rect& screen);

}  // namespace sarnavel::platform::glass
