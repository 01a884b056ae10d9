/*
 * Works out how the active window relates to the main one: cmd_main_covered gathers the facts and
 * cover_verdict, which makes no window calls itself, turns them into 0, 1 or 2.
 */
#include "island_cover.hpp"

#include <unistd.h>

#include "island_glass.hpp"
#include "platform/shell.hpp"
#include "platform/x11.hpp"

namespace sarnavel {

// An unknown active window gives 2, not 1: only a known window that is neither main, ours nor the
// shell's yields 1.
int cover_verdict(const CoverFacts& f) {
  if (f.main == 0) return 0;
  if (!f.active || *f.active == 0) return 2;
  if (*f.active == f.main) return 0;
  if (f.active_is_ours || f.active_is_shell) return 2;
  return 1;
}

Outcome cmd_main_covered(Call&) {
  using platform::Shell;
  CoverFacts f;
  if (platform::Window* main = Shell::get().find("main")) f.main = main->native_id();
  if (f.main != 0) {
    f.active = platform::x11::active_window();
    if (f.active && *f.active != 0 && *f.active != f.main) {
      const unsigned long active = *f.active;
      for (platform::Window* w : Shell::get().windows())
        if (w->native_id() == active) f.active_is_ours = true;
      if (active == island_glass_window()) f.active_is_ours = true;
      if (!f.active_is_ours) f.active_is_ours = platform::x11::window_pid(active) == getpid();
      f.active_is_shell = platform::x11::is_shell_window(active);
    }
  }
  return Outcome::ok(json(cover_verdict(f)));
}

}  // namespace sarnavel
