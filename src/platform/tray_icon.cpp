/*
 * Shows a tray icon with a menu through two D-Bus objects, and turns to a GtkStatusIcon when no
 * watcher accepts the item. create_tray_icon fills the single g_tray, exports both objects and
 * then asks for a bus name; once that is owned, the watcher is watched, and its coming leads to
 * registration, its absence to the fallback. Clicks and menu choices from both routes end in the
 * callbacks held in TrayOptions. mark_known settles once whether the icon shows and releases those
 * waiting for it. The shared state has no lock, so callers must stay on the main loop's thread.
 */
#include "platform/tray_icon.hpp"

#include <functional>
#include <memory>
#include <unistd.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace sarnavel::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the watcher's bus name and as the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Tells GDBus which calls and properties to let through to item_method and item_property. A
// property added here also needs a branch of the same type in item_property, or reading it gives
// an error.
constexpr const char* kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// GDBus checks a call's arguments against these signatures before menu_method runs, so the
// g_variant_get formats there can rely on the types. A signature and its format string must be
// changed together.
constexpr const char* kMenuXml = R"XML(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)XML";

// State of the one icon, reached from the D-Bus, GTK and timer callbacks through g_tray. The order
// of options.menu must stay fixed, because the menu ids on the bus are positions in it.
struct Tray {
  TrayOptions options;
  std::vector<std::uint8_t> pixmap;  // ARGB32, network order
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  // Non-zero once the watcher is being watched, which keeps on_name_acquired from adding a second
  // watch.
  guint watch_id = 0;
  bool registered = false;
  // Created when first needed; after that it is only shown or hidden.
  GtkStatusIcon* fallback = nullptr;
  GtkWidget* popup = nullptr;
  // Whether the icon shows is known; who waits to hear it.
  bool known = false;
  // The source id of the running grace timer, 0 when none runs.
  guint grace_id = 0;
  std::vector<std::function<void()>> waiting;
  std::function<void()> on_lost;
};

// Null until create_tray_icon sets it; from then on it owns the Tray.
Tray* g_tray = nullptr;

void icon_event(TrayEventKind kind, TrayButton button, TrayButtonState state) {
  if (g_tray != nullptr && g_tray->options.on_icon_event) g_tray->options.on_icon_event({kind, button, state});
}

void menu_chosen(const std::string& id) {
  if (g_tray != nullptr && g_tray->options.on_menu_event) g_tray->options.on_menu_event(id);
}

// The menu ids on the bus: 0 is the root, item i is i + 1.
const TrayMenuItem* menu_item(gint32 id) {
  // The lower bound is tested before the cast, since a negative id would become a huge size_t.
  // With three items, id 1 gives menu[0], id 3 gives menu[2], and ids 0 and 4 give null.
  if (g_tray == nullptr || id < 1 || static_cast<size_t>(id) > g_tray->options.menu.size()) return nullptr;
  return &g_tray->options.menu[static_cast<size_t>(id) - 1];
}

