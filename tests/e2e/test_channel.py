"""The command channel in the real client: answers, admission by origin, the invoke key, events."""
import os
import queue
import unittest

from harness import SERVICE_PORT, ClientTest, page

# The same test server under another host name: another origin, so a remote page.
OTHER = "http://localhost:%d" % SERVICE_PORT
SERVICE = "http://127.0.0.1:%d" % SERVICE_PORT


def acl(name):
    return {"err": "Command %s not allowed by ACL" % name}


def not_found(name):
    return {"err": "Command %s not found" % name}


# A page in a sub-frame or on another host: reports like the harness's pages, without the API.
FRAME_PRELUDE = """<!doctype html><meta charset=utf-8><script>
const report = (r) => fetch("/report", {method: "POST", body: JSON.stringify(r)});
const forged = (cmd) => JSON.stringify({cmd, key: "0123456789abcdef0123456789abcdef", args: {},
                                        origin: "%s/", url: "%s/"});
</script>""" % (SERVICE, SERVICE)


class Channel(ClientTest):
    def reports_until(self, key):
        """Reports up to and including the first that has `key`."""
        seen = []
        while not seen or key not in seen[-1]:
            seen.append(self.service.report())
        return seen

    def assert_no_more_reports(self):
        with self.assertRaises(queue.Empty):
            self.service.reports.get_nowait()

    def test_quit_app_answers_null_then_the_process_exits_0(self):
        self.service.page("/", page("""
            report({ready: true});
            report({answer: await call("quit_app", {ignored: [1, 2]})});
        """))
        client = self.start()
        self.assertEqual(self.service.report(), {"ready": True})
        self.assertEqual(client.wait(30), 0)
        state = os.path.join(client.config_home, "com.kelbri.app", ".window-state.json")
        self.assertTrue(os.path.isfile(state), "the window state is written at the orderly exit")
        # The answer reached the page before the process ended.
        self.assertEqual(self.service.report(timeout=10), {"answer": {"ok": None}})

    def test_two_pending_update_calls_are_answered_independently(self):
        self.service.page("/", page("""
            const answers = await Promise.all([call("get_pending_update"), call("get_pending_update", {extra: 1})]);
            report({answers});
        """))
        self.start()
        self.assertEqual(self.service.report(), {"answers": [{"ok": None}, {"ok": None}]})

    def test_the_service_page_is_admitted_to_granted_commands_only(self):
        self.service.page("/", page("""
            const names = ["plugin:app|version", "plugin:window|start_dragging", "plugin:window|set_size",
                           "plugin:log|log", "plugin:app|quit_app", "Quit_app", "quit_app ", "quit"];
            const answers = {};
            for (const name of names) answers[name] = await call(name);
            const badArgs = [];
            for (const args of [null, [1], "x", 5, new Date(0)])
              badArgs.push(await api.core.invoke("plugin:app|version", args).then(
                  () => "answered", (e) => (e instanceof TypeError ? "TypeError" : e)));
            report({answers, badArgs});
        """))
        self.start()
        result = self.service.report()
        answers = result["answers"]
        # Arguments that are not an object fail in the page rather than never settling.
        self.assertEqual(result["badArgs"], ["TypeError"] * 5)
        self.assertEqual(answers["plugin:app|version"], {"ok": "0.21.0"})
        # Granted: it reaches the window commands (which may or may not implement it yet).
        self.assertIn(answers["plugin:window|start_dragging"],
                      [{"ok": None}, not_found("plugin:window|start_dragging")])
        for name in ["plugin:window|set_size", "plugin:log|log", "plugin:app|quit_app"]:
            self.assertEqual(answers[name], acl(name))
        for name in ["Quit_app", "quit_app ", "quit"]:
            self.assertEqual(answers[name], not_found(name))

    def test_a_page_on_another_host_is_refused_everything(self):
        own = ["quit_app", "get_pending_update", "install_update"]
        plugin = ["plugin:app|version", "plugin:event|listen", "plugin:window|close", "plugin:updater|check"]
        self.service.page("/", page('location.href = "%s/other";' % OTHER))
        self.service.page("/other", page("""
            const answers = {};
            for (const name of %r) answers[name] = await call(name, {origin: "%s/"});
            let listen;
            try { await api.event.listen("x", () => {}); listen = "listening"; } catch (e) { listen = e; }
            await report({where: location.href, answers, listen});
            location.href = "%s/back";
        """ % (own + plugin, SERVICE, SERVICE)))
        self.service.page("/back", page('report({back: await call("plugin:app|version")});'))
        client = self.start()
        refused = self.service.report()
        self.assertEqual(refused["where"], OTHER + "/other")
        self.assertEqual(refused["answers"], {name: acl(name) for name in own + plugin})
        self.assertEqual(refused["listen"], acl("plugin:event|listen")["err"])
        # The refused quit_app did not end the program: back on the service, calls work again.
        self.assertEqual(self.service.report(), {"back": {"ok": "0.21.0"}})
        self.assertIsNone(client.proc.poll())

    def test_sub_frames_and_made_up_keys_get_no_channel(self):
        # A cross-origin frame and a same-origin frame (a local address) try the raw native
        # function with a made-up key and a forged origin; then the top page makes a real call.
        frame = FRAME_PRELUDE + """<script>
            const ipc = window.__kelbri_ipc;
            let parentApi;
            try { parentApi = typeof parent.__KELBRI__; } catch (e) { parentApi = "blocked"; }
            if (typeof ipc === "function")
              for (const cmd of ["quit_app", "plugin:app|version"])
                ipc(forged(cmd), (reply) => report({leak: reply, from: location.href}));
            // The frame's report reaches the test before the top page hears from it.
            report({frame: location.href, api: typeof window.__KELBRI__, parentApi})
              .then(() => parent.postMessage("tried", "*"));
        </script>"""
        self.service.page("/frame", frame)
        self.service.page("/", page("""
            let tried = 0;
            window.addEventListener("message", async () => {
              if (++tried < 2) return;
              report({top: {ipc: typeof window.__kelbri_ipc, sink: typeof window.__kelbri_sink,
                            version: await call("plugin:app|version")}});
            });
            for (const src of ["%s/frame", "/frame"]) {
              const f = document.createElement("iframe");
              f.src = src;
              document.body.append(f);
            }
        """ % OTHER))
        client = self.start()
        seen = self.reports_until("top")
        frames = {r["frame"]: r for r in seen if "frame" in r}
        self.assertEqual(frames[OTHER + "/frame"], {"frame": OTHER + "/frame", "api": "undefined", "parentApi": "blocked"})
        self.assertEqual(frames[SERVICE + "/frame"]["api"], "undefined")
        self.assertEqual(seen[-1], {"top": {"ipc": "undefined", "sink": "undefined", "version": {"ok": "0.21.0"}}})
        self.assertEqual([r for r in seen if "leak" in r], [])
        client.stop()
        self.assert_no_more_reports()

    def test_page_events_round_trip(self):
        self.service.page("/", page("""
            const xs = [], ys = [];
            let done;
            const all = new Promise((resolve) => { done = resolve; });
            const check = () => { if (xs.length === 3 && ys.length === 1) done(); };
            await api.event.listen("x", (e) => { xs.push({event: e.event, payload: e.payload}); check(); });
            await api.event.once("y", (e) => { ys.push(e.payload); check(); });
            await api.event.emit("x", {n: 1, text: "\u00e9\u2028"});
            await api.event.emit("y", "first");
            await api.event.emitTo("main", "x", [null]);
            await api.event.emit("x", 3);
            await all;
            report({xs, ys});
        """))
        self.start()
        got = self.service.report()
        self.assertCountEqual(got["xs"], [{"event": "x", "payload": {"n": 1, "text": "\u00e9\u2028"}},
                                          {"event": "x", "payload": [None]}, {"event": "x", "payload": 3}])
        self.assertEqual(got["ys"], ["first"])

    def test_nothing_the_page_can_read_holds_the_invoke_key(self):
        self.service.page("/", page("""
            const hex = /[0-9a-f]{32}/i;
            const found = [];
            for (const name of Object.getOwnPropertyNames(window)) {
              if (hex.test(name)) found.push(name);
              let value;
              try { value = window[name]; } catch (e) { continue; }
              if (typeof value === "string" && hex.test(value)) found.push(name + "=" + value);
            }
            const functions = [];
            const walk = (object, path) => {
              for (const [name, value] of Object.entries(object)) {
                if (typeof value === "function") functions.push([path + name, value]);
                else if (value && typeof value === "object") walk(value, path + name + ".");
              }
            };
            walk(api, "");
            for (const [path, fn] of functions) if (hex.test(String(fn))) found.push(path);
            report({found, functions: functions.length, shared: hex.test(document.documentElement.outerHTML)});
        """))
        self.start()
        result = self.service.report()
        self.assertEqual(result["found"], [])
        self.assertFalse(result["shared"])
        self.assertGreaterEqual(result["functions"], 10)  # core, event and the plugins' additions


if __name__ == "__main__":
    unittest.main()
