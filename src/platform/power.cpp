#include "platform/power.hpp"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace sarnavel::platform {
namespace {

constexpr int kLogindTimeoutMs = 2000;

// The lock is the file descriptor logind handed us: held while it is open.
int g_inhibitor = -1;

int take_inhibitor(const std::string& who, const std::string& why) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr) return -1;
  GError* err = nullptr;
  GUnixFDList* fds = nullptr;
  // Automatic idle suspend and sleep are held back; the screen may still
  // blank, as nothing asks the display to stay on.
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kLogindTimeoutMs, nullptr, &fds, nullptr, &err);
  g_clear_error(&err);
  g_object_unref(bus);
  int fd = -1;
  if (r != nullptr) {
    gint32 index = -1;
    g_variant_get(r, "(h)", &index);
    if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds))
      fd = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate we own
    g_variant_unref(r);
  }
  if (fds != nullptr) g_object_unref(fds);
  return fd;
}

}  // namespace

bool set_sleep_inhibited(bool on, const std::string& who, const std::string& why) {
  if (!on) {
    if (g_inhibitor >= 0) close(g_inhibitor);
    g_inhibitor = -1;
    return true;
  }
  int fd = take_inhibitor(who, why);
  if (fd < 0) return false;
  if (g_inhibitor >= 0) close(g_inhibitor);
  g_inhibitor = fd;
  return true;
}

}  // namespace sarnavel::platform
