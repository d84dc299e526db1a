"""Where the desktop composites, the frameless main window has a drop shadow around its page and
can be resized by its edges; the geometry it reports leaves the shadow out."""
import ctypes
import json
import subprocess
import time
import unittest

from harness import REMOTE, ClientTest, geometry, page, xprop



def compositor_running():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def frame_extents(window):
    """left, right, top, bottom; None where the window has none, "gone" where there is no such window."""
    out = xprop(window, "_GTK_FRAME_EXTENTS")
    if "=" in out:
        return [int(v) for v in out.split("=")[1].split(",")]
    return None if "not found" in out else "gone"


def viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "IsViewable" in out


def origin(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Depth"])


def wait_for_extents(client, present=True, timeout=30):
    """The client's window once it has (or no longer has) the shadow's margins and is on screen.
    Switching makes the X window anew, so the window is looked up each time; the old one may
    still be listed for a moment after it is gone."""
    deadline = time.monotonic() + timeout
    while True:
        window = client.window()
        extents = frame_extents(window)
        if extents != "gone" and (extents is not None) == present and viewable(window):
            return window
        if time.monotonic() > deadline:
            raise AssertionError("margins %s on a mapped window not within %ss (window %s, margins %s, mapped %s)" %
                                 ("present" if present else "gone", timeout, window, extents, viewable(window)))
        time.sleep(0.1)


class Compositing(ClientTest):
    def setUp(self):
        super().setUp()
        self.wm = None
        self.n = 0

    def start_compositor(self):
        self.wm = subprocess.Popen(["xfwm4", "--compositor=on", "--sm-client-disable"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_wm)
        for _ in range(400):
            if compositor_running():
                break
            time.sleep(0.05)
        else:
            self.fail("xfwm4 does not composite")

    def stop_wm(self):
        if self.wm and self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait(timeout=10)

    def ask(self, cmd, args=None):
        self.n += 1
        self.service.routes["/next"] = (200, "application/json",
                                        json.dumps({"n": self.n, "cmd": "plugin:window|" + cmd, "args": args}).encode())
        reply = self.service.report()
        self.assertEqual(reply["n"], self.n)
        return reply["result"]

    def until(self, cmd, want):
        for _ in range(200):
            got = self.ask(cmd)
            if got == {"ok": want}:
                return
            time.sleep(0.1)
        self.assertEqual(got, {"ok": want})


class DropShadow(Compositing):
    def setUp(self):
        super().setUp()
        self.start_compositor()

    def test_shadow_around_the_page_and_resizing_by_the_edges(self):
        self.service.page("/", page(REMOTE))
        client = self.start()
        self.until("inner_size", {"width": 1280, "height": 800})
        # The window may have been realised before the client saw the compositor: it follows.
        window = wait_for_extents(client)

        # The X window holds the page and the shadow's margins, and has an alpha channel.
        left, right, top, bottom = frame_extents(window)
        self.assertTrue(min(left, right, top, bottom) > 0)
        self.assertEqual(geometry(window), (1280 + left + right, 800 + top + bottom))
        x, y, depth = origin(window)
        self.assertEqual(depth, 32)
        motif = xprop(window, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertEqual(int(motif[2], 16), 0)

        # What the page is told leaves the shadow out.
        self.assertEqual(self.ask("outer_size"), {"ok": {"width": 1280, "height": 800}})
        self.assertEqual(self.ask("inner_position"), {"ok": {"x": x + left, "y": y + top}})
        self.assertEqual(self.ask("outer_position"), {"ok": {"x": x + left, "y": y + top}})
        self.assertEqual(self.ask("is_decorated"), {"ok": False})

        # The page itself cannot be made smaller than 800 x 600.
        subprocess.run(["xdotool", "windowsize", window, "400", "300"], check=True)
        self.until("inner_size", {"width": 800, "height": 600})

        # Dragging the right edge, in the shadow just beside the page, widens the page.
        x, y, _ = origin(window)
        edge_x, edge_y = x + left + 800 + 3, y + top + 300
        subprocess.run(["xdotool", "mousemove", str(edge_x), str(edge_y), "mousedown", "1"], check=True)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", str(edge_x + 10 * step), str(edge_y)], check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        self.until("inner_size", {"width": 900, "height": 600})


class LateCompositor(Compositing):
    def test_the_shadow_follows_the_screen_and_the_page_keeps_its_size(self):
        self.service.page("/", page(REMOTE))
        client = self.start()
        self.until("inner_size", {"width": 1280, "height": 800})
        window = wait_for_extents(client, present=False)
        self.assertEqual(geometry(window), (1280, 800))

        self.start_compositor()
        window = wait_for_extents(client)
        left, right, top, bottom = frame_extents(window)
        self.assertTrue(min(left, right, top, bottom) > 0)
        self.until("inner_size", {"width": 1280, "height": 800})
        self.assertEqual(geometry(window), (1280 + left + right, 800 + top + bottom))
        self.assertEqual(origin(window)[2], 32)
        self.assertEqual(self.ask("is_visible"), {"ok": True})

        # The compositor goes: plain frameless again, the page as large as before.
        self.stop_wm()
        window = wait_for_extents(client, present=False)
        self.until("inner_size", {"width": 1280, "height": 800})
        self.assertEqual(geometry(window), (1280, 800))
        self.assertEqual(self.ask("is_visible"), {"ok": True})
        self.assertEqual(sum(1 for path, _ in self.service.requests if path == "/"), 1, "the page was reloaded")


if __name__ == "__main__":
    unittest.main()
