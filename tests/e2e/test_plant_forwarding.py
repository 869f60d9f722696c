"""The monitor forwarding its board history to a PostgreSQL server the test starts, through what goes wrong
on a plant network: the server away when the monitor starts, stopped hard in the middle, the monitor killed
while it forwards, a wrong password. Every case ends with the server's rows equal to the local rows, none
twice, and no password in the log (the devices' prefixes `p` and `pl` log the global keys that begin with
them, plant_database among them)."""

import os
import signal
import sqlite3
import time
import unittest

from harness import Sandbox, write_config
from plant_server import PASSWORD, PlantServer

RATE = 20  # boards per second from each meter
# What of the passwords would show if one leaked, as written or as libpq decodes it.
SECRET_PARTS = ("S3cr", "Wr0ngW0rd")


class PlantForwardingTest(unittest.TestCase):
    # --- the monitor and its meters ---------------------------------------------------------------------

    def start_monitor(self, prefixes=("a",), password=PASSWORD):
        """New meters on the devices, the configuration, and the monitor, up to its main window."""
        self.stop_meters()
        cfg = dict(get_version_number="FALSE", get_motd="FALSE", VODAze="40 40 900 600",
                   opc_console_application="vur-no-such-console", output_directory=self.box.records + "/%Y/",
                   board_history_file=self.database, plant_station="line-3",
                   plant_database=self.server.conninfo(password=password))
        for prefix in prefixes:
            meter, pty_path = self.box.start_meter("--rate", str(RATE), "--wait-open")
            self.meters.append(meter)
            cfg.update({prefix + "_device": pty_path, prefix + "_run_simulation": "false", prefix + "_interval_ms": "20",
                        prefix + "_read_len": "4096", prefix + "_chart_redraw_ms": "1000", prefix + "_last_kiln": "3",
                        prefix + "_last_run": "7", prefix + "_last_pkg": "9"})
        write_config(self.box.cfg_file, cfg)
        self.vur = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"')

    def stop_meters(self):
        for meter in self.meters:
            self.box.stop(meter)
        self.meters = []

    def close_monitor(self):
        self.assertEqual(self.box.stop(self.vur), 0)

    # --- the two sides --------------------------------------------------------------------------------

    def local_rows(self):
        if not os.path.exists(self.database):
            return []
        db = sqlite3.connect(self.database)
        try:
            return [(i, t, p, float(v)) for i, t, p, v in
                    db.execute("SELECT id, time_ms, prefix, value FROM boards ORDER BY id").fetchall()]
        finally:
            db.close()

    def server_rows(self):
        rows = self.server.query("SELECT b.local_id, (extract (epoch FROM b.board_time) * 1000)::bigint, d.prefix, b.value"
                                 " FROM boards b JOIN devices d ON d.id = b.device_id ORDER BY b.local_id")
        return [(int(i), int(t), p, float(v)) for i, t, p, v in rows]

    def wait_until(self, condition, what, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.25)
        self.fail("%s did not come within %d s; log ends:\n%s" % (what, timeout, self.box.log()[-3000:]))

    def wait_for_quiet_history(self):
        """Until the history has gained no board for two seconds."""
        last, since = None, time.time()
        deadline = time.time() + 30
        while time.time() < deadline and time.time() - since < 2:
            count = len(self.local_rows())
            if count != last:
                last, since = count, time.time()
            time.sleep(0.2)

    def wait_for_server_boards(self, at_least=20):
        self.wait_until(lambda: len(self.server_rows()) >= at_least, "%d boards on the server" % at_least)

    # --- the cases ----------------------------------------------------------------------------------

    def server_down_at_start(self):
        self.server.stop()
        self.start_monitor()
        self.box.wait_for_log(r"the plant database takes no boards: cannot connect")
        # Boards gather while the monitor backs off; the server comes while the waits are still short.
        time.sleep(5)
        self.assertEqual(self.server.running, False)
        self.server.start()
        self.box.wait_for_log(r"the plant database takes boards again: [1-9]\d* waiting boards went through", timeout=90)

    def server_stopped_hard(self):
        self.start_monitor()
        self.wait_for_server_boards()
        self.server.stop("immediate")
        self.box.wait_for_log(r"the plant database takes no boards")
        time.sleep(3)
        self.server.start()
        self.box.wait_for_log(r"the plant database takes boards again: [1-9]\d* waiting boards went through", timeout=90)

    def monitor_killed(self):
        self.start_monitor()
        self.wait_for_server_boards()
        time.sleep(0.7)
        self.vur.send_signal(signal.SIGKILL)
        self.vur.wait(timeout=10)
        # The next start takes up from the file's cursor; the server ignores what it had already.
        self.start_monitor()

    def wrong_password(self):
        self.start_monitor(prefixes=("p", "pl"), password="Wr0ngW0rd 'x")
        self.box.wait_for_log(r"the plant database takes no boards: cannot connect.*password authentication failed")
        self.wait_until(lambda: len(self.local_rows()) >= 40, "boards in the local history")
        self.assertEqual(self.server_rows(), [])
        self.assertEqual(self.box.log().count("the plant database takes no boards"), 1, self.box.log()[-3000:])
        # The threads of `p` and `pl` log the global key that begins with their prefix, masked.
        self.assertEqual(self.box.log().count('plant_database="host=127.0.0.1'), 2, self.box.log()[-3000:])
        self.close_monitor()
        self.start_monitor(prefixes=("p", "pl"))

    CASES = (server_down_at_start, server_stopped_hard, monitor_killed, wrong_password)

    def test_every_board_reaches_the_server_once(self):
        for case in self.CASES:
            with self.subTest(case.__name__):
                self.open_case()
                try:
                    case(self)
                    # The meters stop; what they sent reaches the history (boards gather for half a second
                    # before a commit) and then the server.
                    self.stop_meters()
                    self.wait_for_quiet_history()
                    self.wait_until(lambda: self.local_rows() and self.server_rows() == self.local_rows(),
                                    "the server's rows equal to the local rows")
                    self.close_monitor()
                    rows = self.server_rows()
                    self.assertEqual(rows, self.local_rows())
                    self.assertEqual(len(rows), len({row[0] for row in rows}))
                    self.assertGreater(len(rows), 20)
                    log = self.box.log()
                    self.assertIn("password=***", log)
                    for secret in SECRET_PARTS:
                        self.assertNotIn(secret, log)
                finally:
                    self.close_case()

    # Each case on a server, history and folders of its own.
    def open_case(self):
        self.box = Sandbox("plant")
        self.server = PlantServer(self.box.root)
        self.server.start()
        self.server.create_plant_database()
        self.database = os.path.join(self.box.root, "history", "boards.sqlite")
        self.meters = []
        self.vur = None

    def close_case(self):
        self.server.close()
        self.box.close()


if __name__ == "__main__":
    unittest.main()
