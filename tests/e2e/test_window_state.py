"""The main window's state is saved at exit and restored at the next start, and the page
drives and queries its window through the window commands."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import ClientTest, geometry, page

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]

# until() polls a window command until it answers `want`, up to about 20 s; go() waits for the
# test to say so.
HELPERS = """
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function until(cmd, want) {
  for (let i = 0; i < 200; i++) {
    const r = await call(cmd);
    if (JSON.stringify(r.ok) === JSON.stringify(want)) return true;
    await sleep(100);
  }
  return false;
}
async function go() {
  while ((await fetch("/go")).status !== 200) await sleep(100);
}
"""


def entry(width=1280, height=800, x=0, y=0, prev_x=0, prev_y=0, maximized=False, visible=True,
          decorated=False, fullscreen=False):
    return dict(width=width, height=height, x=x, y=y, prev_x=prev_x, prev_y=prev_y, maximized=maximized,
                visible=visible, decorated=decorated, fullscreen=fullscreen)


def position(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), values["Map State"].strip()


class WindowStateTest(ClientTest):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="kelbri-state-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.file = os.path.join(self.home, "com.kelbri.app", ".window-state.json")

    def save(self, **main):
        os.makedirs(os.path.dirname(self.file), exist_ok=True)
        with open(self.file, "w") as f:
            json.dump({"main": entry(**main)}, f)

    def launch(self, script):
        self.service.page("/", page(HELPERS + script))
        return self.start(env={"XDG_CONFIG_HOME": self.home})

    def go(self):
        self.service.routes["/go"] = (200, "text/plain", b"")

    def saved_after_exit(self, client):
        self.assertEqual(client.wait(), 0, client.err())
        with open(self.file) as f:
            text = f.read()
        state = json.loads(text)
        self.assertEqual(text, json.dumps(state, indent=2))
        self.assertEqual(list(state), ["main"])
        self.assertEqual(list(state["main"]), MEMBERS)
        return state["main"]


class SaveAndRestore(WindowStateTest):
    def test_quit_writes_the_main_window_state(self):
        client = self.launch('report(await call("plugin:window|inner_size")); await call("quit_app");')
        self.assertEqual(self.service.report(), {"ok": {"width": 1280, "height": 800}})
        self.assertEqual(self.saved_after_exit(client), entry())

    def test_a_saved_size_and_position_are_restored(self):
        self.save(width=1000, height=700, x=120, y=80, prev_x=30, prev_y=40)
        client = self.launch("""
          report({size: await call("plugin:window|inner_size"), at: await call("plugin:window|outer_position")});
        """)
        window = client.window()
        self.assertEqual(self.service.report(),
                         {"size": {"ok": {"width": 1000, "height": 700}}, "at": {"ok": {"x": 120, "y": 80}}})
        self.assertEqual(geometry(window), (1000, 700))
        self.assertEqual(position(window)[:2], (120, 80))
        client.kill()  # not an orderly exit: the file stays as it was
        with open(self.file) as f:
            self.assertEqual(json.load(f)["main"], entry(width=1000, height=700, x=120, y=80, prev_x=30, prev_y=40))

    def test_the_state_survives_a_quit_and_a_second_start(self):
        self.save(width=1000, height=700, x=120, y=80, prev_x=30, prev_y=40)
        client = self.launch('report(await call("plugin:window|inner_size")); await call("quit_app");')
        self.assertEqual(self.service.report(), {"ok": {"width": 1000, "height": 700}})
        saved = self.saved_after_exit(client)
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]), (1000, 700, 120, 80))

    def test_a_rectangle_on_no_monitor_keeps_the_default_position(self):
        self.save(width=900, height=650, x=5000, y=4000, prev_x=5000, prev_y=4000)
        client = self.launch('report(await call("plugin:window|inner_size")); await go(); await call("quit_app");')
        window = client.window()
        self.assertEqual(self.service.report(), {"ok": {"width": 900, "height": 650}})
        self.assertEqual(position(window)[:2], (0, 0))
        self.go()
        self.assertEqual(self.saved_after_exit(client), entry(width=900, height=650, prev_x=5000, prev_y=4000))

    def test_a_saved_hidden_state_leaves_the_window_as_built_and_hiding_is_saved(self):
        self.save(width=1000, height=700, x=10, y=10, prev_x=10, prev_y=10, visible=False)
        client = self.launch("""
          const before = await call("plugin:window|is_visible");
          await call("plugin:window|hide");
          report({before, after: await call("plugin:window|is_visible")});
          await go();
          await call("quit_app");
        """)
        window = client.window()
        self.assertEqual(self.service.report(), {"before": {"ok": True}, "after": {"ok": False}})
        self.assertEqual(position(window)[2], "IsUnMapped")
        self.go()
        saved = self.saved_after_exit(client)
        self.assertFalse(saved["visible"])
        self.assertEqual((saved["width"], saved["height"]), (1000, 700))

    def test_a_file_that_is_not_valid_is_ignored_and_replaced(self):
        os.makedirs(os.path.dirname(self.file))
        with open(self.file, "w") as f:
            f.write('{"main": {"width": 1000, "height": 700}}')
        client = self.launch('report(await call("plugin:window|inner_size")); await call("quit_app");')
        self.assertEqual(self.service.report(), {"ok": {"width": 1280, "height": 800}})
        self.assertEqual(self.saved_after_exit(client), entry())


class EndingSignals(WindowStateTest):
    """The signals a session sends at log-out, on Ctrl+C and on hang-up end the client as quitting does."""

    SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
    MOVED = dict(width=900, height=650, x=300, y=200)

    def moved_client(self):
        """A client started from a saved state, its window moved and resized since."""
        self.save(width=1000, height=700, x=120, y=80, prev_x=120, prev_y=80)
        client = self.launch("""
          await until("plugin:window|inner_size", {width: 1000, height: 700});
          report({ready: true});
          report({size: await until("plugin:window|inner_size", {width: %(width)d, height: %(height)d}),
                  at: await until("plugin:window|outer_position", {x: %(x)d, y: %(y)d})});
        """ % self.MOVED)
        try:
            window = client.window()
            self.assertEqual(self.service.report(), {"ready": True})
            moved = self.MOVED
            subprocess.run(["xdotool", "windowsize", window, str(moved["width"]), str(moved["height"])], check=True)
            subprocess.run(["xdotool", "windowmove", window, str(moved["x"]), str(moved["y"])], check=True)
            self.assertEqual(self.service.report(), {"size": True, "at": True})
        except BaseException:
            client.kill()  # the next case starts alone
            raise
        return client

    def test_an_ending_signal_saves_the_window_state_and_exits_with_zero(self):
        for sig in self.SIGNALS:
            with self.subTest(signal=sig.name):
                client = self.moved_client()
                try:
                    client.proc.send_signal(sig)
                    saved = self.saved_after_exit(client)
                    self.assertEqual(saved, entry(**self.MOVED, prev_x=120, prev_y=80))
                finally:
                    client.kill()  # after a failure: the next case starts alone

    def wait_until_blocked_opening_a_fifo(self, client, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.assertIsNone(client.proc.poll(), "the client ended before it wrote its state: " + client.err())
            with open("/proc/%d/wchan" % client.proc.pid) as f:
                if f.read().strip() in ("wait_for_partner", "fifo_open"):
                    return
            time.sleep(0.05)
        self.fail("the client did not reach the write of its state within %ss" % timeout)

    def test_a_second_signal_while_exiting_ends_at_once_and_leaves_the_file_whole(self):
        temp = self.file + ".tmp"
        for sig in self.SIGNALS:
            with self.subTest(signal=sig.name):
                if os.path.lexists(temp):
                    os.unlink(temp)
                client = self.moved_client()
                try:
                    with open(self.file) as f:
                        before = f.read()
                    # The exit writes the state to a temporary file first: a FIFO there holds the
                    # exit in that write until something reads it, which nothing does.
                    os.mkfifo(temp)
                    client.proc.send_signal(sig)
                    self.wait_until_blocked_opening_a_fifo(client)
                    client.proc.send_signal(sig)
                    self.assertEqual(client.wait(), -sig, client.err())
                    with open(self.file) as f:
                        self.assertEqual(f.read(), before)
                finally:
                    client.kill()


class WindowCommands(WindowStateTest):
    def test_queries_and_visibility(self):
        client = self.launch("""
          const out = {};
          for (const cmd of ["inner_size", "outer_size", "inner_position", "outer_position", "scale_factor", "title",
                             "theme", "is_visible", "is_decorated", "is_maximized", "is_minimized", "is_fullscreen",
                             "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_enabled",
                             "is_always_on_top", "get_all_windows", "activity_name", "scene_identifier",
                             "available_monitors", "primary_monitor", "current_monitor", "set_title", "center"])
            out[cmd] = await call("plugin:window|" + cmd);
          out.monitor_from_point = await call("plugin:window|monitor_from_point", {x: 1919, y: 0});
          out.off_screen = await call("plugin:window|monitor_from_point", {x: 1920, y: 0});
          out.cursor = await call("plugin:window|cursor_position");
          report(out);
          await call("plugin:window|hide");
          report({hidden: await call("plugin:window|is_visible")});
          await go();
          await call("plugin:window|show");
          await call("plugin:window|set_focus");
          report({shown: await call("plugin:window|is_visible")});
        """)
        window = client.window()
        out = self.service.report()
        monitor = {"name": out["primary_monitor"]["ok"]["name"], "position": {"x": 0, "y": 0},
                   "size": {"width": 1920, "height": 1080},
                   "workArea": {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080}},
                   "scaleFactor": 1}
        expected = {
            "inner_size": {"width": 1280, "height": 800}, "outer_size": {"width": 1280, "height": 800},
            "inner_position": {"x": 0, "y": 0}, "outer_position": {"x": 0, "y": 0}, "scale_factor": 1,
            "title": "KELBRI", "theme": "light", "is_visible": True, "is_decorated": False, "is_maximized": False,
            "is_minimized": False, "is_fullscreen": False, "is_resizable": True, "is_maximizable": True,
            "is_minimizable": True, "is_closable": True, "is_enabled": True, "is_always_on_top": False,
            "get_all_windows": ["main"], "activity_name": None, "scene_identifier": None,
            "available_monitors": [monitor], "primary_monitor": monitor, "current_monitor": monitor,
            "monitor_from_point": monitor, "off_screen": None,
        }
        for key, value in expected.items():
            self.assertEqual(out[key], {"ok": value}, key)
        for cmd in ("set_title", "center"):
            self.assertEqual(out[cmd], {"err": "Command plugin:window|%s not allowed by ACL" % cmd})
        self.assertEqual(set(out["cursor"]["ok"]), {"x", "y"})

        self.assertEqual(self.service.report(), {"hidden": {"ok": False}})
        self.assertEqual(position(window)[2], "IsUnMapped")
        self.go()  # the page shows the window again
        self.assertEqual(self.service.report(), {"shown": {"ok": True}})
        self.assertEqual(position(window)[2], "IsViewable")


class PhysicalPixels(WindowStateTest):
    def launch(self, script):
        self.service.page("/", page(HELPERS + script))
        return self.start(env={"XDG_CONFIG_HOME": self.home, "GDK_SCALE": "2"})

    def test_sizes_and_positions_are_saved_and_restored_in_physical_pixels(self):
        client = self.launch("""
          report({scale: await call("plugin:window|scale_factor"), size: await call("plugin:window|inner_size"),
                  monitor: (await call("plugin:window|primary_monitor")).ok});
          await go();
          await call("quit_app");
        """)
        window = client.window()
        out = self.service.report()
        self.assertEqual(out["scale"], {"ok": 2})
        self.assertEqual(out["size"], {"ok": {"width": 2560, "height": 1600}})
        self.assertEqual((out["monitor"]["size"], out["monitor"]["scaleFactor"]), ({"width": 1920, "height": 1080}, 2))
        self.assertEqual(geometry(window), (2560, 1600))
        self.go()
        self.assertEqual(self.saved_after_exit(client), entry(width=2560, height=1600))

        self.save(width=2000, height=1400, x=100, y=60, prev_x=100, prev_y=60)
        client = self.launch('report(await call("plugin:window|outer_position")); await go(); await call("quit_app");')
        window = client.window()
        self.assertEqual(self.service.report(), {"ok": {"x": 100, "y": 60}})
        self.assertEqual(geometry(window), (2000, 1400))
        self.assertEqual(position(window)[:2], (100, 60))
        self.go()
        self.assertEqual(self.saved_after_exit(client), entry(width=2000, height=1400, x=100, y=60, prev_x=100, prev_y=60))


class WithWindowManager(WindowStateTest):
    """Maximising, minimising and closing need a window manager: openbox in the test's display."""

    def setUp(self):
        super().setUp()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_wm)
        for _ in range(200):
            root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            if "window id" in root.stdout:
                break
            time.sleep(0.05)
        else:
            self.fail("openbox did not start")

    def stop_wm(self):
        self.wm.terminate()
        self.wm.wait(timeout=10)

    def test_a_maximised_window_is_saved_and_restored_maximised(self):
        client = self.launch("""
          await until("plugin:window|inner_size", {width: 1280, height: 800});
          const before = (await call("plugin:window|outer_position")).ok;
          await call("plugin:window|maximize");
          report({before, maximized: await until("plugin:window|is_maximized", true),
                  size: await until("plugin:window|inner_size", {width: 1920, height: 1080})});
          await call("quit_app");
        """)
        out = self.service.report()
        self.assertTrue(out["maximized"])
        self.assertTrue(out["size"])
        saved = self.saved_after_exit(client)
        self.assertEqual(saved, entry(x=0, y=0, prev_x=out["before"]["x"], prev_y=out["before"]["y"], maximized=True))

        # The next start puts it back where it was, then maximises it; un-maximising returns there.
        self.service.reports.queue.clear()
        client = self.launch("""
          const maximized = await until("plugin:window|is_maximized", true);
          await call("plugin:window|toggle_maximize");
          report({maximized, restored: await until("plugin:window|is_maximized", false),
                  size: await until("plugin:window|inner_size", {width: 1280, height: 800})});
          await until("plugin:window|outer_position", %s);
          report({at: (await call("plugin:window|outer_position")).ok});
          await call("quit_app");
        """ % json.dumps(out["before"]))
        self.assertEqual(self.service.report(), {"maximized": True, "restored": True, "size": True})
        self.assertEqual(self.service.report(), {"at": out["before"]})
        self.assertEqual(self.saved_after_exit(client), entry(x=out["before"]["x"], y=out["before"]["y"], prev_x=0, prev_y=0))

    def test_minimising_keeps_the_saved_geometry_and_show_does_not_restore(self):
        self.save(width=1000, height=700, x=200, y=100, prev_x=200, prev_y=100)
        client = self.launch("""
          await until("plugin:window|outer_position", {x: 200, y: 100});
          await call("plugin:window|minimize");
          const minimized = await until("plugin:window|is_minimized", true);
          await call("plugin:window|show");
          await call("plugin:window|set_focus");
          report({minimized, still: (await call("plugin:window|is_minimized")).ok});
          await call("quit_app");
        """)
        self.assertEqual(self.service.report(), {"minimized": True, "still": True})
        saved = self.saved_after_exit(client)
        # prev_x, prev_y hold wherever the window manager first put the window.
        del saved["prev_x"], saved["prev_y"]
        expected = entry(width=1000, height=700, x=200, y=100)
        del expected["prev_x"], expected["prev_y"]
        self.assertEqual(saved, expected)

    def test_close_hides_the_window_and_a_resize_stops_at_the_minimum(self):
        client = self.launch("""
          await until("plugin:window|inner_size", {width: 1280, height: 800});
          report({ready: true});
          report({clamped: await until("plugin:window|inner_size", {width: 800, height: 600})});
          await call("plugin:window|close");
          report({hidden: await until("plugin:window|is_visible", false)});
          await call("quit_app");
        """)
        window = client.window()
        self.assertEqual(self.service.report(), {"ready": True})
        subprocess.run(["xdotool", "windowsize", window, "400", "300"], check=True)
        self.assertEqual(self.service.report(), {"clamped": True})
        self.assertEqual(self.service.report(), {"hidden": True})
        saved = self.saved_after_exit(client)
        self.assertEqual((saved["width"], saved["height"], saved["visible"]), (800, 600, False))


if __name__ == "__main__":
    unittest.main()
