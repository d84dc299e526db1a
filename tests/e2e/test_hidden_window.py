"""While the main window is hidden its page keeps working: command answers and events reach it,
and the offline notice raised meanwhile is on screen when the window comes back."""
import re
import subprocess
import time
import unittest

from harness import ClientTest, page
from x11_close import request_close

HIDDEN_PAGE = """
report({online: navigator.onLine});
await new Promise((done) => document.addEventListener("visibilitychange", done, {once: true}));
const visibility = document.visibilityState;
let pinged;
const ping = new Promise((done) => (pinged = done));
await api.event.listen("hidden-ping", (e) => pinged(e.payload));
await call("plugin:event|emit", {event: "hidden-ping", payload: "while hidden"});
report({visibility, version: await call("plugin:app|version"), event: await ping});
window.addEventListener("offline", () => {
  report({offline: document.getElementById("_keoff").style.display, visibility: document.visibilityState});
  document.addEventListener("visibilitychange", () => report({visibility: document.visibilityState}), {once: true});
});
"""

NOTICE_BACKGROUND = "#07090D"


def window_state(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
    return values["Map State"].strip(), int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def pixel(x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    found = re.search(r"#[0-9A-F]{6}\b", out.split("\n", 1)[-1])
    return found.group(0) if found else ""


class HiddenWindow(ClientTest):
    def setUp(self):
        super().setUp()
        # Online to begin with: a default route in the test's own network namespace.
        subprocess.run(["ip", "route", "replace", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default"], capture_output=True)

    def test_a_hidden_page_gets_answers_events_and_shows_the_offline_notice_when_shown(self):
        self.service.page("/", page(HIDDEN_PAGE))
        client = self.start()
        window = client.window()
        self.assertEqual(self.service.report(), {"online": True})

        request_close(window)
        r = self.service.report()
        self.assertEqual(window_state(window)[0], "IsUnMapped")
        self.assertEqual((r["visibility"], r["event"]), ("hidden", "while hidden"))
        self.assertIsInstance(r["version"]["ok"], str)

        subprocess.run(["ip", "route", "del", "default"], check=True)
        self.assertEqual(self.service.report(timeout=60), {"offline": "flex", "visibility": "hidden"})

        # A second start brings the window back, with the notice over the page.
        self.assertEqual(self.start().wait(), 0)
        self.assertEqual(self.service.report(), {"visibility": "visible"})
        deadline = time.monotonic() + 30
        while True:
            state, x, y = window_state(window)
            seen = pixel(x + 10, y + 10) if state == "IsViewable" else ""
            if seen == NOTICE_BACKGROUND or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual((state, seen), ("IsViewable", NOTICE_BACKGROUND))


if __name__ == "__main__":
    unittest.main()
