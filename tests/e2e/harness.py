"""End-to-end harness: a test service on loopback and the real client in the test's X display.

Run through isolated.sh (see tests/CMakeLists.txt): each test module has its own network
namespace, /tmp, X display and session bus, which the client and the X tools below use.
"""
import errno
import http.server
import json
import os
import queue
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("KELBRI_BIN_DIR", "")
SERVICE_PORT = int(os.environ.get("KELBRI_SERVICE_PORT", "47801"))


class Service:
    """HTTP(S) server on 127.0.0.1. `routes` maps a path to (status, content type, body bytes);
    a page reports to the test by POSTing JSON to /report."""

    def __init__(self, port=SERVICE_PORT, tls=None):
        self.routes = {}
        self.reports = queue.Queue()
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?")[0]
                service.requests.append((path, dict(self.headers)))
                route = service.routes.get(path)
                if route is None:
                    self._send(404, "text/plain", b"not found")
                else:
                    route = route() if callable(route) else route
                    self._send(*route)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length)
                if self.path == "/report":
                    service.reports.put(json.loads(body))
                self._send(204, "text/plain", b"")

            def _send(self, status, ctype, body):
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Type", ctype)
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path, html):
        self.routes[path] = (200, "text/html; charset=utf-8", html.encode())

    def report(self, timeout=30):
        """The next JSON report a page POSTed."""
        try:
            return self.reports.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no report from the page within %ss" % timeout) from None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# A page script prelude: report(obj) posts to the test, call(cmd, args) settles to
# {ok: value} or {err: text}.
PRELUDE = """
<script>
// Reports reach the test in the order the page made them.
let reported = Promise.resolve();
const report = (r) => (reported = reported.then(() => fetch("/report", {method: "POST", body: JSON.stringify(r)})));
const api = window.__KELBRI__;
async function call(cmd, args) {
  try { return {ok: await api.core.invoke(cmd, args)}; } catch (e) { return {err: e}; }
}
</script>
"""


# A page that runs the commands the test hands it through /next and reports each result.
REMOTE = """
let seen = 0;
for (;;) {
  const r = await fetch("/next");
  if (r.status === 200) {
    const {n, cmd, args} = await r.json();
    if (n > seen) { seen = n; report({n, result: await call(cmd, args || {})}); }
  }
  await new Promise((done) => setTimeout(done, 50));
}
"""


def page(body_script):
    return "<!doctype html><html><head><meta charset=utf-8>%s</head><body><h1>KELBRI service</h1>" \
           "<script>(async () => {%s})();</script></body></html>" % (PRELUDE, body_script)


class Client:
    """The real client, started as a child process with its own settings folder."""

    def __init__(self, program="kelbri_e2e", args=(), env=None):
        self.config_home = tempfile.mkdtemp(prefix="kelbri-e2e-")
        environment = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        environment.update(env or {})
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([os.path.join(BIN, program), *args], env=environment,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

    def window(self, timeout=30):
        """The X id of the top-level window titled "KELBRI"."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("client exited with %s: %s" % (self.proc.returncode, self.err()))
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if '"KELBRI"' in line:
                    return line.split()[0]
            time.sleep(0.2)
        raise AssertionError("no KELBRI window within %ss" % timeout)

    def wait(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def err(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def kill(self):
        """Ends the client at once, with no orderly exit."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def stop(self):
        """Asks the client to end, as a session's log-out does."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def remove_files(self):
        """Removes the settings folder; other clients may share it, so only once all have stopped."""
        self.stderr.close()
        shutil.rmtree(self.config_home, ignore_errors=True)


def xprop(window, *props):
    return subprocess.run(["xprop", "-id", window, *props], capture_output=True, text=True).stdout


def geometry(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return int(values["Width"]), int(values["Height"])


class ClientTest(unittest.TestCase):
    """A service per test; clients started with `self.start()` are stopped afterwards."""

    def setUp(self):
        # The service's port is compiled into the test client and may be held for a while by
        # another run of these tests: wait for it rather than fail.
        deadline = time.monotonic() + 240
        while True:
            try:
                self.service = Service()
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.stop()
        for client in self.clients:
            client.remove_files()
        self.service.close()

    def temp_dir(self, prefix="kelbri-e2e-"):
        """A new folder, removed after the test."""
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def start(self, **kwargs):
        client = Client(**kwargs)
        self.clients.append(client)
        return client
