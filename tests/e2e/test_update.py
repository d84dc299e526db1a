"""The update flow against a real HTTPS release server on loopback, with minisign-signed packages."""
import base64
import io
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

from harness import ClientTest, Service, page

KEYS = os.environ.get("KELBRI_E2E_KEYS", "")
RELEASE_PORT = int(os.environ.get("KELBRI_RELEASE_PORT", "47803"))

INSTALLER = """#!/bin/sh
# Records its arguments and whether the client's window was still shown when it started.
state=$(xwininfo -name KELBRI 2>/dev/null | sed -n 's/.*Map State: //p')
printf '%s\\n' "$state" "$@" > "$KELBRI_E2E_INSTALLER_LOG"
"""


def sign(data):
    """The base64 minisign signature of `data`, made with the test key (pre-hashed)."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "package")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "release.sec"), "-m", path],
                       check=True, capture_output=True, input=b"")
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def installer_zip():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        info = zipfile.ZipInfo("setup.exe")
        info.external_attr = 0o755 << 16
        z.writestr(info, INSTALLER)
    return buffer.getvalue()


class UpdateFlow(ClientTest):
    def setUp(self):
        super().setUp()
        self.release = Service(RELEASE_PORT, tls=(os.path.join(KEYS, "server.pem"), os.path.join(KEYS, "server.key")))
        self.listening = threading.Event()
        self.log = os.path.join(self.temp_dir(), "installer.log")

    def tearDown(self):
        super().tearDown()
        self.release.close()

    def manifest(self, version, package_path="/pkg.zip", signature=None):
        package = installer_zip()
        self.release.routes[package_path] = (200, "application/octet-stream", package)
        body = json.dumps({
            "version": version, "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:%d%s" % (RELEASE_PORT, package_path),
                                           "signature": signature or sign(package)}},
        }).encode()

        def answer():
            # Hold the answer until the page listens, so that the one event is not missed.
            self.listening.wait(30)
            return (200, "application/json", body)
        self.release.routes["/latest.json"] = answer

    def open_page(self, script):
        self.service.page("/", page(script))
        client = self.start(env={"KELBRI_E2E_INSTALLER_LOG": self.log})
        client.window()
        return client

    def wait_listening(self):
        self.assertEqual(self.service.report(), {"listening": True})
        self.listening.set()

    def test_a_newer_release_is_announced_reported_and_installed(self):
        self.manifest("v0.22.0")
        client = self.open_page("""
            let announced;
            const got = new Promise((resolve) => { announced = resolve; });
            await api.event.listen("update-available", (e) => announced(e.payload));
            await report({listening: true});
            const version = await got;
            await report({event: version, pending: await call("get_pending_update"),
                          again: await call("get_pending_update")});
            // Two calls in quick succession: whichever takes the update installs it, the other answers null.
            const answered = async (answer) => report({answer, after: await call("get_pending_update")});
            call("install_update").then(answered);
            call("install_update").then(answered);
        """)
        self.wait_listening()
        self.assertEqual(self.service.report(), {"event": "0.22.0", "pending": {"ok": "0.22.0"},
                                                 "again": {"ok": "0.22.0"}})
        self.assertEqual(self.service.report(), {"answer": {"ok": None}, "after": {"ok": None}})
        self.assertEqual(client.wait(), 0)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.log) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.log) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[1:], ["/P", "/R", "/UPDATE", "/ARGS"])
        self.assertNotEqual(lines[0], "IsViewable")  # the window was hidden first
        # The call that installed was never answered: the process ended.
        self.assertTrue(self.service.reports.empty())
        accepts = [h.get("Accept") for p, h in self.release.requests]
        self.assertEqual(accepts, ["application/json", "application/octet-stream"])

    def test_a_package_signed_with_another_key_is_refused_and_dropped(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["minisign", "-G", "-W", "-p", d + "/o.pub", "-s", d + "/o.sec"], check=True,
                           capture_output=True)
            with open(d + "/pkg", "wb") as f:
                f.write(installer_zip())
            subprocess.run(["minisign", "-S", "-s", d + "/o.sec", "-m", d + "/pkg"], check=True, capture_output=True)
            with open(d + "/pkg.minisig", "rb") as f:
                other = base64.b64encode(f.read()).decode()
        self.manifest("0.22.0", signature=other)
        client = self.open_page("""
            let announced;
            const got = new Promise((resolve) => { announced = resolve; });
            await api.event.listen("update-available", (e) => announced(e.payload));
            await report({listening: true});
            await got;
            await report({install: await call("install_update"), after: await call("get_pending_update")});
        """)
        self.wait_listening()
        self.assertEqual(self.service.report(), {
            "install": {"err": "The signature was created with a different key than the one provided"},
            "after": {"ok": None}})
        self.assertIsNone(client.proc.poll())
        self.assertFalse(os.path.exists(self.log))

    def test_the_updater_plugins_own_check_leaves_the_pending_update_alone(self):
        self.manifest("0.22.0")
        self.open_page("""
            let announced;
            const got = new Promise((resolve) => { announced = resolve; });
            await api.event.listen("update-available", (e) => announced(e.payload));
            await report({listening: true});
            await got;
            const found = await call("plugin:updater|check");
            const rid = found.ok && found.ok.rid;
            await report({version: found.ok && found.ok.version, date: found.ok && found.ok.date,
                          install: await call("plugin:updater|install", {rid}),
                          close: await call("plugin:resources|close", {rid}),
                          again: await call("plugin:resources|close", {rid}),
                          pending: await call("get_pending_update")});
        """)
        self.wait_listening()
        report = self.service.report()
        self.assertEqual(report, {"version": "0.22.0", "date": "2026-12-01T10:00:00Z",
                                  "install": {"err": "the update has not been downloaded"},
                                  "close": {"ok": None}, "again": {"err": report["again"].get("err")},
                                  "pending": {"ok": "0.22.0"}})
        self.assertRegex(report["again"]["err"], r"^resource id \d+ is invalid$")

    def test_a_release_that_is_not_newer_is_not_announced(self):
        self.manifest("0.21.0")
        self.listening.set()
        served = threading.Event()
        answer = self.release.routes["/latest.json"]
        self.release.routes["/latest.json"] = lambda: (answer(), served.set())[0]
        self.service.routes["/proceed"] = lambda: (served.wait(30), (200, "text/plain", b"go"))[1]
        self.open_page("""
            let events = 0;
            await api.event.listen("update-available", () => events++);
            await fetch("/proceed");
            await report({pending: await call("get_pending_update"), install: await call("install_update"), events});
        """)
        self.assertEqual(self.service.report(), {"pending": {"ok": None}, "install": {"ok": None}, "events": 0})
        self.assertEqual([p for p, h in self.release.requests], ["/latest.json"])


if __name__ == "__main__":
    unittest.main()