// Filters by the property names a caller asked for; an empty list means it wants them all.
bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Returns a floating dictionary, which the container it is put into takes over. An id that is
// neither the root nor an item yields an empty dictionary, so callers that must report a bad id
// check for it themselves.
GVariant* item_properties(gint32 id, const std::vector<std::string>& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display")) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const TrayMenuItem* item = menu_item(id)) {
    if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
    if (wanted(names, "label"))
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(dbusmenu_label(item->text).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

// Builds the triple of id, properties and children by recursion. Only the root has children. A
// depth of 0 stops at the node itself, while a negative depth never counts down to 0 and so sets
// no limit: asked for -1, the root passes -2 to its items.
GVariant* layout_of(gint32 id, gint32 depth, const std::vector<std::string>& names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 0; i < g_tray->options.menu.size(); ++i)
      g_variant_builder_add(&children, "v", layout_of(static_cast<gint32>(i + 1), depth - 1, names));
  }
  // The properties are passed in as a finished value, whereas the children go in as an open
  // builder that g_variant_new closes itself.
  return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

// The iterator lends pointers into the array, and emplace_back copies the text, so the result
// outlives the variant and callers may release it straight away.
std::vector<std::string> strings_of(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const gchar* s = nullptr;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

// Gives a list of at most one image. The list is empty when create_tray_icon dropped the image for
// not fitting its size.
GVariant* pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (g_tray != nullptr && !g_tray->pixmap.empty()) {
    // The bytes are copied into the variant, so a reply still being sent does not depend on the
    // Tray's buffer.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, g_tray->pixmap.data(), g_tray->pixmap.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", g_tray->options.icon_width, g_tray->options.icon_height, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Builds the GTK menu on first use and keeps it for later calls. Both the D-Bus item and the
// fallback icon open this same menu.
void show_popup_menu() {
  if (g_tray == nullptr) return;
  if (g_tray->popup == nullptr) {
    g_tray->popup = gtk_menu_new();
    // A new menu comes with a floating reference; sinking it makes g_tray the owner, so the menu
    // survives being closed.
    g_object_ref_sink(g_tray->popup);
    for (const auto& item : g_tray->options.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      // Each entry gets its own copy of the id, which the destroy callback deletes when the signal
      // handler is dropped.
      auto* id = new std::string(item.id);
      g_signal_connect_data(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              menu_chosen(*static_cast<std::string*>(data));
                            }),
                            id, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(g_tray->popup), mi);
    }
    gtk_widget_show_all(g_tray->popup);
  }
  gtk_menu_popup_at_pointer(GTK_MENU(g_tray->popup), gtk_get_current_event());
}

// ---- org.kde.StatusNotifierItem ----

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  // Answered before any callback runs, so the host is not kept waiting by what the application
  // does with the click. This uses up the invocation; nothing may be returned through it
  // afterwards. Scroll is accepted too, but raises no event.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string m = method;
  if (m == "Activate") {
    icon_event(TrayEventKind::click, TrayButton::left, TrayButtonState::up);
    if (g_tray != nullptr && g_tray->options.menu_on_left_click) show_popup_menu();
  } else if (m == "SecondaryActivate") {
    icon_event(TrayEventKind::click, TrayButton::middle, TrayButtonState::up);
  } else if (m == "ContextMenu") {
    // Hosts that draw the menu themselves read /MenuBar; this one asks us to.
    icon_event(TrayEventKind::click, TrayButton::right, TrayButtonState::up);
    show_popup_menu();
  }
}

