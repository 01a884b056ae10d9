// Whether another program's window is in front of the main window.
#pragma once

#include <optional>

#include "command.hpp"

namespace sarnavel {

Outcome cmd_main_covered(Call& call);

// What the desktop says about the window in front.
struct CoverFacts {
  unsigned long main = 0;               // 0: no main window, or no id for it
  std::optional<unsigned long> active;  // nullopt or 0: nothing in front
  bool active_is_ours = false;          // one of this process's windows
  bool active_is_shell = false;         // the desktop, a panel or a dock
};

// 0: main is in front (or there is no main window); 1: another program's
// window is; 2: no verdict (nothing, one of ours, or the desktop's own).
int cover_verdict(const CoverFacts& facts);

}  // namespace sarnavel
