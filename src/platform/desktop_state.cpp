/*
 * Collects up to three independent facts about whether a notice would disturb the user, each from
 * its own probe that gives nullopt when it cannot tell. On the loop thread the probes run one
 * after another. Off it, the bus is asked first on the calling thread, and the other two probes
 * run in a task posted to the loop, which hands both results back through a promise.
 */
#include "platform/desktop_state.hpp"

#include <future>
#include <memory>
#include <tuple>

#include <gio/gio.h>

#include "platform/shell.hpp"
#include "platform/x11.hpp"

namespace sarnavel::platform {
namespace {

// The notification service answers at once or not at all.
constexpr int kBusTimeoutMs = 400;
// How long a caller off the loop waits for the loop's part of the facts.
constexpr auto kLoopFactsWait = std::chrono::milliseconds(500);

std::optional<bool> notifications_inhibited() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  GError* err = nullptr;
  // A service that is not running is not started just to be asked; the call then fails like a
  // time-out, with a null reply that reads as unknown.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Notifications", "Inhibited"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &err);
  g_clear_error(&err);
  g_object_unref(bus);
  if (r == nullptr) return std::nullopt;
  std::optional<bool> out;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v) != FALSE;
  if (v != nullptr) g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

std::optional<bool> banners_shown() {
  // Looked up once and kept for the life of the process. Schema and key are checked first because
  // GSettings aborts the program on a missing one.
  static GSettings* settings = [] () -> GSettings* {
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    if (src == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(src, "org.gnome.desktop.notifications", TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* s = nullptr;
    if (g_settings_schema_has_key(schema, "show-banners")) s = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return s;
  }();
  if (settings == nullptr) return std::nullopt;
  return g_settings_get_boolean(settings, "show-banners") != FALSE;
}

std::optional<bool> active_fullscreen() {
  auto active = x11::active_window();
  if (!active) return std::nullopt;
  // No active window is a known answer, not an unknown one.
  if (*active == 0) return false;
  return x11::is_fullscreen(*active);
}

}  // namespace

NoticeFacts query_notice_facts() { return {notifications_inhibited(), banners_shown(), active_fullscreen()}; }

NoticeFacts query_notice_facts_off_loop() {
  // Waiting here on the loop thread would block the very task being waited for.
  if (on_loop_thread()) return query_notice_facts();
  NoticeFacts facts;
  facts.inhibited = notifications_inhibited();
  if (facts.inhibited.value_or(false)) return facts;  // busy whatever the rest says
  using LoopFacts = std::pair<std::optional<bool>, std::optional<bool>>;
  // Shared with the posted task, which may run after this call has timed out and returned; its
  // late set_value still finds a live promise.
  auto answer = std::make_shared<std::promise<LoopFacts>>();
  std::future<LoopFacts> loop_facts = answer->get_future();
  post_to_loop([answer] { answer->set_value({banners_shown(), active_fullscreen()}); });
  if (loop_facts.wait_for(kLoopFactsWait) == std::future_status::ready)
    std::tie(facts.show_banners, facts.active_fullscreen) = loop_facts.get();
  return facts;
}

}  // namespace sarnavel::platform