// Answers a property read from the options as they stand at that moment. A null result must come
// with the error set, as the last lines do, because GDBus turns that error into the reply.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer) {
  const std::string p = name;
  const TrayOptions& o = g_tray->options;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(o.id.c_str());
  if (p == "Title") return g_variant_new_string(o.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
      p == "IconThemePath")
    return g_variant_new_string("");
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), o.tooltip.c_str(), "");
  // Tells the host that the item is mainly a menu, in step with the left-click handling in
  // item_method.
  if (p == "ItemIsMenu") return g_variant_new_boolean(o.menu_on_left_click);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// ---- com.canonical.dbusmenu ----

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    auto wanted_names = strings_of(names);
    g_variant_unref(names);
    // The root has no TrayMenuItem, so menu_item returns null for 0 as well and the root must be
    // let through separately.
    if (parent != 0 && menu_item(parent) == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    // The revision stays at 1 because the menu is not altered after create_tray_icon has stored
    // it.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", 1u, layout_of(parent, depth, wanted_names)));
  } else if (m == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    auto wanted_names = strings_of(names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    // This points into ids and owns nothing, so ids may be released only after the loop below has
    // read it.
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    auto add = [&](gint32 id) { g_variant_builder_add(&b, "(i@a{sv})", id, item_properties(id, wanted_names)); };
    // No ids means the whole menu: with two items, the ids 0, 1 and 2 are sent. In an explicit
    // list, unknown ids are skipped without an error.
    if (n == 0) {
      for (gint32 id = 0; id <= static_cast<gint32>(g_tray->options.menu.size()); ++id) add(id);
    } else {
      for (gsize i = 0; i < n; ++i)
        if (list[i] == 0 || menu_item(list[i]) != nullptr) add(list[i]);
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Asks for a dictionary holding just this one property and looks the name up in it. An unknown
    // id and an unknown name therefore end alike, with nothing found and an error reply.
    GVariant* props = item_properties(id, {name});
    // The fresh dictionary is floating; sinking it gives this code a reference to drop. The value
    // looked up has a reference of its own and stays valid after that.
    g_variant_ref_sink(props);
    GVariant* v = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (v == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
    g_variant_unref(v);
  } else if (m == "Event" || m == "EventGroup") {
    // Replying gives up the invocation, so the connection needs its own reference to be flushed
    // afterwards.
    GDBusConnection* bus = G_DBUS_CONNECTION(g_object_ref(g_dbus_method_invocation_get_connection(invocation)));
    std::vector<std::string> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Sorts one event: an unknown id goes to the error list, a click on an item is noted for
    // later, and everything else is ignored, including events on the root. With two items, a click
    // on id 2 notes the id of menu[1], while id 3 is an error.
    auto take = [&](gint32 id, const gchar* event) {
      const TrayMenuItem* item = menu_item(id);
      if (item == nullptr && id != 0) g_variant_builder_add(&errors, "i", id);
      else if (item != nullptr && g_strcmp0(event, "clicked") == 0) chosen.push_back(item->id);
    };
    if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      g_variant_get(params, "(i&svu)", &id, &event, &data, &ts);
      take(id, event);
      if (data != nullptr) g_variant_unref(data);
      // The reply to a single Event has no room for error ids, so the builder is emptied here
      // instead of being turned into a value.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      while (g_variant_iter_next(it, "(i&svu)", &id, &event, &data, &ts)) {
        take(id, event);
        // g_variant_iter_next hands out a new reference to the data in each round, unlike
        // g_variant_iter_loop, which would free it itself.
        g_variant_unref(data);
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    // Answered first, and the answer written out: a "quit" ends the process
    // and must not leave the caller waiting.
    if (!chosen.empty()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // These are copies of the ids, so they no longer depend on the call's parameters. In an
    // EventGroup the choices are reported in the order they arrived.
    for (const auto& id : chosen) menu_chosen(id);
  } else if (m == "AboutToShow") {
    // The menu is fixed, so the host has nothing to fetch again before opening it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

// Describes the menu as a whole; what belongs to single items goes through item_properties.
GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer) {
  const std::string p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// ---- whether the icon shows ----

void mark_known() {
  // Takes effect once. Registration, embedding and the timers all end here, and whichever comes
  // first wins while the later ones do nothing.
  if (g_tray == nullptr || g_tray->known) return;
  g_tray->known = true;
  if (g_tray->grace_id != 0) g_source_remove(g_tray->grace_id);
  g_tray->grace_id = 0;
  // The list is moved out and known is already set, so a callback that calls when_tray_known is
  // run at once and does not add to the list being walked.
  auto waiting = std::move(g_tray->waiting);
  for (auto& fn : waiting) fn();
}

// A system tray embeds the fallback icon within moments, or there is none.
constexpr guint kFallbackGraceMs = 1000;

void start_grace() {
  // A call while the timer is running does not extend it; the wait counts from the first time the
  // fallback was asked for.
  if (g_tray == nullptr || g_tray->known || g_tray->grace_id != 0) return;
  g_tray->grace_id = g_timeout_add(kFallbackGraceMs, +[](gpointer) -> gboolean {
    // Cleared first so that mark_known does not try to remove the very source that is running.
    if (g_tray != nullptr) g_tray->grace_id = 0;
    mark_known();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// ---- the XEmbed fallback ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void show_fallback(bool on) {
  if (g_tray == nullptr) return;
  // The icon is built only once. Later calls reuse it, so its image, texts and handlers are set up
  // here alone.
  if (on && g_tray->fallback == nullptr) {
    GtkStatusIcon* icon = nullptr;
    if (!g_tray->options.icon_rgba.empty()) {
      GBytes* bytes = g_bytes_new(g_tray->options.icon_rgba.data(), g_tray->options.icon_rgba.size());
      // GdkPixbuf takes the bytes in RGBA order, so the original image is used and not the
      // reordered pixmap. Rows are packed without padding: a width of 32 gives a row of 32 * 4 =
      // 128 bytes.
      GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, g_tray->options.icon_width,
                                                g_tray->options.icon_height, g_tray->options.icon_width * 4);
      icon = gtk_status_icon_new_from_pixbuf(pb);
      g_object_unref(pb);
      g_bytes_unref(bytes);
    } else {
      icon = gtk_status_icon_new();
    }
    gtk_status_icon_set_tooltip_text(icon, g_tray->options.tooltip.c_str());
    gtk_status_icon_set_title(icon, g_tray->options.title.c_str());
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) {
                       icon_event(TrayEventKind::click, TrayButton::left, TrayButtonState::up);
                       if (g_tray->options.menu_on_left_click) show_popup_menu();
                     }),
                     nullptr);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer) {
                       icon_event(TrayEventKind::click, TrayButton::right, TrayButtonState::up);
                       show_popup_menu();
                     }),
                     nullptr);
    // Embedding proves that the icon shows, so the answer is given then and does not wait for the
    // grace timer to run out.
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer) {
                       if (gtk_status_icon_is_embedded(GTK_STATUS_ICON(o))) mark_known();
                     }),
                     nullptr);
    g_tray->fallback = icon;
  }
  // Starts the wait whenever the fallback is wanted, even if the icon existed before; once the
  // answer is known, start_grace does nothing.
  if (on) start_grace();
  if (g_tray->fallback != nullptr) gtk_status_icon_set_visible(g_tray->fallback, on);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// ---- registration with the watcher ----

