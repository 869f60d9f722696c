#!/usr/bin/env python3
"""How fast `vur-plant forward` empties a board history into a private PostgreSQL 15 server, and what a board
costs there.

Makes a cluster in a temporary folder (as the `postgres` user when run as root), listening on 127.0.0.1 only,
writes a board history file of N boards (8 devices, a board a second each, the last N seconds), and reports:
boards a second for the first forward (every board new), seconds for a second forward (nothing new: the
cursor is taken from the file), and the bytes per board of the boards table with its indexes. Stops the
server at the end, whatever happened.

    python3 bench/plant_forward.py [--boards 200000]
    VUR_BIN_DIR (default build/bin) names the folder of vur-plant.
"""

import argparse
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

PG_BIN = "/usr/lib/postgresql/15/bin"
APPLICATION_ID = 0x56555242


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    here = os.path.dirname(os.path.abspath(__file__))
    plant = os.path.join(os.environ.get("VUR_BIN_DIR", os.path.join(here, "..", "build", "bin")), "vur-plant")
    root = tempfile.mkdtemp(prefix="vur-bench-plant-")
    data = os.path.join(root, "data")
    as_user = []
    if os.geteuid() == 0:
        os.chmod(root, 0o755)
        as_user = ["runuser", "-u", "postgres", "--"]
    os.makedirs(data)
    password = "bench-pw"
    with open(os.path.join(root, "pw"), "w") as f:
        f.write(password)
    if as_user:
        shutil.chown(data, "postgres")
        shutil.chown(os.path.join(root, "pw"), "postgres")
    port = free_port()
    started = False
    try:
        subprocess.run(as_user + [PG_BIN + "/initdb", "-D", data, "-U", "bench", "--auth=scram-sha-256",
                                  "--pwfile=" + os.path.join(root, "pw"), "-E", "UTF8", "--no-sync"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(data, "postgresql.auto.conf"), "a") as f:
            f.write("listen_addresses = '127.0.0.1'\nport = %d\nunix_socket_directories = ''\n" % port)
        subprocess.run(as_user + [PG_BIN + "/pg_ctl", "-D", data, "-l", os.path.join(data, "log"), "-w", "start"],
                       check=True, stdout=subprocess.DEVNULL)
        started = True
        conninfo = "host=127.0.0.1 port=%d user=bench dbname=postgres password=%s" % (port, password)
        subprocess.run([plant, "init-db", conninfo], check=True, stdout=subprocess.DEVNULL)
        path = os.path.join(root, "boards.sqlite")
        history_file(path, args.boards)

        t0 = time.monotonic()
        first = subprocess.run([plant, "forward", path, conninfo], check=True, capture_output=True, text=True)
        t1 = time.monotonic()
        again = subprocess.run([plant, "forward", path, conninfo], check=True, capture_output=True, text=True)
        t2 = time.monotonic()
        size = subprocess.run(["psql", "-At", "-h", "127.0.0.1", "-p", str(port), "-U", "bench", "-d", "postgres", "-c",
                                         "SELECT sum(pg_total_relation_size(inhrelid)) FROM pg_inherits"
                                         " WHERE inhparent = 'boards'::regclass"],
                              check=True, capture_output=True, text=True, env=dict(os.environ, PGPASSWORD=password))
        print("first forward:  %s" % first.stdout.strip())
        print("                %.2f s, %.0f boards a second" % (t1 - t0, args.boards / (t1 - t0)))
        print("second forward: %s" % again.stdout.strip())
        print("                %.2f s" % (t2 - t1))
        print("server storage: %.0f bytes a board (boards partitions with their indexes)"
              % (int(size.stdout.strip()) / args.boards))
    finally:
        if started:
            subprocess.run(as_user + [PG_BIN + "/pg_ctl", "-D", data, "-m", "fast", "-w", "stop"], stdout=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
