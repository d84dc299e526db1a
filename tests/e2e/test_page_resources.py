"""The page's own tray icon, with an image and a menu it made, as a StatusNotifierItem seen by
the test as the watcher; a click on its menu item reaches the page."""
import unittest

from harness import ClientTest, page
from test_tray import ITEM, MENU, Watcher  # also makes Debian's GObject bindings importable
from gi.repository import GLib  # noqa: E402

SCRIPT = """
const rgba = [];
for (let i = 0; i < 4; i++) rgba.push(255, 0, 0, 255);
const image = await call("plugin:image|new", {rgba, width: 2, height: 2});
const hello = await call("plugin:menu|new", {kind: "MenuItem", id: "hello", text: "Hello"});
const mute = await call("plugin:menu|new", {kind: "Check", id: "mute", text: "Mute"});
const menu = await call("plugin:menu|new", {kind: "Menu", items: [hello.ok.rid, mute.ok.rid]});
await api.event.listen("kelbri://menu", (e) => report({menu: e.payload.id}));
const tray = await call("plugin:tray|new",
                        {id: "page-tray", icon: image.ok, menu: menu.ok.rid, tooltip: "Page", title: "Mine"});
report({image, tray});
"""


class PageTrayIcon(ClientTest):
    def setUp(self):
        super().setUp()
        self.watcher = Watcher()
        self.addCleanup(self.watcher.close)

    def test_tray_with_image_and_menu(self):
        self.service.page("/", page(SCRIPT))
        client = self.start()
        client.window()
        made = self.service.report()
        self.assertEqual(made["tray"], {"ok": {"rid": made["tray"]["ok"]["rid"], "id": "page-tray"}}, made)

        # The program's own icon registers too; find the page's by its id.
        for _ in range(2):
            _, service = self.watcher.registered()
            props = self.watcher.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                                      "(s)", (ITEM,))[0]
            if props["Id"] == "page-tray":
                break
        else:
            self.fail("the page's tray icon did not register")
        self.assertEqual((props["ToolTip"][2], props["Title"]), ("Page", "Mine"))
        [(width, height, argb)] = props["IconPixmap"]
        self.assertEqual((width, height, bytes(argb)), (2, 2, bytes((255, 255, 0, 0)) * 4))

        menu = lambda *call: self.watcher.call(service, props["Menu"], MENU, *call)  # noqa: E731
        _, (_, _, children) = menu("GetLayout", "(iias)", (0, -1, []))
        items = {p["label"]: (item_id, p.get("toggle-state")) for item_id, p, _ in children}
        self.assertEqual(items.keys(), {"Hello", "Mute"})
        self.assertEqual(items["Mute"][1], 0)

        menu("Event", "(isvu)", (items["Hello"][0], "clicked", GLib.Variant("s", ""), 0))
        self.assertEqual(self.service.report(), {"menu": "hello"})

        # A check item toggles when chosen, and the host is given the new state.
        menu("Event", "(isvu)", (items["Mute"][0], "clicked", GLib.Variant("s", ""), 0))
        self.assertEqual(self.service.report(), {"menu": "mute"})
        _, (_, _, children) = menu("GetLayout", "(iias)", (0, -1, []))
        self.assertEqual([p.get("toggle-state") for _, p, _ in children], [None, 1])
        self.assertIsNone(client.proc.poll(), client.err())


if __name__ == "__main__":
    unittest.main()