void on_registered(GObject* source, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (g_tray == nullptr) return;
  // A null result means the call failed or timed out. The fallback then appears, and its embedding
  // or the grace timer settles the answer; after a success the fallback is hidden and the answer
  // is settled at once.
  g_tray->registered = r != nullptr;
  if (r != nullptr) g_variant_unref(r);
  g_clear_error(&err);
  show_fallback(!g_tray->registered);
  if (g_tray->registered) mark_known();
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  // Also after the desktop's panel restarts: the new watcher learns of us again.
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                         nullptr, &on_registered, nullptr);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  if (g_tray == nullptr) return;
  // Read before it is reset. The watch also reports a watcher that was absent from the start;
  // registered was never true then, so no loss is announced.
  const bool was_shown = g_tray->registered;
  g_tray->registered = false;
  show_fallback(true);
  if (!was_shown) return;
  // The icon showed until now: unless a system tray takes the fallback, say so.
  g_timeout_add(kFallbackGraceMs, +[](gpointer) -> gboolean {
    // Checked only after the delay, because a restarted watcher may have taken the item again by
    // then, or a system tray the fallback. tray_icon_shown covers both cases.
    if (g_tray != nullptr && !tray_icon_shown() && g_tray->on_lost) g_tray->on_lost();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The watch begins only once the name is owned, so the watcher is never given a name that nobody
// holds yet.
void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer) {
  if (g_tray->watch_id != 0) return;
  g_tray->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &on_watcher_appeared, &on_watcher_vanished, nullptr, nullptr);
}

// Also runs when the name could not be had at all. No watch was started in that case, so the
// fallback is the only route left.
void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  if (g_tray != nullptr && !g_tray->registered) show_fallback(true);
}

