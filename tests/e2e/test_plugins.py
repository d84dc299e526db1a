"""The deep-link, opener and notification plugins seen from the page, against real desktop peers:
a default-handler program found through the XDG settings, and a notification service and file
manager on the test's private session bus."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import ClientTest, page

HERE = os.path.dirname(os.path.abspath(__file__))
HANDED_SCHEMES = ("http", "https", "mailto", "tel")


class PluginTest(ClientTest):

    def report_page(self, script):
        self.service.page("/", page(script))


class DefaultHandler:
    """XDG data and config folders in which a recording script is the default handler of the
    schemes the opener hands over and of folders. `env` is what the client needs to see it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kelbri-opener-")
        self.record = os.path.join(self.root, "opened")
        script = os.path.join(self.root, "record.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % self.record)
        os.chmod(script, 0o755)
        apps = os.path.join(self.root, "data", "applications")
        config = os.path.join(self.root, "config")
        os.makedirs(apps)
        os.makedirs(config)
        mimes = ["x-scheme-handler/" + s for s in HANDED_SCHEMES] + ["inode/directory"]
        with open(os.path.join(apps, "kelbri-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    "Exec=%s %%u\nMimeType=%s;\n" % (script, ";".join(mimes)))
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join("%s=kelbri-test-recorder.desktop\n" % m for m in mimes))
        self.env = {"XDG_DATA_HOME": os.path.join(self.root, "data"), "XDG_CONFIG_HOME": config}

    def wait_for(self, urls, timeout=30):
        """The URLs opened so far, once all of `urls` are among them."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            opened = self.opened()
            if set(urls) <= set(opened):
                return opened
            time.sleep(0.2)
        raise AssertionError("not opened within %ss: %s (opened: %s)" % (timeout, set(urls) - set(opened), opened))

    def opened(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class FakeDesktop:
    """tests/e2e/fake_desktop.py: owns the notification service and file manager names."""

    def __init__(self):
        self.calls = queue.Queue()
        self.proc = subprocess.Popen([gi_python(), os.path.join(HERE, "fake_desktop.py")],
                                     stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        first = self.next(timeout=30)
        if first != {"ready": True}:
            raise AssertionError("fake desktop did not start: %s" % first)

    def _read(self):
        for line in self.proc.stdout:
            self.calls.put(json.loads(line))

    def next(self, timeout=30):
        try:
            return self.calls.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no call reached the fake desktop within %ss" % timeout) from None

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def gi_python():
    """A python3 with PyGObject: this one, or the system's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import gi"], capture_output=True).returncode == 0:
            return candidate
    raise AssertionError("no python3 with PyGObject (Debian: python3-gi)")


class DeepLink(PluginTest):
    SCRIPT = """
      const got = [];
      await api.event.listen("deep-link", (e) => got.push(e.payload));
      const current = await call("plugin:deep-link|get_current");
      const emitted = await call("plugin:event|emit", {event: "deep-link://new-url", payload: ["kelbri://from-page"]});
      while (got.length === 0) await new Promise((r) => setTimeout(r, 50));
      report({current, emitted, got, after: await call("plugin:deep-link|get_current")});
    """

    def test_current_link_is_the_only_argument_of_the_kelbri_scheme(self):
        self.report_page(self.SCRIPT)
        cases = [
            ([], None),
            (["kelbri://rooms/42?invite=a%20b"], ["kelbri://rooms/42?invite=a%20b"]),
            # A link without "//" has an opaque path. Links are recorded as given, as a
            # "kelbri:/room/42" always was, not percent-encoded the way the parser writes them.
            (["kelbri:room/42"], ["kelbri:room/42"]),
            (["kelbri:/room/42"], ["kelbri:/room/42"]),
            (["kelbri:room 42?with=caf\u00e9"], ["kelbri:room 42?with=caf\u00e9"]),
            (["room/42"], None),
            (["https://kelbri.chat/rooms/42"], None),
            (["kelbri://rooms/1", "kelbri://rooms/2"], None),
        ]
        for args, current in cases:
            with self.subTest(args=args):
                client = self.start(args=args)
                try:
                    r = self.service.report()
                    self.assertEqual(r["current"], {"ok": current})
                    self.assertEqual(r["after"], {"ok": current})
                    # The forwarder hands the page's own event on as one JSON string.
                    self.assertEqual(r["emitted"], {"ok": None})
                    self.assertEqual(r["got"], ['["kelbri://from-page"]'])
                finally:
                    # A failed case must not leave the first instance running for the next.
                    client.stop()


class Opener(PluginTest):
    def setUp(self):
        super().setUp()
        self.handler = DefaultHandler()
        self.addCleanup(self.handler.close)

    def test_open_url_hands_scoped_urls_to_the_default_handler_and_refuses_others(self):
        self.report_page("""
          report({
            ftp: await call("plugin:opener|open_url", {url: "ftp://x"}),
            upper: await call("plugin:opener|open_url", {url: "HTTPS://kelbri.chat/"}),
            program: await call("plugin:opener|open_url", {url: "https://kelbri.chat/", with: "firefox"}),
            https: await call("plugin:opener|open_url", {url: "https://kelbri.chat/welcome?a=1&b=2"}),
            mailto: await call("plugin:opener|open_url", {url: "mailto:team@kelbri.chat"}),
            path: await call("plugin:opener|open_path", {path: "/tmp"}),
          });
        """)
        self.start(env=self.handler.env)
        r = self.service.report()
        self.assertEqual(r["ftp"], {"err": "Not allowed to open url ftp://x"})
        self.assertEqual(r["upper"], {"err": "Not allowed to open url HTTPS://kelbri.chat/"})
        self.assertEqual(r["program"], {"err": "Not allowed to open url https://kelbri.chat/ with firefox"})
        self.assertEqual(r["https"], {"ok": None})
        self.assertEqual(r["mailto"], {"ok": None})
        self.assertEqual(r["path"], {"err": "Command plugin:opener|open_path not allowed by ACL"})
        opened = self.handler.wait_for(["https://kelbri.chat/welcome?a=1&b=2", "mailto:team@kelbri.chat"])
        self.assertEqual(sorted(opened), ["https://kelbri.chat/welcome?a=1&b=2", "mailto:team@kelbri.chat"])

    def test_reveal_item_in_dir_opens_the_folder_without_a_file_manager(self):
        folder = tempfile.mkdtemp(prefix="kelbri-reveal-")
        self.addCleanup(shutil.rmtree, folder, True)
        item = os.path.join(folder, "a.txt")
        open(item, "w").close()
        self.report_page("report(await call('plugin:opener|reveal_item_in_dir', {paths: [%s]}));" % json.dumps(item))
        self.start(env=self.handler.env)
        self.assertEqual(self.service.report(), {"ok": None})
        # The folder's handler gets a local folder as its path.
        self.assertEqual(self.handler.wait_for([folder]), [folder])

    # name, link, click options, handed over; every click is dispatched on the link's text.
    CLICKS = """
      const cases = [
        ["blank", "https://kelbri.chat/1", "_blank", {}, true],
        ["no target", "https://kelbri.chat/2", "", {}, false],
        ["ctrl", "https://kelbri.chat/3", "", {ctrlKey: true}, true],
        ["shift", "https://kelbri.chat/4", "", {shiftKey: true}, true],
        ["alt", "https://kelbri.chat/5", "_blank", {altKey: true}, false],
        ["meta", "https://kelbri.chat/6", "_blank", {metaKey: true}, false],
        ["middle button", "https://kelbri.chat/7", "_blank", {button: 1}, false],
        ["http", "http://kelbri.chat/8", "_blank", {}, true],
        ["mailto", "mailto:team@kelbri.chat", "_blank", {}, true],
        ["tel", "tel:+4930123456", "_blank", {}, true],
        ["ftp", "ftp://kelbri.chat/9", "_blank", {}, false],
        ["javascript", "javascript:void(0)", "_blank", {}, false],
        ["no address", null, "_blank", {}, false],
        ["other target", "https://kelbri.chat/10", "side", {}, false],
      ];
      // After every other handler: note whether the click was taken, and keep the page here.
      let taken;
      window.addEventListener("click", (e) => { taken = e.defaultPrevented; e.preventDefault(); });
      const results = {};
      const click = (node, options) => node.dispatchEvent(new MouseEvent("click",
          {bubbles: true, cancelable: true, composed: true, button: 0, ...options}));
      for (const [name, href, target, options] of cases) {
        const a = document.createElement("a");
        if (href !== null) a.href = href;
        if (target) a.target = target;
        a.innerHTML = "<span>" + name + "</span>";
        document.body.append(a);
        click(a.firstChild, options);
        results[name] = taken;
      }
      // A link inside a shadow tree counts.
      const host = document.createElement("div");
      host.attachShadow({mode: "open"}).innerHTML =
          '<a href="https://kelbri.chat/shadow" target="_blank"><b>in shadow</b></a>';
      document.body.append(host);
      click(host.shadowRoot.querySelector("b"), {});
      results["shadow"] = taken;
      // A click that a page handler cancelled is left alone.
      const own = document.createElement("a");
      own.href = "https://kelbri.chat/cancelled";
      own.target = "_blank";
      own.addEventListener("click", (e) => e.preventDefault());
      document.body.append(own);
      click(own, {});
      report({results, expected: Object.fromEntries(cases.map((c) => [c[0], c[4]]))});
    """

    def test_link_clicks_follow_the_link_rule(self):
        self.report_page("""
          const real = document.createElement("a");
          real.href = "https://kelbri.chat/clicked";
          real.target = "_blank";
          real.textContent = "open";
          real.style.cssText = "position:fixed;left:0;top:0;width:400px;height:300px;display:block;background:#9cf";
          document.body.append(real);
        """ + self.CLICKS)
        client = self.start(env=self.handler.env)
        window = client.window()
        r = self.service.report()
        self.assertEqual(r["results"], dict(r["expected"], shadow=True))

        # A real click of the primary button on a target="_blank" link.
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"], check=True)
        handed = ["https://kelbri.chat/1", "https://kelbri.chat/3", "https://kelbri.chat/4", "http://kelbri.chat/8",
                  "mailto:team@kelbri.chat", "tel:+4930123456", "https://kelbri.chat/shadow",
                  "https://kelbri.chat/clicked"]
        self.assertEqual(sorted(self.handler.wait_for(handed)), sorted(handed))


class Notifications(PluginTest):
    def setUp(self):
        super().setUp()
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)

    def test_the_page_notifications_reach_the_notification_service(self):
        self.report_page("""
          const before = Notification.permission;
          const asked = await Notification.requestPermission();
          try { Notification.permission = "denied"; } catch {}
          const shown = await new Promise((resolve) => {
            const n = new Notification("Hello from KELBRI", {body: "Anna: are you there?", tag: "t1"});
            n.onshow = () => resolve({title: n.title, body: n.body, tag: n.tag});
            n.onerror = () => resolve("error");
          });
          report({before: ["default", "granted"].includes(before), asked, after: Notification.permission, shown,
                  sent: await api.notification.sendNotification({title: "Second", body: "two", silent: true}),
                  bad: await call("plugin:notification|notify", {options: {body: "no title"}}),
                  active: await call("plugin:notification|get_active"),
                  granted: await call("plugin:notification|is_permission_granted")});
        """)
        self.start()
        r = self.service.report()
        self.assertEqual(r, {
            "before": True, "asked": "granted", "after": "granted",
            "shown": {"title": "Hello from KELBRI", "body": "Anna: are you there?", "tag": "t1"},
            "sent": None,
            "bad": {"err": "invalid args for command notify: a notification is an object with a text `title`"},
            "active": {"ok": []}, "granted": {"ok": True},
        })
        first = self.desktop.next()
        self.assertEqual((first["call"], first["app_name"], first["summary"], first["body"]),
                         ("Notify", "KELBRI", "Hello from KELBRI", "Anna: are you there?"))
        second = self.desktop.next()
        self.assertEqual((second["summary"], second["body"]), ("Second", "two"))
        self.assertIn("suppress-sound", second["hints"])

    def test_reveal_item_in_dir_asks_the_file_manager(self):
        folder = tempfile.mkdtemp(prefix="kelbri-reveal-")
        self.addCleanup(shutil.rmtree, folder, True)
        item = os.path.join(folder, "report 1.txt")
        open(item, "w").close()
        self.report_page("report({shown: await call('plugin:opener|reveal_item_in_dir', {paths: [%s]}),"
                         " missing: await call('plugin:opener|reveal_item_in_dir', {paths: [%s]})});"
                         % (json.dumps(item), json.dumps(item + ".gone")))
        self.start()
        r = self.service.report()
        self.assertEqual(r, {"shown": {"ok": None}, "missing": {"err": "No such file or directory: %s.gone" % item}})
        call = self.desktop.next()
        self.assertEqual(call, {"call": "ShowItems", "args": [["file://%s/report%%201.txt" % folder], ""]})


class PageApi(PluginTest):
    def test_the_page_gets_the_shells_interface_then_each_plugins_part_in_order(self):
        self.report_page("""
          const parts = Object.keys(api);
          let log;
          try { await api.log.info("hello"); log = "answered"; } catch (e) { log = e; }
          report({parts, frozen: parts.filter((p) => !Object.isFrozen(api[p])), log,
                  notification: Object.getOwnPropertyDescriptor(window, "Notification").writable});
        """)
        self.start()
        got = self.service.report()
        self.assertEqual(got["parts"], ["core", "event", "deepLink", "log", "notification", "opener", "updater",
                                        "windowState"])
        self.assertEqual(got["frozen"], [])
        # The log part is there, and the grant refuses its command.
        self.assertEqual(got["log"], "Command plugin:log|log not allowed by ACL")
        self.assertIs(got["notification"], False)


if __name__ == "__main__":
    unittest.main()
