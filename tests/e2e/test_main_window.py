"""The real main window: keyboard shortcuts through the X server and its placement across two starts."""

import re
import subprocess
import time
import unittest

from harness import Sandbox, press_key, read_config, save_screenshot, write_config

TITLE = "VUR v1.0.0-2718"


def visible_windows(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                         capture_output=True, text=True)
    return out.stdout.split()


def visible_main_windows():
    # The window is built before it gets its native title bar, which replaces its first X window: only the
    # visible one is the main window.
    return visible_windows(TITLE)


def window_geometry(window):
    """(x, y, width, height) of an X window, as xdotool reports it; None once the window is gone."""
    result = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    out = result.stdout
    position = re.search(r"Position: (-?\d+),(-?\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    return tuple(int(v) for v in position.groups() + size.groups())


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox("main-window")

    def tearDown(self):
        self.box.close()

    def start(self, **cfg):
        """Starts the monitor with one device whose port does not exist; returns (process, main window id).
        Without settings it keeps the configuration file of the last run."""
        if cfg:
            values = dict(get_version_number="FALSE", get_motd="FALSE", a_device="/dev/vur-no-such-port",
                          a_name="Planer", opc_console_application="vur-opc-sim", opc_url="sim:?pkg_seconds=60")
            values.update(cfg)
            write_config(self.box.cfg_file, values)
        # The splash screen is made after the start, and stays five seconds at least.
        self.started_at = time.time()
        proc = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"')
        deadline = time.time() + 20
        while time.time() < deadline:
            ids = visible_main_windows()
            if len(ids) == 1:
                return proc, ids[0]
            time.sleep(0.2)
        self.fail("no single visible window titled %r" % TITLE)

    def wait_for_splash_screen_to_close(self):
        # While the splash screen is up (its first five seconds), the main window misses being moved by
        # another client under an X server without a window manager, and the splash covers it. A search that
        # crosses a window being replaced can come back empty, so the splash counts as gone only when no
        # search has found it for a whole second, and no sooner than five seconds after the loading began.
        earliest = self.started_at + 5.0
        deadline = time.time() + 20
        gone_since = None
        while time.time() < deadline:
            if visible_windows("Dadovir Moisture Meter"):
                gone_since = None
            elif gone_since is None:
                gone_since = time.time()
            elif time.time() - gone_since >= 1.0 and time.time() >= earliest:
                return
            time.sleep(0.1)
        self.fail("the splash screen was still up %s" % visible_windows("Dadovir Moisture Meter"))

    def wait_for_geometry(self, window, expected, timeout=10):
        """Waits until the main window has the placement expected; returns its id, which differs from the one
        given when the window that was found first has since been replaced by the one with the title bar."""
        deadline = time.time() + timeout
        while True:
            geometry = window_geometry(window)
            if geometry is None:
                ids = visible_main_windows()
                if len(ids) == 1:
                    window = ids[0]
                    continue
            if geometry == expected or time.time() >= deadline:
                break
            time.sleep(0.1)
        self.assertEqual(geometry, expected)
        return window

    ABOUT = r'running job #3: "about window"\n.*About window information:\nVUR v1\.0\.0-2718\n'

    def press_f1_until_the_about_text_is_logged(self, window):
        """Presses F1 until the monitor has logged the about text once more: then it has also handled every
        event the window system sent it before the key."""
        # A key sent by another client is lost now and then under a busy Xvfb; the shell tests check keyPressed
        # itself, this checks that the key arrives at all.
        count = len(re.findall(self.ABOUT, self.box.log())) + 1
        for _ in range(3):
            press_key("F1", window)
            try:
                self.box.wait_for_log(self.ABOUT, timeout=5, count=count)
                return
            except AssertionError:
                pass
        self.box.wait_for_log(self.ABOUT, timeout=1, count=count)

    def test_f1_logs_the_about_text(self):
        proc, window = self.start(VODAze="40 40 900 600")
        window = self.wait_for_geometry(window, (40, 40, 900, 600))
        self.wait_for_splash_screen_to_close()
        save_screenshot("main_window.png")

        self.press_f1_until_the_about_text_is_logged(window)
        log = self.box.log()
        self.assertIn("\nCfg: %s\n" % self.box.cfg_file, log)
        self.assertIn("\nLog: %s\n" % self.box.log_file, log)
        self.assertEqual(self.box.stop(proc), 0)

    def test_placement_saved_at_exit_is_restored_at_the_next_start(self):
        proc, window = self.start(VODAze="60 70 700 500")
        window = self.wait_for_geometry(window, (60, 70, 700, 500))
        self.wait_for_splash_screen_to_close()

        subprocess.run(["xdotool", "windowmove", window, "150", "90"], check=True)
        subprocess.run(["xdotool", "windowsize", window, "800", "560"], check=True)
        window = self.wait_for_geometry(window, (150, 90, 800, 560))
        # The window system told the monitor of the move before the key: once the key is answered, the monitor
        # knows the placement it is to save.
        self.press_f1_until_the_about_text_is_logged(window)
        self.assertEqual(self.box.stop(proc), 0)
        saved = read_config(self.box.cfg_file)["VODAze"]
        self.assertEqual(saved.split()[:4], ["150", "90", "800", "560"], saved)

        proc, window = self.start()
        self.wait_for_geometry(window, (150, 90, 800, 560))
        self.assertEqual(self.box.stop(proc), 0)


if __name__ == "__main__":
    unittest.main()
