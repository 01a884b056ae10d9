// GTK-side helper shared inside the platform layer: a GDK monitor as the
// shell's MonitorInfo, in physical pixels.
#pragma once

#include <gdk/gdk.h>

#include "platform/shell.hpp"

namespace sarnavel::platform {

MonitorInfo monitor_info(GdkMonitor* monitor);

}  // namespace sarnavel::platform
