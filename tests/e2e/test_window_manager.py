"""Under a window manager (openbox): a window brought back after closing keeps its place, and a
window that starts maximised or full screen keeps its normal size for when it leaves that state."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import REMOTE, ClientTest, page
from test_tray import ITEM, MENU, GLib, Watcher, wait_for_map_state, wait_until
from test_window_state import HELPERS, entry
from x11_close import request_close


def frame_geometry(window):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


class WindowManagerTest(ClientTest):
    def setUp(self):
        super().setUp()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (self.wm.terminate(), self.wm.wait(timeout=10)))
        wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                         capture_output=True, text=True).stdout,
                   "window manager running")




class BackFromHiding(WindowManagerTest):
    def setUp(self):
        super().setUp()
        self.watcher = Watcher()
        self.addCleanup(self.watcher.close)
        self.n = 0

    def ask(self, cmd, args=None):
        self.n += 1
        self.service.routes["/next"] = (200, "application/json",
                                        json.dumps({"n": self.n, "cmd": cmd, "args": args}).encode())
        reply = self.service.report()
        self.assertEqual(reply["n"], self.n)
        return reply["result"]

    def test_a_window_comes_back_where_it_was(self):
        self.service.page("/", page("report({loaded: true});" + REMOTE))
        client = self.start()
        window = client.window()
        _, service = self.watcher.registered()
        self.assertEqual(self.service.report(), {"loaded": True})
        item = lambda *call: self.watcher.call(service, "/StatusNotifierItem", *call)  # noqa: E731
        menu_path = item("org.freedesktop.DBus.Properties", "Get", "(ss)", (ITEM, "Menu"))[0]
        _, (_, _, children) = self.watcher.call(service, menu_path, MENU, "GetLayout", "(iias)", (0, -1, []))
        show_id = children[0][0]

        def second_start():
            again = self.start(env={"XDG_CONFIG_HOME": client.config_home})
            self.assertEqual(again.wait(), 0, again.err())

        ways_back = {
            "tray click": lambda: item(ITEM, "Activate", "(ii)", (10, 10)),
            "Open KELBRI": lambda: self.watcher.call(service, menu_path, MENU, "Event", "(isvu)",
                                                     (show_id, "clicked", GLib.Variant("s", ""), 0)),
            "second start": second_start,
        }
        ways_out = {
            "close request": lambda: request_close(window),
            "page close": lambda: self.ask("plugin:window|close"),
            "page hide": lambda: self.ask("plugin:window|hide"),
        }
        wait_for_map_state(window, "IsViewable")
        place = (483, 289)  # the first 500, 300: a little below the screen's edge
        for out_name, way_out in ways_out.items():
            for back_name, way_back in ways_back.items():
                with self.subTest(out=out_name, back=back_name):
                    place = (place[0] + 17, place[1] + 11)
                    subprocess.run(["xdotool", "windowmove", window, *map(str, place)], check=True)
                    wait_until(lambda: frame_geometry(window)[:2] == place, "window moved to %s" % (place,))
                    before = frame_geometry(window)
                    way_out()
                    wait_for_map_state(window, "IsUnMapped")
                    way_back()
                    wait_for_map_state(window, "IsViewable")
                    for _ in range(50):  # settled within 5 s
                        if frame_geometry(window) == before:
                            break
                        time.sleep(0.1)
                    self.assertEqual(frame_geometry(window), before)
        self.assertEqual(sum(1 for path, _ in self.service.requests if path == "/"), 1, "the page was reloaded")


class NormalSize(WindowManagerTest):
    """A window that opens maximised or full screen returns to its saved normal geometry."""

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="kelbri-wm-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.file = os.path.join(self.home, "com.kelbri.app", ".window-state.json")

    def test_the_normal_geometry_comes_back_and_is_saved(self):
        cases = {
            # The page leaves the maximised state; the user leaves full screen through the window manager.
            "maximized": ("plugin:window|is_maximized", "plugin:window|unmaximize", None),
            "fullscreen": ("plugin:window|is_fullscreen", None, ["wmctrl", "-i", "-r", None, "-b", "remove,fullscreen"]),
        }
        for state, (query, leave, command) in cases.items():
            with self.subTest(state=state):
                os.makedirs(os.path.dirname(self.file), exist_ok=True)
                with open(self.file, "w") as f:
                    json.dump({"main": entry(width=900, height=650, x=0, y=0, prev_x=500, prev_y=300,
                                             **{state: True})}, f)
                self.service.reports.queue.clear()
                self.service.page("/", page(HELPERS + """
                  const entered = await until(%s, true);
                  const full = (await call("plugin:window|inner_size")).ok;
                  // Saved while in that state: the normal geometry stays in the file.
                  await call("plugin:window-state|save_window_state", {});
                  report({entered, full});
                  await go();
                  if (%s) await call(%s);
                  await until(%s, false);
                  await until("plugin:window|outer_position", {x: 500, y: 300});
                  report({in_state: (await call(%s)).ok, size: (await call("plugin:window|inner_size")).ok,
                          at: (await call("plugin:window|outer_position")).ok});
                  await call("quit_app");
                """ % (json.dumps(query), json.dumps(leave), json.dumps(leave), json.dumps(query), json.dumps(query))))
                self.service.routes.pop("/go", None)
                client = self.start(env={"XDG_CONFIG_HOME": self.home})
                out = self.service.report()
                self.assertTrue(out["entered"])
                self.assertEqual(out["full"], {"width": 1920, "height": 1080})
                with open(self.file) as f:
                    saved = json.load(f)["main"]
                self.assertEqual((saved["width"], saved["height"], saved[state]), (900, 650, True))
                if command:
                    window = client.window()
                    subprocess.run([window if arg is None else arg for arg in command], check=True)
                self.service.routes["/go"] = (200, "text/plain", b"")
                self.assertEqual(self.service.report(60), {"in_state": False, "size": {"width": 900, "height": 650},
                                                           "at": {"x": 500, "y": 300}})
                self.assertEqual(client.wait(), 0, client.err())
                with open(self.file) as f:
                    saved = json.load(f)["main"]
                self.assertEqual((saved["width"], saved["height"], saved[state]), (900, 650, False))


if __name__ == "__main__":
    unittest.main()
