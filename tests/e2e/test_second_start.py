"""Closing hides the main window; a second start hands off to the running client and ends."""
import signal
import subprocess
import time
import unittest

from harness import ClientTest, page
from x11_close import request_close


def map_state(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def wait_map_state(window, state, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if map_state(window) == state:
            return
        time.sleep(0.1)
    raise AssertionError("window %s is %s, not %s, after %ss" % (window, map_state(window), state, timeout))


def client_windows():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in tree.splitlines() if '"KELBRI"' in line]


# The page reports once, then quits the client when the test asks it to.
QUITTING_PAGE = page("""
report({loaded: true});
for (;;) {
  const r = await (await fetch("/quit")).json();
  if (r.quit) { await call("quit_app"); break; }
  await new Promise((done) => setTimeout(done, 100));
}""")


class SecondStart(ClientTest):
    def setUp(self):
        super().setUp()
        self.quit_requests = []
        self.service.routes["/quit"] = lambda: (
            200, "application/json", b'{"quit": true}' if self.quit_requests and self.quit_requests.pop() else b'{}')
        self.service.page("/", QUITTING_PAGE)

    def start_again(self, first, *args, env=None):
        """A start with the first client's settings folder and session."""
        return self.start(args=args, env={"XDG_CONFIG_HOME": first.config_home, **(env or {})})

    def page_loads(self):
        return sum(1 for path, _ in self.service.requests if path == "/")

    def test_close_hides_and_a_second_start_shows_the_running_window_and_ends(self):
        first = self.start()
        window = first.window()
        self.assertEqual(self.service.report(), {"loaded": True})

        request_close(window)
        wait_map_state(window, "IsUnMapped")
        self.assertIsNone(first.proc.poll(), "closing must only hide the window")

        second = self.start_again(first, "kelbri://x", "--flag")
        self.assertEqual(second.wait(), 0, second.err())
        wait_map_state(window, "IsViewable")
        self.assertEqual(client_windows(), [window])
        self.assertIsNone(first.proc.poll())
        self.assertEqual(self.page_loads(), 1, "the page must be the same one, not reloaded")

        # And again, with the window shown.
        third = self.start_again(first)
        self.assertEqual(third.wait(), 0, third.err())
        self.assertEqual(client_windows(), [window])
        self.assertEqual(map_state(window), "IsViewable")

    def test_a_start_after_the_running_client_has_ended_runs_itself(self):
        for how in ("quit", "killed"):
            with self.subTest(how=how):
                first = self.start()
                first.window()
                self.assertEqual(self.service.report(), {"loaded": True})
                if how == "quit":
                    self.quit_requests.append(True)
                    self.assertEqual(first.wait(), 0, first.err())
                else:
                    first.proc.kill()
                    first.wait()

                second = self.start_again(first)
                window = second.window()
                self.assertEqual(self.service.report(), {"loaded": True})
                self.assertIsNone(second.proc.poll())
                # It is the running client now: the next start hands off to it.
                third = self.start_again(second)
                self.assertEqual(third.wait(), 0, third.err())
                self.assertEqual(client_windows(), [window])
                second.stop()

    def test_a_start_while_the_running_client_is_stuck_ends_with_a_message_and_leaves_it_alone(self):
        first = self.start()
        window = first.window()
        self.assertEqual(self.service.report(), {"loaded": True})
        first.proc.send_signal(signal.SIGSTOP)
        try:
            # Without the accessibility bridge, which warns on this test's bus, its standard error
            # holds its own words only.
            second = self.start_again(first, "kelbri://while-stuck", env={"NO_AT_BRIDGE": "1"})
            # It waits in vain for an answer, then ends: never a window of its own meanwhile.
            deadline = time.monotonic() + 60
            while second.proc.poll() is None and time.monotonic() < deadline:
                self.assertEqual(client_windows(), [window])
                time.sleep(0.2)
            self.assertIsNotNone(second.proc.poll(), "the second start still runs after 60 s")
            self.assertEqual(second.proc.returncode, 1, second.err())
            self.assertEqual(second.err().splitlines(),
                             ["Not started: the running instance did not answer within 25 s"])
            self.assertEqual(client_windows(), [window])
        finally:
            first.proc.send_signal(signal.SIGCONT)
        # The first one runs on as it was, and takes the next start.
        self.assertIsNone(first.proc.poll())
        self.assertEqual(map_state(window), "IsViewable")
        third = self.start_again(first)
        self.assertEqual(third.wait(), 0, third.err())
        self.assertEqual(client_windows(), [window])
        self.assertIsNone(first.proc.poll())
        self.assertEqual(self.page_loads(), 1)


if __name__ == "__main__":
    unittest.main()
