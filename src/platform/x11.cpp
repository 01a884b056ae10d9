/*
 * Asks the X server about windows through GDK's default display. Property queries (active window,
 * pid, type, state) share card32_property, while the tree and geometry queries call Xlib directly;
 * both put their requests inside a GDK error trap, because a window of another process can vanish
 * between two calls and an untrapped X error ends the program. outer_rect builds on frame_of, so
 * it measures the window manager's frame instead of the client area. Without X11 support in GDK,
 * the stubs at the end give the "unknown" answers.
 */
#include "platform/x11.hpp"

#include "platform/gdk_monitor.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace sarnavel::platform::x11 {

#ifdef GDK_WINDOWING_X11
namespace {

// The default display may be a Wayland one, and GDK's X11 calls accept only an X11 display, so the
// type is checked before any of them is used.
GdkDisplay* x_gdk_display() {
  GdkDisplay* d = gdk_display_get_default();
  return d != nullptr && GDK_IS_X11_DISPLAY(d) ? d : nullptr;
}

Display* x_display() {
  GdkDisplay* d = x_gdk_display();
  return d != nullptr ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// 32-bit items of a property (Xlib hands them over as longs).
std::optional<std::vector<unsigned long>> card32_property(Display* dpy, ::Window w, const char* name, Atom type) {
  GdkDisplay* gd = x_gdk_display();
  gdk_x11_display_error_trap_push(gd);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units: at most 1024 items are read, and the rest of a longer
  // property is left out.
  int rc = XGetWindowProperty(dpy, w, atom(dpy, name), 0, 1024, False, type, &actual_type, &format, &count, &after,
                              &data);
  bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
  std::optional<std::vector<unsigned long>> out;
  // A missing property still returns Success, but with type None and format 0, and ends as
  // nullopt. A property that exists with the right type and no items gives an empty vector, so
  // callers can tell the two apart.
  if (!failed && rc == Success && data != nullptr && format == 32 && actual_type == type) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

bool available() { return x_display() != nullptr; }

std::optional<unsigned long> active_window() {
  Display* dpy = x_display();
  if (dpy == nullptr) return std::nullopt;
  auto v = card32_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!v) return std::nullopt;
  // An existing but empty property counts as "no window is active", the same as a stored 0.
  return v->empty() ? 0ul : (*v)[0];
}

std::optional<pid_t> window_pid(unsigned long xid) {
  Display* dpy = x_display();
  if (dpy == nullptr || xid == 0) return std::nullopt;
  auto v = card32_property(dpy, xid, "_NET_WM_PID", XA_CARDINAL);
  if (!v || v->empty()) return std::nullopt;
  return static_cast<pid_t>((*v)[0]);
}

bool is_shell_window(unsigned long xid) {
  Display* dpy = x_display();
  if (dpy == nullptr || xid == 0) return false;
  auto v = card32_property(dpy, xid, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (!v) return false;
  const Atom desktop = atom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom dock = atom(dpy, "_NET_WM_WINDOW_TYPE_DOCK");
  // The property is a list, since a window may name several types; one desktop or dock entry
  // anywhere in it is enough.
  for (unsigned long t : *v)
    if (t == desktop || t == dock) return true;
  return false;
}

bool is_fullscreen(unsigned long xid) {
  Display* dpy = x_display();
  if (dpy == nullptr || xid == 0) return false;
  auto v = card32_property(dpy, xid, "_NET_WM_STATE", XA_ATOM);
  if (!v) return false;
  const Atom fullscreen = atom(dpy, "_NET_WM_STATE_FULLSCREEN");
  for (unsigned long s : *v)
    if (s == fullscreen) return true;
  return false;
}

unsigned long frame_of(unsigned long xid) {
  Display* dpy = x_display();
  if (dpy == nullptr || xid == 0) return 0;
  GdkDisplay* gd = x_gdk_display();
  gdk_x11_display_error_trap_push(gd);
  ::Window current = xid;
  // Climbs one parent per round trip. For a client C inside a frame F, the first query gives
  // parent F, the second gives the root as parent, and the loop stops with F. A parent of 0 means
  // `xid` was the root itself. The cap of 16 bounds the number of queries.
  for (int depth = 0; depth < 16; ++depth) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, current, &root, &parent, &children, &n) == 0) {
      current = 0;
      break;
    }
    // Xlib allocates the child list on each query, so it is freed on every step even though only
    // the parent is used.
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    current = parent;
  }
  bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
  return failed ? 0 : current;
}

// X reports width and height without the border, so it is added on both sides: 800 wide with a
// border of 2 gives 804.
std::optional<Rect> outer_rect(unsigned long xid) {
  Display* dpy = x_display();
  unsigned long frame = frame_of(xid);
  if (dpy == nullptr || frame == 0) return std::nullopt;
  GdkDisplay* gd = x_gdk_display();
  gdk_x11_display_error_trap_push(gd);
  XWindowAttributes a{};
  Status ok = XGetWindowAttributes(dpy, frame, &a);
  bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
  if (failed || ok == 0) return std::nullopt;
  // Children of the root report root coordinates.
  return Rect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

bool window_exists(unsigned long xid) {
  Display* dpy = x_display();
  if (dpy == nullptr || xid == 0) return false;
  GdkDisplay* gd = x_gdk_display();
  gdk_x11_display_error_trap_push(gd);
  XWindowAttributes a{};
  Status ok = XGetWindowAttributes(dpy, xid, &a);
  bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
  return !failed && ok != 0;
}

std::optional<MonitorInfo> monitor_of(unsigned long xid) {
  GdkDisplay* gd = x_gdk_display();
  if (gd == nullptr || xid == 0) return std::nullopt;
  // The lookup finds only windows that GDK already has an object for in this process; for others
  // the answer is nullopt, even when the window exists.
  GdkWindow* gw = gdk_x11_window_lookup_for_display(gd, xid);
  if (gw == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gd, gw);
  if (m == nullptr) return std::nullopt;
  return monitor_info(m);
}

#else  // not built with X11 support

bool available() { return false; }
std::optional<unsigned long> active_window() { return std::nullopt; }
std::optional<pid_t> window_pid(unsigned long) { return std::nullopt; }
bool is_shell_window(unsigned long) { return false; }
bool is_fullscreen(unsigned long) { return false; }
unsigned long frame_of(unsigned long) { return 0; }
std::optional<Rect> outer_rect(unsigned long) { return std::nullopt; }
bool window_exists(unsigned long) { return false; }
std::optional<MonitorInfo> monitor_of(unsigned long) { return std::nullopt; }

#endif

}  // namespace sarnavel::platform::x11
