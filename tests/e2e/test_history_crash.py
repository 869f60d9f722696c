"""The monitor killed outright at random moments while boards flow into its board history: the database is
whole after every kill, and every board that a round's package file gained is in it, round by round (a
surplus of earlier rounds must not hide a loss in a later one).

VUR_HISTORY_KILLS sets the number of kills (20 by default; the reliability figure is taken with 100)."""

import os
import random
import re
import signal
import sqlite3
import time
import unittest

from harness import Sandbox, write_config

ROUNDS = int(os.environ.get("VUR_HISTORY_KILLS", "20"))
RATE = 400  # boards per second: a package file write every quarter of a second


def package_count(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return int(f.readline().split(b",")[0])


def newest_id(database):
    if not os.path.exists(database):
        return 0
    db = sqlite3.connect(database)
    try:
        return db.execute("SELECT coalesce(max(id), 0) FROM boards").fetchone()[0]
    finally:
        db.close()


class HistoryCrashTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox("history-crash")
        self.package = os.path.join(self.box.records, str(time.localtime().tm_year), "3_007009.mc")
        self.database = os.path.join(self.box.root, "history", "boards.sqlite")

    def tearDown(self):
        self.box.close()

    def test_killed_while_boards_flow(self):
        rng = random.Random(os.environ.get("VUR_TEST_SEED", time.time()))
        ahead = []
        for round_number in range(ROUNDS):
            # Ids are never given twice, so the rows of this round are the ones after the newest before it.
            id_before = newest_id(self.database)
            in_file_before = package_count(self.package)
            meter, pty_path = self.box.start_meter("--rate", str(RATE), "--wait-open")
            write_config(self.box.cfg_file, dict(
                get_version_number="FALSE", get_motd="FALSE", VODAze="40 40 900 600",
                opc_console_application="vur-no-such-console",
                output_directory=self.box.records + "/%Y/", board_history_file=self.database,
                a_device=pty_path, a_run_simulation="false", a_interval_ms="20", a_read_len="4096",
                a_chart_redraw_ms="1000", a_last_kiln="3", a_last_run="7", a_last_pkg="9"))
            for log in self.box.log_files():
                if os.path.exists(log):
                    os.remove(log)

            vur = self.box.start_vur()
            # Kill only once this round has written the package file: the boards are flowing.
            self.box.wait_for_log(r"prefix=a: writing \d+ boards to .*3_007009\.mc")
            time.sleep(rng.uniform(0.05, 1.5))
            vur.send_signal(signal.SIGKILL)
            vur.wait(timeout=10)
            self.box.stop(meter)

            db = sqlite3.connect(self.database)
            try:
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)], "round %d" % round_number)
                stored = db.execute("SELECT count(*) FROM boards WHERE id > ? AND kiln = 3 AND run = 7 AND package = 9",
                                    (id_before,)).fetchone()[0]
                total = db.execute("SELECT count(*) FROM boards WHERE kiln = 3 AND run = 7 AND package = 9").fetchone()[0]
            finally:
                db.close()
            # Each start imports the package file and goes on counting: what the file gained this round was
            # counted this round, and each of those boards was committed before the file reached the disk.
            in_file = package_count(self.package)
            gained = in_file - in_file_before
            self.assertGreaterEqual(stored, gained, "round %d: the package file gained %d boards, the database %d"
                                    % (round_number, gained, stored))
            self.assertGreaterEqual(total, in_file, "round %d" % round_number)
            ahead.append(stored - gained)

        print("\n%d kills: database whole every time; %d boards in the package file; every round's boards of the file "
              "in the database (database ahead of the file by %d to %d boards in a round)"
              % (ROUNDS, in_file, min(ahead), max(ahead)))


if __name__ == "__main__":
    unittest.main()
