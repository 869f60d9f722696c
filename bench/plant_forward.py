#!/usr/bin/env python3
"""How fast `vur-plant forward` empties a board history into a private PostgreSQL 15 server, and what a board
costs there.

Makes a private cluster in a temporary folder (bench/private_pg.py), writes a board history file of N boards
(8 devices, a board a second each, the last N seconds), and reports: boards a second for the first forward
(every board new), seconds for a second forward (nothing new: the cursor is taken from the file), and the bytes
per board of the boards table with its indexes. Stops the server at the end, whatever happened.

    python3 bench/plant_forward.py [--boards 200000]
    VUR_BIN_DIR (default build/bin) names the folder of vur-plant.
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

import private_pg

APPLICATION_ID = 0x56555242


def history_file(path, boards):
    """A version-3 board history as the monitor writes it, holding only what forwarding reads."""
    db = sqlite3.connect(path)
    db.executescript("""
        CREATE TABLE identity (uuid TEXT NOT NULL, station TEXT NOT NULL, created_ms INTEGER NOT NULL);
        CREATE TABLE charges (id INTEGER PRIMARY KEY AUTOINCREMENT, kiln INTEGER NOT NULL, run INTEGER NOT NULL,
            first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL, boards INTEGER NOT NULL, sum REAL NOT NULL,
            sum_squares REAL NOT NULL);
        CREATE TABLE boards (id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL, prefix TEXT NOT NULL,
            device TEXT NOT NULL, reading1 REAL NOT NULL, reading2 REAL NOT NULL, value REAL NOT NULL,
            kiln INTEGER NOT NULL, run INTEGER NOT NULL, package INTEGER NOT NULL, charge INTEGER NOT NULL);
        CREATE TABLE forwarding (target TEXT PRIMARY KEY, cursor INTEGER NOT NULL, set_aside INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
        CREATE TABLE forwarding_set_aside (target TEXT NOT NULL, board INTEGER NOT NULL, at_ms INTEGER NOT NULL,
            reason TEXT NOT NULL, PRIMARY KEY (target, board)) WITHOUT ROWID;
    """)
    db.execute("PRAGMA application_id=%d" % APPLICATION_ID)
    db.execute("PRAGMA user_version=3")
    now = int(time.time() * 1000)
    db.execute("INSERT INTO identity VALUES (?, 'bench-station', ?)", (str(uuid.uuid4()), now))
    first = now - boards // 8 * 1000
    db.executemany("INSERT INTO boards (time_ms, prefix, device, reading1, reading2, value, kiln, run, package, charge)"
                   " VALUES (?, ?, ?, ?, ?, ?, 3, 118, ?, 1)",
                   ((first + i // 8 * 1000 + i % 8, "planer%d" % (i % 8), "Planer #%d" % (i % 8), 11.0 + i % 7,
                     12.0 + i % 5, 11.5 + i % 6 * 0.25, 1 + i // 400) for i in range(boards)))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boards", type=int, default=200000)
    args = parser.parse_args()
    plant = private_pg.plant_program()
    root = tempfile.mkdtemp(prefix="vur-bench-plant-")
    cluster = private_pg.Cluster(os.path.join(root, "pg"))
    try:
        cluster.create()
        cluster.start()
        conninfo = cluster.conninfo()
        subprocess.run([plant, "init-db", conninfo], check=True, stdout=subprocess.DEVNULL)
        path = os.path.join(root, "boards.sqlite")
        history_file(path, args.boards)

        t0 = time.monotonic()
        first = subprocess.run([plant, "forward", path, conninfo], check=True, capture_output=True, text=True)
        t1 = time.monotonic()
        again = subprocess.run([plant, "forward", path, conninfo], check=True, capture_output=True, text=True)
        t2 = time.monotonic()
        size = cluster.query("SELECT sum(pg_total_relation_size(inhrelid)) FROM pg_inherits"
                             " WHERE inhparent = 'boards'::regclass")[0][0]
        sums = cluster.query("SELECT pg_total_relation_size('board_days')")[0][0]
        print("first forward:  %s" % first.stdout.strip())
        print("                %.2f s, %.0f boards a second" % (t1 - t0, args.boards / (t1 - t0)))
        print("second forward: %s" % again.stdout.strip())
        print("                %.2f s" % (t2 - t1))
        print("server storage: %.0f bytes a board (boards partitions with their indexes), %.1f more for the day sums"
              % (int(size) / args.boards, int(sums) / args.boards))
    finally:
        cluster.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
