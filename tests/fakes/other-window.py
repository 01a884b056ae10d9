#!/usr/bin/python3
"""Another program's window, for the full-stack tests.

argv: title [normal|desktop|dock]. Prints {"xid": ...} once mapped; then
takes one command a line on stdin: "present", "fullscreen", "unfullscreen",
"quit".
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

title = sys.argv[1] if len(sys.argv) > 1 else "other"
kind = sys.argv[2] if len(sys.argv) > 2 else "normal"

win = Gtk.Window(title=title)
win.set_default_size(320, 200)
hints = {"desktop": Gdk.WindowTypeHint.DESKTOP, "dock": Gdk.WindowTypeHint.DOCK}
if kind in hints:
    win.set_type_hint(hints[kind])
win.connect("destroy", Gtk.main_quit)


def mapped(_w, _e):
    print(json.dumps({"xid": win.get_window().get_xid()}), flush=True)
    return False


win.connect("map-event", mapped)


def on_stdin(source, _cond):
    line = source.readline()
    cmd = line.strip()
    if not line or cmd == "quit":
        Gtk.main_quit()
        return False
    if cmd == "present":
        win.present_with_time(GdkX11.x11_get_server_time(win.get_window()))
    elif cmd == "fullscreen":
        win.fullscreen()
    elif cmd == "unfullscreen":
        win.unfullscreen()
    print(json.dumps({"done": cmd}), flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
win.show_all()
Gtk.main()
