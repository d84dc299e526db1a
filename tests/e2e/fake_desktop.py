"""A notification service and a file manager on the session bus that record what they are asked.

Prints one JSON line per call on standard output, after a first line {"ready": true}.
Needs PyGObject (Debian: python3-gi), so it runs under the system's python3.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""
NAMES = ("org.freedesktop.Notifications", "org.freedesktop.FileManager1")


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def main():
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    next_id = [0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "kelbri-tests", "1", "1.2")))
        elif method == "Notify":
            next_id[0] += 1
            app_name, _, icon, summary, body, _, hints, _ = args
            emit({"call": "Notify", "app_name": app_name, "icon": icon, "summary": summary, "body": body,
                  "hints": sorted(hints)})
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        else:
            emit({"call": method, "args": list(args)})
            invocation.return_value(None)

    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    bus.register_object("/org/freedesktop/FileManager1", node.interfaces[1], on_call, None, None)
    owned = set()

    def acquired(connection, name):
        owned.add(name)
        if len(owned) == len(NAMES):
            emit({"ready": True})

    def lost(connection, name):
        emit({"lost": name})
        loop.quit()

    for name in NAMES:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop = GLib.MainLoop()
    loop.run()


if __name__ == "__main__":
    main()
