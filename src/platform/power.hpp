// Keeping the computer from sleeping: a logind inhibitor lock on the system
// bus, held from an "on" until the next "off" or the end of the process.
#pragma once

#include <string>

namespace sarnavel::platform {

// on: takes a fresh inhibitor for `who` (and drops the one held before);
// false when logind refuses or there is no system bus, and then the lock
// held before (if any) stays. off: drops the held lock; always true.
bool set_sleep_inhibited(bool on, const std::string& who, const std::string& why);

}  // namespace sarnavel::platform