// Registers the item and its menu, and succeeds only if both descriptions parse and both paths are
// accepted; a registration id of 0 means failure. It must run before the name is requested, so
// that a host finds the objects as soon as it learns the name.
bool export_item(GDBusConnection* bus) {
  static const GDBusInterfaceVTable item_vtable = {&item_method, &item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&menu_method, &menu_property, nullptr, {}};
  GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  bool ok = item != nullptr && menu != nullptr &&
            g_dbus_connection_register_object(bus, kItemPath, item->interfaces[0], &item_vtable, nullptr, nullptr,
                                              nullptr) != 0 &&
            g_dbus_connection_register_object(bus, kMenuPath, menu->interfaces[0], &menu_vtable, nullptr, nullptr,
                                              nullptr) != 0;
  // A registered object keeps its own reference to the interface description, so these can be
  // dropped on success as well as on failure.
  if (item != nullptr) g_dbus_node_info_unref(item);
  if (menu != nullptr) g_dbus_node_info_unref(menu);
  return ok;
}

}  // namespace

// In a dbusmenu label a single underscore marks the access key and a double one stands for itself,
// so "save_all" becomes "save__all" and is displayed as written.
std::string dbusmenu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Moves alpha from the end of each pixel to its front: the bytes 10 20 30 FF become FF 10 20 30.
// An incomplete last pixel is dropped, so 10 bytes in give 8 bytes out.
std::vector<std::uint8_t> argb32_network_order(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

// Being registered is enough. The fallback counts only when it is both visible and embedded, since
// a GtkStatusIcon can exist without any tray to hold it.
bool tray_icon_shown() {
  if (g_tray == nullptr) return false;
  if (g_tray->registered) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return g_tray->fallback != nullptr && gtk_status_icon_get_visible(g_tray->fallback) &&
         gtk_status_icon_is_embedded(g_tray->fallback);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Keeps one callback; a later call replaces the earlier one. Without a tray the function is
// dropped, so this has to come after create_tray_icon.
void on_tray_lost(std::function<void()> fn) {
  if (g_tray != nullptr) g_tray->on_lost = std::move(fn);
}

// May run fn before returning, when there is no tray or the answer is already in. Otherwise
// mark_known runs it later, in the order of the calls.
void when_tray_known(std::function<void()> fn) {
  if (g_tray == nullptr || g_tray->known) fn();
  else g_tray->waiting.push_back(std::move(fn));
}

// Returns a text only when a tray exists already. A missing bus or a failed export does not count
// as an error, because the fallback takes over.
std::string create_tray_icon(TrayOptions options) {
  if (g_tray != nullptr) return "the tray icon exists already";
  auto tray = std::make_unique<Tray>();
  // A 32 by 32 image needs 32 * 32 * 4 = 4096 bytes. A negative size would wrap to a huge number
  // here, but the sign tests below come first and reject it.
  const size_t want = static_cast<size_t>(options.icon_width) * static_cast<size_t>(options.icon_height) * 4;
  // An image that does not fit its size is left out, not guessed at.
  if (options.icon_width <= 0 || options.icon_height <= 0 || options.icon_rgba.size() != want) {
    options.icon_rgba.clear();
    options.icon_width = options.icon_height = 0;
  }
  // Must come before the move on the next line, which empties options.
  tray->pixmap = argb32_network_order(options.icon_rgba);
  tray->options = std::move(options);
  // Set before the bus work starts, because show_fallback and the D-Bus callbacks reach the state
  // through g_tray.
  g_tray = tray.release();
  // The watcher answers within its call's 5 s time-out; this bounds the rest.
  g_timeout_add(8000, +[](gpointer) -> gboolean {
    mark_known();
    return G_SOURCE_REMOVE;
  }, nullptr);

  g_tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (g_tray->bus == nullptr || !export_item(g_tray->bus)) {
    show_fallback(true);
    return {};
  }
  static int instance = 0;
  // The process id and a counter keep the name unique on the bus: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1.
  g_tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  // Returns before the name is granted; the rest happens in on_name_acquired or on_name_lost once
  // the main loop runs.
  g_bus_own_name_on_connection(g_tray->bus, g_tray->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &on_name_acquired,
                               &on_name_lost, nullptr, nullptr);
  return {};
}

}  // namespace sarnavel::platform
