/*
 * Answers the "plugin:group|name" commands that pages send to the native shell, and carries events
 * from pages and from the core to the windows. run_shell_command is the way in: it catches
 * exceptions around shell_command, which splits the command at the bar and goes by group to window
 * calls, window creation, events, product facts or the opener. Page arguments pass through small
 * readers that turn a wrongly shaped value into "not given", and each command then picks a default
 * or a refusal. Events meet in emit_event, which queues their delivery on the loop. Windows are
 * found by label in the one Shell instance.
 */
#include "shell_commands.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

#include "acl.hpp"
#include "bridge.hpp"
#include "config_tables.hpp"
#include "platform/shell.hpp"
#include "text.hpp"
#include "tray.hpp"

namespace sarnavel {
namespace {

using platform::Shell;
using platform::Window;

bool event_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Events the pages may not send: the native core's own, and the shell's.
bool native_only(std::string_view name) {
  // rfind with position 0 can match at the very start and nowhere else, so these are prefix tests:
  // "desk-open" is held back, "my-desk-open" is not.
  return name.rfind("po-", 0) == 0 || name.rfind("desk-", 0) == 0 || name.rfind("vantle:", 0) == 0;
}

// Returns a copy. A byte payload or a non-object value becomes an empty object, so later lookups
// find nothing rather than fail.
json args_of(const Payload& p) { return p.is_bytes || !p.value.is_object() ? json::object() : p.value; }

// The member `key` of an object; null for anything else, so a page's value of
// any shape reads as "not given" instead of reaching a typed conversion.
const json& member(const json& a, const char* key) {
  // One shared null that lives as long as the process, so a reference can be returned for a
  // missing member too. A found member is a reference into `a`, which must outlive it.
  static const json kNone;
  if (!a.is_object()) return kNone;
  auto it = a.find(key);
  return it != a.end() ? *it : kNone;
}

// Missing, non-string and empty values all read as "", so a command that needs the text tests for
// empty.
std::string text_arg(const json& a, const char* key) {
  const json& v = member(a, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A pixel figure: a finite number within int range, fractions rounded.
std::optional<int> int_of(const json& v) {
  // The range check is split by sign: an unsigned value above the int64 range would turn negative
  // if read as int64 and could then pass. 2147483647 is accepted, 2147483648 is not.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)
                               : v.get<std::int64_t>() < INT_MIN || v.get<std::int64_t>() > INT_MAX)
      return std::nullopt;
    return static_cast<int>(v.get<std::int64_t>());
  }
  if (v.is_number_float()) {
    // Rounding comes before the check, so 799.5 gives 800 and 2147483647.4 still fits. The check
    // must come before the cast, because casting an out-of-range double to int is undefined.
    double d = std::round(v.get<double>());
    if (!std::isfinite(d) || d < INT_MIN || d > INT_MAX) return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

// A colour channel: an integer from 0 to 255.
std::optional<std::uint8_t> channel_of(const json& v) {
  // A number written as 255.0 is held as a float and refused. The range test below keeps the final
  // cast from wrapping, which would turn 256 into 0.
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
    return std::nullopt;
  return static_cast<std::uint8_t>(v.get<std::int64_t>());
}

json point(platform::Point p) { return {{"x", p.x}, {"y", p.y}}; }
json size(platform::Size s) { return {{"width", s.width}, {"height", s.height}}; }
json rect_pos(const platform::Rect& r) { return {{"x", r.x}, {"y", r.y}}; }
json rect_size(const platform::Rect& r) { return {{"width", r.width}, {"height", r.height}}; }

// Queries about the screen and the window list are answered first, since they have no target. For
// the rest the target window is settled and checked once, then the name picks the call; queries
// return their value inside the chain, while actions fall through to the plain success at the end.
Outcome window_command(std::string_view name, const std::string& caller, const json& a) {
  Shell& shell = Shell::get();
  if (name == "primary_monitor" || name == "current_monitor") {
    // Both names give the primary monitor. Having none is a valid answer, sent as null, whereas an
    // unknown cursor position below is a failure.
    auto m = shell.primary_monitor();
    if (!m) return Outcome::ok(json(nullptr));
    return Outcome::ok(json{{"name", m->name},
                            {"size", rect_size(m->geometry)},
                            {"position", rect_pos(m->geometry)},
                            {"scaleFactor", m->scale},
                            {"workArea", {{"position", rect_pos(m->work_area)}, {"size", rect_size(m->work_area)}}}});
  }
  if (name == "cursor_position") {
    auto p = shell.cursor_position();
    return p ? Outcome::ok(point(*p)) : Outcome::fail("cursor position unavailable");
  }
  if (name == "get_all_windows") {
    json labels = json::array();
    for (Window* w : shell.windows()) labels.push_back(w->label());
    return Outcome::ok(labels);
  }
  // Without a label a command acts on the window that sent it. So "main" may name another window,
  // while "toast-1" may leave the label out or give its own.
  std::string target = text_arg(a, "label");
  if (target.empty()) target = caller;
  // A window other than "main" may act only on itself.
  if (target != caller && caller != "main") return Outcome::fail("window " + caller + " may only act on itself");
  // Looked up after the permission test, so a refused caller gets the same answer whether or not
  // the label exists.
  Window* w = shell.find(target);
  if (w == nullptr) return Outcome::fail("window not found");
  const json& value = member(a, "value");
  // Nothing unless `value` is a real boolean: the setters refuse a missing value, 0 or "true"
  // instead of taking it as false.
  auto flag = [&]() -> std::optional<bool> {
    if (value.is_boolean()) return value.get<bool>();
    return std::nullopt;
  };
  if (name == "show") w->show();
  else if (name == "hide") w->hide();
  else if (name == "set_focus") w->focus();
  else if (name == "minimize") w->minimize();
  else if (name == "unminimize") w->unminimize();
  else if (name == "maximize") w->maximize();
  else if (name == "unmaximize") w->unmaximize();
  else if (name == "toggle_maximize" || name == "internal_toggle_maximize") w->toggle_maximize();
  else if (name == "close") w->close();
  else if (name == "start_dragging") w->start_dragging();
  else if (name == "set_always_on_top") {
    auto f = flag();
    if (!f) return Outcome::fail("set_always_on_top needs a boolean value");
    w->set_always_on_top(*f);
  } else if (name == "set_ignore_cursor_events") {
    auto f = flag();
    if (!f) return Outcome::fail("set_ignore_cursor_events needs a boolean value");
    w->set_ignore_cursor_events(*f);
  } else if (name == "set_skip_taskbar") {
    auto f = flag();
    if (!f) return Outcome::fail("set_skip_taskbar needs a boolean value");
    w->set_skip_taskbar(*f);
  } else if (name == "set_size") {
    // Both figures must be usable before the window is touched, so {width: 800} alone changes
    // nothing.
    auto width = int_of(member(value, "width")), height = int_of(member(value, "height"));
    if (!width || !height) return Outcome::fail("set_size needs {width, height}");
    w->set_size({*width, *height});
  } else if (name == "set_position") {
    auto x = int_of(member(value, "x")), y = int_of(member(value, "y"));
    if (!x || !y) return Outcome::fail("set_position needs {x, y}");
    w->set_position({*x, *y});
  } else if (name == "set_background_color") {
    // Alpha starts opaque because it may be left out: [10, 20, 30] gives 10, 20, 30, 255.
    std::uint8_t c[4] = {0, 0, 0, 255};
    bool ok = value.is_array() && value.size() >= 3;
    // Stops at the first bad channel and ignores entries after the fourth. The colour reaches the
    // window after the whole array has passed, so [10, 20, 30, 300] leaves the old background in
    // place.
    for (std::size_t i = 0; ok && i < std::min<std::size_t>(value.size(), 4); ++i) {
      auto channel = channel_of(value[i]);
      if (channel) c[i] = *channel;
      ok = channel.has_value();
    }
    if (!ok) return Outcome::fail("set_background_color needs [r, g, b, a] of integers from 0 to 255");
    w->set_background(c);
  } else if (name == "set_shadow") {
    // Shadows belong to the window manager on Linux.
  } else if (name == "is_visible") return Outcome::ok(json(w->is_visible()));
  else if (name == "is_minimized") return Outcome::ok(json(w->is_minimized()));
  else if (name == "is_maximized") return Outcome::ok(json(w->is_maximized()));
  else if (name == "is_focused") return Outcome::ok(json(w->is_focused()));
  else if (name == "is_always_on_top") return Outcome::ok(json(w->is_always_on_top()));
  else if (name == "is_decorated" || name == "is_resizable" || name == "is_maximizable" || name == "is_minimizable" ||
           name == "is_closable" || name == "is_enabled")
    return Outcome::ok(json(true));
  else if (name == "is_fullscreen") return Outcome::ok(json(false));
  else if (name == "outer_position" || name == "inner_position") return Outcome::ok(point(w->outer_position()));
  else if (name == "outer_size") return Outcome::ok(size(w->outer_size()));
  else if (name == "inner_size") return Outcome::ok(size(w->inner_size()));
  else if (name == "scale_factor") return Outcome::ok(json(w->scale_factor()));
  else if (name == "title") return Outcome::ok(json(w->title()));
  else if (name == "theme") return Outcome::ok(json("dark"));
  else return Outcome::fail("window command " + std::string(name) + " is not available");
  return Outcome::ok();
}

// Builds the options for a new window from the page's request. Label and address are checked and
// can refuse it; sizes and switches of the wrong type quietly take their defaults.
Outcome create_webview_window(const json& a) {
  // The settings may sit under "options" or directly in the arguments. Both sides are references,
  // so nothing is copied.
  const json& o = member(a, "options").is_object() ? member(a, "options") : a;
  platform::WindowOptions w;
  w.label = text_arg(o, "label");
  if (w.label.empty()) return Outcome::fail("a window needs a label");
  // Labels must stay unique, since commands and targeted events find their window by label.
  if (Shell::get().find(w.label) != nullptr)
    return Outcome::fail("a window with label `" + text::excerpt(w.label) + "` already exists");
  w.url = text_arg(o, "url");
  // Only pages of our own front-end.
  if (w.url.find(':') != std::string::npos || w.url.find("//") != std::string::npos)
    return Outcome::fail("only the application's own pages can be opened");
  // Filled in after the address test, so a request without a page opens the start page.
  if (w.url.empty()) w.url = "index.html";
  w.title = text_arg(o, "title");
  // A width of "wide" or one beyond int range counts as not given and becomes 800.
  auto num = [&](const char* k, int dflt) { return int_of(member(o, k)).value_or(dflt); };
  auto flag = [&](const char* k, bool dflt) {
    const json& v = member(o, k);
    return v.is_boolean() ? v.get<bool>() : dflt;
  };
  w.width = num("width", 800);
  w.height = num("height", 600);
  // A position is taken as a pair; with x alone, both keep the values WindowOptions starts with.
  if (auto x = int_of(member(o, "x")), y = int_of(member(o, "y")); x && y) {
    w.x = *x;
    w.y = *y;
  }
  w.visible = flag("visible", true);
  w.decorations = flag("decorations", true);
  w.transparent = flag("transparent", false);
  w.always_on_top = flag("alwaysOnTop", false);
  w.skip_taskbar = flag("skipTaskbar", false);
  w.resizable = flag("resizable", true);
  w.focus = flag("focus", true);
  w.shadow = flag("shadow", true);
  // The background's alpha must be zero as well, or its colour would be painted behind a
  // transparent page.
  if (w.transparent) w.background[3] = 0;
  if (Shell::get().create_window(w) == nullptr) return Outcome::fail("the window could not be created");
  return Outcome::ok();
}

}  // namespace

void emit_event(const std::string& event, const json& payload, const std::string& source,
                const std::string& target) {
  // The delivery is built here, on the calling thread, and moves into the task with a copy of the
  // target, so nothing refers to the caller's arguments when the task runs. The shell and its
  // windows are touched on the loop alone. A target label that no window has by then reaches
  // nobody, without an error.
  platform::post_to_loop([delivery = bridge::deliver_call(event, payload, source), target] {
    if (!Shell::initialised()) return;
    for (Window* w : Shell::get().windows())
      if (target.empty() || w->label() == target) w->call(delivery.body, delivery.args);
  });
}

void notify_window_event(const std::string& label, const std::string& what) {
  emit_event("vantle://" + what, json{{"label", label}}, "native");
}

namespace {

// Finds the command by group and then by name. A known group with an unknown name falls out of its
// block and ends in the same "not found" answer as an unknown group.
Outcome shell_command(const std::string& command, const std::string& caller, const Payload& payload,
                      const AppHandle& app) {
  auto bar = command.find('|');
  if (bar == std::string::npos) return Outcome::fail("Command " + command + " not found");
  // Skips the 7 characters of "plugin:", which must be there. In "plugin:window|show" the bar is
  // at 13, so the group is the 6 characters "window" and the name is "show". Both are views into
  // `command`.
  std::string_view group(command.data() + 7, bar - 7);
  std::string_view name(command.data() + bar + 1, command.size() - bar - 1);
  // Must stay alive through the whole call, because member returns references into it.
  const json a = args_of(payload);

  if (group == "window") return window_command(name, caller, a);
  if (group == "webview" && name == "create_webview_window") return create_webview_window(a);
  if (group == "event") {
    // No listener is recorded, as emit_event hands events to windows and not to single listeners;
    // the 0 merely answers the page.
    if (name == "listen" || name == "unlisten") return Outcome::ok(json(0));
    if (name == "emit" || name == "emit_to") {
      // Toast pages only listen.
      if (acl::glob_match("toast-*", caller)) return Outcome::fail("toast windows may not send events");
      std::string event = text_arg(a, "event");
      if (!event_name_ok(event)) return Outcome::fail("invalid event name");
      if (native_only(event)) return Outcome::fail("event " + text::excerpt(event) + " comes from the native core only");
      std::string target;
      if (name == "emit_to") {
        const json& t = member(a, "target");
        // The target may be a bare label or an object with a "label".
        target = t.is_string() ? t.get<std::string>() : t.is_object() ? text_arg(t, "label") : std::string();
        // An empty target means every window to emit_event, so it must not get through from
        // emit_to.
        if (target.empty()) return Outcome::fail("emit_to needs a target window");
      }
      // Success means the event was queued, not that a window has received it. A missing payload
      // is sent as null.
      emit_event(event, member(a, "payload"), caller, target);
      return Outcome::ok();
    }
  }
  if (group == "app") {
    const auto& p = config::product();
    if (name == "version") return Outcome::ok(json(std::string(p.version)));
    if (name == "name") return Outcome::ok(json(std::string(p.name)));
    if (name == "identifier") return Outcome::ok(json(std::string(p.identifier)));
    if (name == "vantle_version") return Outcome::ok(json("2.0.0"));
    if (name == "supports_multiple_windows") return Outcome::ok(json(true));
  }
  if (group == "opener") {
    if (name == "open_url") {
      std::string url = text_arg(a, "url");
      std::optional<std::string> with;
      // A "with" that is not a string stays unset, which the opener rules see as no application
      // named.
      if (const json& app_name = member(a, "with"); app_name.is_string()) with = app_name.get<std::string>();
      if (!acl::opener_allows(url, with)) return Outcome::fail(acl::opener_refusal(url, with));
      std::string err = app.open_in_browser(url);
      // An empty error text stands for success, here and for the reveal below.
      return err.empty() ? Outcome::ok() : Outcome::fail(err);
    }
    if (name == "reveal_item_in_dir") {
      const json& paths = member(a, "paths");
      // The emptiness test must come before paths[0]. Later entries are not looked at, so ["a",
      // "b"] reveals "a".
      if (!paths.is_array() || paths.empty() || !paths[0].is_string()) return Outcome::fail("no path to reveal");
      std::string err = platform::reveal_in_file_manager(paths[0].get<std::string>());
      return err.empty() ? Outcome::ok() : Outcome::fail(err);
    }
  }
  return Outcome::fail("Command " + command + " not found");
}

}  // namespace

Outcome run_shell_command(const std::string& command, const std::string& caller, const Payload& payload,
                          const AppHandle& app) {
  // As at the dispatcher: a slip on a page's value answers one line, never ends the process.
  try {
    return shell_command(command, caller, payload, app);
  } catch (const std::exception& e) {
    // The exception's own text becomes the page's error message.
    return Outcome::fail(e.what());
  } catch (...) {
    return Outcome::fail("command failed");
  }
}

Outcome cmd_quit_app(Call& call) {
  call.app.request_exit(0);
  return Outcome::ok();
}

Outcome cmd_hide_to_tray(Call& call) {
  // A label with no window is no error: there is nothing to hide, and the command still succeeds.
  if (Window* w = Shell::get().find(call.window)) hide_main_to_tray(*w);
  return Outcome::ok();
}

Outcome cmd_e2e_report(Call& call) {
  (void)call.args.text("line");
  // The line is read and dropped, and the caller is told that reporting is off.
  return Outcome::fail("e2e off");
}

}  // namespace sarnavel
