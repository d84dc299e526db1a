"""The client opens its main window on the service."""
import unittest

from harness import ClientTest, geometry, page, xprop


class MainWindow(ClientTest):
    def test_main_window_opens_on_the_service(self):
        self.service.page("/", page("report({loaded: location.pathname, api: typeof api});"))
        client = self.start()
        window = client.window()

        self.assertEqual(self.service.report(), {"loaded": "/", "api": "object"})
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "KELBRI"', xprop(window, "_NET_WM_NAME"))
        self.assertEqual(geometry(window), (1280, 800))
        hints = xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 800 by 600", hints)
        # Motif hints: the decorations field is set, and empty.
        motif = xprop(window, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        self.assertTrue(int(motif[0], 16) & 0x2)
        self.assertEqual(int(motif[2], 16), 0)
        self.assertIn("_NET_WM_ICON(CARDINAL)", xprop(window, "_NET_WM_ICON"))


if __name__ == "__main__":
    unittest.main()
