"""The plant view live from a running monitor: a board sent to the monitor's meter shows on the plant page
within 10 s without a reload, and a device that stops sending turns red once the view's silence limit (set
to one minute here) has passed. The monitor forwards to a PostgreSQL server the test starts, vur-plant serve
reads it, and Debian's chromium (headless, through playwright-core) watches the page; its screenshots go to
the artifacts folder (VUR_ARTIFACT_DIR, or artifacts/ in the build folder)."""

import json
import os
import subprocess
import sys
import time
import tty
import unittest

from harness import Sandbox, binary, write_config
from plant_server import PlantServer, free_port

BROWSER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plant-view", "browser")


class PlantViewLiveTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox("plant-live")
        self.server = PlantServer(self.box.root)
        self.addCleanup(self.box.close)
        self.addCleanup(self.server.close)
        self.server.start()
        self.server.create_plant_database()
        # The meter is the test itself, on a pseudo-terminal it holds: it sends a board when it chooses.
        self.meter, slave = os.openpty()
        tty.setraw(slave)
        self.addCleanup(os.close, self.meter)
        self.addCleanup(os.close, slave)
        self.tty = os.ttyname(slave)

    def send_board(self, first, second):
        os.write(self.meter, ("%.1f\t%.1f\r\n" % (first, second)).encode())

    def wait_for_server_boards(self, count, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if int(self.server.query("SELECT count(*) FROM boards")[0][0]) >= count:
                return
            time.sleep(0.2)
        raise AssertionError("the plant database never held %d boards; log ends:\n%s" % (count, self.box.log()[-3000:]))

    def test_a_board_shows_within_ten_seconds_and_silence_turns_the_device_red(self):
        write_config(self.box.cfg_file, dict(
            get_version_number="FALSE", get_motd="FALSE", opc_console_application="vur-no-such-console",
            output_directory=os.path.join(self.box.records, "%Y"),
            board_history_file=os.path.join(self.box.records, "boards.sqlite"),
            plant_station="line-live", plant_database=self.server.conninfo(),
            a_device=self.tty, a_name="Planer live", a_run_simulation="false", a_interval_ms="20",
            a_last_kiln="4", a_last_run="11", a_last_pkg="2"))
        vur = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"', timeout=60)
        self.send_board(14.0, 14.4)
        self.send_board(15.0, 15.2)
        self.wait_for_server_boards(2)

        port = free_port()
        serve = subprocess.Popen([binary("vur-plant"), "serve", self.server.conninfo(), "--listen", "127.0.0.1:%d" % port,
                                  "--silence-minutes", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (serve.kill(), serve.wait()))
        artifacts = os.environ.get("VUR_ARTIFACT_DIR") or os.path.join(os.path.dirname(binary("vur")), "..", "artifacts")
        page = subprocess.Popen(["node", os.path.join(BROWSER_DIR, "live_page.mjs"), "http://127.0.0.1:%d" % port, artifacts],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=BROWSER_DIR)
        self.addCleanup(lambda: (page.kill(), page.wait()))

        def event():
            line = page.stdout.readline()
            if not line:
                raise AssertionError("the browser script ended early (status %s)" % page.wait())
            return json.loads(line)

        shown = event()
        self.assertEqual(shown, {"event": "shown", "boards": "2"})
        sent = time.time()
        self.send_board(16.0, 16.6)
        page.stdin.write("sent\n")
        page.stdin.close()
        changed = event()
        waited = time.time() - sent
        print("the board showed on the page %.1f s after it was sent" % waited, file=sys.stderr)
        self.assertEqual(changed["boards"], "3")
        self.assertLess(waited, 10.0, "the board took %.1f s to show" % waited)
        self.assertEqual(changed["loads"], 1, "the page was reloaded")

        # No board for more than the silence limit: the row is red and says why.
        red = event()
        self.assertIn("silent for", red["state"], red)
        self.assertEqual(red["loads"], 1)
        self.assertEqual(red["errors"], [])
        self.assertEqual(page.wait(timeout=30), 0)
        self.assertEqual(self.box.stop(vur), 0)


if __name__ == "__main__":
    unittest.main()
