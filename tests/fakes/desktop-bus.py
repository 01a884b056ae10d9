#!/usr/bin/python3
"""Fakes of the desktop's D-Bus services for the full-stack tests.

On the session bus: the tray's StatusNotifierWatcher, the notification
service (with its "Inhibited" property, which can be made to go unanswered),
the file manager's ShowItems and, on request, a Secret Service that never
answers. On the system bus:
logind's Manager.Inhibit. Commands arrive as JSON lines on stdin ({"id", "op", ...});
answers ({"reply": id, ...}) and events ({"event": ...}) leave as JSON lines
on stdout.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>"""

NOTIFY_XML = """<node>
 <interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <property name="Inhibited" type="b" access="read"/>
 </interface>
</node>"""

SECRETS_XML = """<node>
 <interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession">
   <arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="v" direction="out"/><arg type="o" direction="out"/>
  </method>
  <method name="SearchItems">
   <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
  </method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets">
   <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
  </method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
 </interface>
</node>"""

FILE_MANAGER_XML = """<node>
 <interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
  <method name="ShowFolders"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
 </interface>
</node>"""

LOGIND_XML = """<node>
 <interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
   <arg name="what" type="s" direction="in"/><arg name="who" type="s" direction="in"/>
   <arg name="why" type="s" direction="in"/><arg name="mode" type="s" direction="in"/>
   <arg name="fd" type="h" direction="out"/>
  </method>
 </interface>
</node>"""

state = {"inhibited": False, "stall_notify": False, "refuse": False, "items": [], "held": {}, "unanswered": []}
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
system = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def iface(xml):
    return Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]


# ---- StatusNotifierWatcher ----


def watcher_call(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        if service.startswith("/"):
            service = sender
        state["items"].append(service)
        invocation.return_value(None)
        conn.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        out({"event": "registered", "service": service, "sender": sender})
    else:
        invocation.return_value(None)


def watcher_prop(conn, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", state["items"])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


# ---- notifications ----


def notify_call(conn, sender, path, interface, method, params, invocation):
    # Property reads come here too (no property getter is registered), so
    # that one can be left unanswered.
    if interface == "org.freedesktop.DBus.Properties":
        if state["stall_notify"]:
            state["unanswered"].append(invocation)
        elif method == "Get":
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("b", state["inhibited"]),)))
        else:
            invocation.return_value(GLib.Variant("(a{sv})", ({"Inhibited": GLib.Variant("b", state["inhibited"])},)))
        return
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
    elif method == "Notify":
        invocation.return_value(GLib.Variant("(u)", (1,)))
    else:
        invocation.return_value(None)


# ---- Secret Service ----


def secrets_call(conn, sender, path, interface, method, params, invocation):
    state["unanswered"].append(invocation)  # never answered


def own_secrets(on):
    method = "RequestName" if on else "ReleaseName"
    args = GLib.Variant("(su)", ("org.freedesktop.secrets", 4)) if on else GLib.Variant("(s)", ("org.freedesktop.secrets",))
    session.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        None, Gio.DBusCallFlags.NONE, 2000, None,
    )


# ---- file manager ----


def file_manager_call(conn, sender, path, interface, method, params, invocation):
    uris, _startup = params.unpack()
    invocation.return_value(None)
    out({"event": "show-items" if method == "ShowItems" else "show-folders", "uris": list(uris)})


# ---- logind ----


def logind_call(conn, sender, path, interface, method, params, invocation):
    what, who, why, mode = params.unpack()
    if state["refuse"]:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Permission denied")
        return
    r, w = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(w)
    os.close(w)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    state["held"][r] = {"what": what, "who": who, "why": why, "mode": mode}
    out({"event": "inhibit", "what": what, "who": who, "why": why, "mode": mode})

    def closed(fd, _cond):
        info = state["held"].pop(fd, None)
        os.close(fd)
        out({"event": "released", **(info or {})})
        return False

    GLib.io_add_watch(r, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, closed)


# ---- talking to the app's tray item ----


def live_item():
    for service in reversed(state["items"]):
        r = session.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", (service,)), None, Gio.DBusCallFlags.NONE, 2000, None,
        )
        if r.unpack()[0]:
            return service
    raise RuntimeError("no tray item registered")


def item_call(method, args, interface="org.kde.StatusNotifierItem", path="/StatusNotifierItem"):
    return session.call_sync(live_item(), path, interface, method, args, None, Gio.DBusCallFlags.NONE, 3000, None)


def item_props():
    r = item_call("GetAll", GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "org.freedesktop.DBus.Properties")
    props = r.unpack()[0]
    pixmaps = props.get("IconPixmap") or []
    props["IconPixmap"] = [[w, h, len(data)] for (w, h, data) in pixmaps]
    tooltip = props.get("ToolTip")
    if tooltip:
        props["ToolTip"] = [tooltip[0], len(tooltip[1]), tooltip[2], tooltip[3]]
    for k in ("OverlayIconPixmap", "AttentionIconPixmap"):
        props[k] = len(props.get(k) or [])
    return props


def menu_path():
    return item_props()["Menu"]


def layout():
    r = item_call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "com.canonical.dbusmenu", menu_path())
    revision, (root_id, root_props, children) = r.unpack()
    return {
        "revision": revision,
        "root": {"id": root_id, "props": root_props},
        "items": [{"id": c[0], "props": c[1]} for c in children],
    }


def command(line):
    msg = json.loads(line)
    op, rid = msg.get("op"), msg.get("id")
    try:
        if op == "set-inhibited":
            state["inhibited"] = bool(msg["value"])
            result = None
        elif op == "stall-notify":
            state["stall_notify"] = bool(msg["value"])
            result = None
        elif op == "hang-secrets":
            own_secrets(bool(msg["value"]))
            result = None
        elif op == "refuse-inhibit":
            state["refuse"] = bool(msg["value"])
            result = None
        elif op == "held":
            result = list(state["held"].values())
        elif op == "items":
            result = state["items"]
        elif op == "props":
            result = item_props()
        elif op == "layout":
            result = layout()
        elif op == "activate":
            item_call("Activate", GLib.Variant("(ii)", (0, 0)))
            result = None
        elif op == "secondary":
            item_call("SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
            result = None
        elif op == "menu-click":
            args = GLib.Variant("(isvu)", (int(msg["item"]), "clicked", GLib.Variant("i", 0), 0))
            item_call("Event", args, "com.canonical.dbusmenu", menu_path())
            result = None
        else:
            raise RuntimeError("unknown op " + str(op))
        out({"reply": rid, "ok": result})
    except Exception as e:  # the test sees the failure as text
        out({"reply": rid, "error": str(e)})


def on_stdin(source, _cond):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    if line.strip():
        command(line)
    return True


def own(conn, name, path, xml, call, prop):
    conn.register_object(path, iface(xml), call, prop, None)
    conn.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, 2000, None,
    )


def noprop(*_args):
    return None


own(session, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, watcher_call, watcher_prop)
own(session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFY_XML, notify_call, None)
session.register_object("/org/freedesktop/secrets", iface(SECRETS_XML), secrets_call, None, None)
own(session, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER_XML, file_manager_call,
    noprop)
own(system, "org.freedesktop.login1", "/org/freedesktop/login1", LOGIND_XML, logind_call, noprop)

loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
out({"event": "ready"})
loop.run()
