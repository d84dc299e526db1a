"""The tray icon, driven as tray hosts drive it: as a StatusNotifierItem, with the test as the
watcher on the session bus of its run, and as an XEmbed icon in a real panel's tray."""
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

try:
    import gi
except ImportError:  # a Python of its own: take Debian's bindings
    sys.path.append("/usr/lib/python3/dist-packages")
    import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import ClientTest, page  # noqa: E402
from x11_close import request_close  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def window_icon_argb():
    """The configured 32 x 32 icon, RGBA in the source, as ARGB bytes."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "config", "window_icon.inc")
    with open(path) as f:
        rgba = bytes(int(h, 16) for h in re.findall(r"0x([0-9a-fA-F]{2})", f.read()))
    return b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))


class Watcher:
    """org.kde.StatusNotifierWatcher on the session bus; registrations arrive in `items`."""

    def __init__(self):
        self.items = queue.Queue()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object = self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        owned = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                   GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        assert owned.unpack() == (1,), "the watcher name is taken"
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()

    def _call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.put((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _property(self, bus, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def registered(self, timeout=30):
        try:
            return self.items.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no item registered within %ss" % timeout) from None

    def call(self, service, path, interface, method, signature=None, args=None):
        params = GLib.Variant(signature, args) if signature else None
        reply = self.bus.call_sync(service, path, interface, method, params, None, Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def close(self):
        self.bus.unregister_object(self.object)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), None, Gio.DBusCallFlags.NONE,
                           -1, None)
        self.loop.quit()


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %ss" % (what, timeout))
        time.sleep(0.1)
    return result


def map_state(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    found = re.search(r"Map State: (\w+)", out)
    return found.group(1) if found else "gone"


def wait_for_map_state(window, state):
    wait_until(lambda: map_state(window) == state, "window %s %s" % (window, state))


def client_windows():
    """The client's X windows other than "KELBRI": (id, nested, width, height, x, y), x and y on the screen."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r'^(\s+)(0x[0-9a-f]+) "([^"]*)": \("kelbri_e2e" "Kelbri_e2e"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)',
                     line)
        if m and m.group(3) != "KELBRI":
            found.append((m.group(2), len(m.group(1)) > 5, *map(int, m.group(4, 5, 6, 7))))
    return found


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class TrayIcon(ClientTest):
    """A watcher on the bus: the icon is a StatusNotifierItem with its menu."""

    def setUp(self):
        super().setUp()
        self.watcher = Watcher()
        self.addCleanup(self.watcher.close)

    def test_item_menu_and_clicks(self):
        self.service.page("/", page("report({loaded: true});"))
        client = self.start()
        window = client.window()
        _, service = self.watcher.registered()
        self.assertEqual(self.service.report(), {"loaded": True})
        item = lambda *call: self.watcher.call(service, "/StatusNotifierItem", *call)  # noqa: E731

        props = item("org.freedesktop.DBus.Properties", "GetAll", "(s)", (ITEM,))[0]
        self.assertRegex(service, r"^org\.kde\.StatusNotifierItem-%d-\d+$" % client.proc.pid)
        self.assertRegex(props["Id"], r"^%d-\d+$" % client.proc.pid)
        self.assertEqual(props["ToolTip"], ("", [], "KELBRI", ""))
        self.assertEqual((props["Category"], props["Status"], props["Title"]), ("ApplicationStatus", "Active", ""))
        self.assertFalse(props["ItemIsMenu"])
        [(width, height, argb)] = props["IconPixmap"]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(bytes(argb), window_icon_argb())
        self.assertTrue(all(a == 0xFF for a in bytes(argb)[0::4]), "the icon is opaque")

        menu_path = props["Menu"]
        menu = lambda *call: self.watcher.call(service, menu_path, MENU, *call)  # noqa: E731
        _, (root, _, children) = menu("GetLayout", "(iias)", (0, -1, []))
        self.assertEqual(root, 0)
        items = [(p["label"], p["enabled"], p.get("type", "standard"), kids) for _, p, kids in children]
        self.assertEqual(items, [("Open KELBRI", True, "standard", []), ("Quit KELBRI", True, "standard", [])])
        show_id, quit_id = (child[0] for child in children)
        self.assertEqual(menu("GetProperty", "(is)", (quit_id, "label")), ("Quit KELBRI",))

        # A primary click shows the closed (hidden) window again.
        wait_for_map_state(window, "IsViewable")
        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        item(ITEM, "ContextMenu", "(ii)", (10, 10))
        item(ITEM, "SecondaryActivate", "(ii)", (10, 10))
        self.assertEqual(map_state(window), "IsUnMapped")
        item(ITEM, "Activate", "(ii)", (10, 10))
        wait_for_map_state(window, "IsViewable")

        # "Open KELBRI" does the same.
        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        menu("Event", "(isvu)", (show_id, "clicked", GLib.Variant("s", ""), 0))
        wait_for_map_state(window, "IsViewable")

        # "Quit KELBRI" answers the host, then ends the program with 0, the window hidden.
        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        self.assertEqual(menu("Event", "(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)), ())
        self.assertEqual(client.wait(), 0, client.err())


TINT2RC = """panel_items = S
panel_position = bottom center horizontal
panel_size = 100% 32
systray_icon_size = 24
"""


class XEmbedTray(ClientTest):
    """No watcher on the bus: the icon sits in an XEmbed tray, a panel under a window manager."""

    def setUp(self):
        super().setUp()
        self.desktop(["openbox"])
        wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                         capture_output=True, text=True).stdout,
                   "window manager running")
        rc = os.path.join(self.temp_dir("kelbri-tint2-"), "tint2rc")
        with open(rc, "w") as f:
            f.write(TINT2RC)
        self.desktop(["tint2", "-c", rc])  # the icon docks whenever its tray comes up

    def desktop(self, command):
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.terminate(), proc.wait()))

    def start_client(self):
        self.service.page("/", page("report({loaded: true});"))
        client = self.start()
        window = client.window()
        self.assertEqual(self.service.report(), {"loaded": True})
        wait_for_map_state(window, "IsViewable")
        icon = wait_until(lambda: [w for w in client_windows() if w[1] and map_state(w[0]) == "IsViewable"],
                          "icon in the tray")[0]
        return client, window, icon

    def menu(self):
        """The open menu: (x, y, width, height)."""
        _, _, width, height, x, y = wait_until(
            lambda: [w for w in client_windows() if not w[1] and map_state(w[0]) == "IsViewable"], "menu open")[0]
        return x, y, width, height

    def test_clicks_and_menu(self):
        client, window, (_, _, width, height, x, y) = self.start_client()
        x, y = x + width // 2, y + height // 2

        # The window comes back when the left button is released, not before.
        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        xdotool("mousemove", x, y, "mousedown", 1)
        self.assertEqual(map_state(window), "IsUnMapped")
        xdotool("mouseup", 1)
        wait_for_map_state(window, "IsViewable")

        # A right click opens the menu above the pointer; its first item is "Open KELBRI".
        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        xdotool("mousemove", x, y, "click", 3)
        mx, my, _, mh = self.menu()
        self.assertEqual(mx, x)
        self.assertLessEqual(my + mh, y)
        self.assertEqual(map_state(window), "IsUnMapped")
        xdotool("mousemove", mx + 20, my + mh // 4, "click", 1)
        wait_for_map_state(window, "IsViewable")

        # The second item, "Quit KELBRI", ends the program.
        xdotool("mousemove", x, y, "click", 3)
        mx, my, _, mh = self.menu()
        xdotool("mousemove", mx + 20, my + mh * 3 // 4, "click", 1)
        self.assertEqual(client.wait(), 0, client.err())

    def test_moves_to_a_watcher_that_appears_later(self):
        client, window, (icon, *_) = self.start_client()
        watcher = Watcher()
        self.addCleanup(watcher.close)
        _, service = watcher.registered()
        wait_until(lambda: map_state(icon) != "IsViewable", "icon out of the tray")

        request_close(window)
        wait_for_map_state(window, "IsUnMapped")
        watcher.call(service, "/StatusNotifierItem", ITEM, "Activate", "(ii)", (10, 10))
        wait_for_map_state(window, "IsViewable")


if __name__ == "__main__":
    unittest.main()
