/*
 * Makes and steers one bare X11 window by its id, which the caller keeps and passes back, as no
 * state is held here. The window starts unmapped; place_below configures and maps it, and hide
 * unmaps it again. Requests run inside GDK error traps, since the window may vanish at any time.
 * Where the display is not X11, creation gives 0 and the other calls do nothing.
 */
#include "platform/glass.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#endif

#include "platform/x11.hpp"

namespace sarnavel::platform::glass {

#ifdef GDK_WINDOWING_X11
namespace {

GdkDisplay* x_gdk_display() {
  GdkDisplay* d = gdk_display_get_default();
  return d != nullptr && GDK_IS_X11_DISPLAY(d) ? d : nullptr;
}

bool composited(Display* dpy) {
  // A compositing manager owns _NET_WM_CM_S<screen>.
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

}  // namespace

unsigned long create() {
  GdkDisplay* gd = x_gdk_display();
  if (gd == nullptr) return 0;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  const int screen = DefaultScreen(dpy);
  const ::Window root = RootWindow(dpy, screen);

  XVisualInfo vinfo{};
  const bool argb = XMatchVisualInfo(dpy, screen, 32, TrueColor, &vinfo) != 0;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // no frame, no focus, no taskbar entry
  attrs.background_pixel = 0;      // with a 32-bit visual: fully transparent
  // Needed along with the colormap below: a window whose depth differs from its parent's, say 32
  // on a 24-bit root, is otherwise refused with BadMatch.
  attrs.border_pixel = 0;
  unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
  Visual* visual = CopyFromParent;
  int depth = CopyFromParent;
  if (argb) {
    attrs.colormap = XCreateColormap(dpy, root, vinfo.visual, AllocNone);
    mask |= CWColormap;
    visual = vinfo.visual;
    depth = vinfo.depth;
  }

  // XCreateWindow returns an id even when the server later refuses the request. Errors arrive
  // asynchronously, so only popping the trap, which waits for the server, tells whether the id is
  // good.
  gdk_x11_display_error_trap_push(gd);
  ::Window w = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, depth, InputOutput, visual, mask, &attrs);
  XClassHint hint{const_cast<char*>("QevIslandGlass"), const_cast<char*>("QevIslandGlass")};
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, "");
  // Clicks fall through to whatever lies under it.
  XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  // Both are needed: an alpha visual without a compositor would still not show what lies beneath.
  if (argb && composited(dpy)) {
    // An empty region asks for blur behind the whole window.
    Atom blur = XInternAtom(dpy, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
    XChangeProperty(dpy, w, blur, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
  } else {
    // Nothing would show through it: draw nothing rather than a dark patch.
    XShapeCombineRectangles(dpy, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  }
  XFlush(dpy);
  if (gdk_x11_display_error_trap_pop(gd) != 0) return 0;
  return w;
}

bool alive(unsigned long glass) { return x11::window_exists(glass); }

void hide(unsigned long glass) {
  GdkDisplay* gd = x_gdk_display();
  if (gd == nullptr || glass == 0) return;
  gdk_x11_display_error_trap_push(gd);
  XUnmapWindow(GDK_DISPLAY_XDISPLAY(gd), glass);
  XFlush(GDK_DISPLAY_XDISPLAY(gd));
  // A window already gone only causes an X error, which is dropped.
  gdk_x11_display_error_trap_pop_ignored(gd);
}

void place_below(unsigned long glass, unsigned long above, const Rect& r) {
  GdkDisplay* gd = x_gdk_display();
  if (gd == nullptr || glass == 0) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  // A window manager may wrap the client in a frame, and X accepts only a true sibling for
  // stacking, so the frame is used rather than the client.
  const unsigned long sibling = x11::frame_of(above);
  gdk_x11_display_error_trap_push(gd);
  XWindowChanges ch{};
  ch.x = r.x;
  ch.y = r.y;
  // X rejects a zero size with BadValue, so a 0 by 40 rectangle becomes 1 by 40.
  ch.width = r.width > 0 ? r.width : 1;
  ch.height = r.height > 0 ? r.height : 1;
  unsigned int mask = CWX | CWY | CWWidth | CWHeight;
  // With no frame found, the window is still moved and sized but its stacking order stays as it
  // was.
  if (sibling != 0) {
    ch.sibling = sibling;
    ch.stack_mode = Below;
    mask |= CWSibling | CWStackMode;
  }
  XConfigureWindow(dpy, glass, mask, &ch);
  // Mapped after configuring, so it first appears already in place and at its level.
  XMapWindow(dpy, glass);
  XFlush(dpy);
  gdk_x11_display_error_trap_pop_ignored(gd);
}

#else

unsigned long create() { return 0; }
bool alive(unsigned long) { return false; }
void hide(unsigned long) {}
void place_below(unsigned long, unsigned long, const Rect&) {}

#endif

}  // namespace sarnavel::platform::glass
