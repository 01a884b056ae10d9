// Keep-awake, start with the desktop session, and the native entry chime.
#pragma once

#include "command.hpp"

namespace sarnavel {

Outcome cmd_set_keep_awake(Call& call);
Outcome cmd_autostart_enabled(Call& call);
Outcome cmd_set_autostart(Call& call);
Outcome cmd_play_signal_sound(Call& call);

}  // namespace sarnavel
