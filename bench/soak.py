#!/usr/bin/env python3
"""A soak run of the real monitor: 8 meters at 5 boards a second each (or, with --full, at the full rate of a
9600-baud line, about 87 boards a second each), the OPC console stand-in starting a new package every 30
seconds, for ten minutes (or as long as asked).

At the end it reports, per device, the boards the meter simulator sent and the rate it achieved (from its
first board to the end of its last), the boards the monitor counted (the sum of its package files), whether
every package file parses whole with its count and bins agreeing with its values, and the rows the board
history holds (with its integrity check); the monitor's resident memory at the start, after the first package
change, every ten minutes and at the end; the log's size and every line of trouble it held (the log is read
every few seconds, since at full rate it rotates faster than the run ends). The monitor forwards its boards to
a private PostgreSQL server the run starts (tests/e2e/plant_server.py; --no-plant leaves it out), and the
report adds the rows the plant database holds per device and how far it was behind at each sample.

    needs a display: DISPLAY=:N python3 bench/soak.py [--minutes 10] [--devices 8] [--rate 5 | --full] [--no-plant]
    VUR_BIN_DIR (default build/bin) names the folder of vur, vur-meter-sim, vur-plant and the console stand-in.

Not part of CI: it runs for minutes to hours. Exit status 0 when every board sent is in a package file and
in the history (and in the plant database), and every meter kept the rate asked (a paced meter within 5 per cent of it).
"""

import argparse
import os
import re
import sqlite3
import string
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Sandbox, binary, write_config  # noqa: E402
from plant_server import PlantServer  # noqa: E402

LINE_RATE = 9600 / 10 / 11


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def package_files(folder):
    """Every package file under folder (not the run summaries, which end in 000.mc)."""
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if re.fullmatch(r"\d+_\d{3,}\d{3,}\.mc", name) and not name.endswith("000.mc"):
                yield os.path.join(root, name)


# Lines that tell of trouble: what a soak must not produce.
TROUBLE = re.compile(r"^.*\b(?:error|failed|cannot|warning|purging|set aside|lacks|not ended|overflow)\b.*$", re.I | re.M)


class LogWatch:
    """Reads the log's files every few seconds: keeps every line of trouble, the bytes written and the times
    vur.log was set aside."""

    def __init__(self, box):
        self.box = box
        self.trouble = []
        self.rotations = 0
        self.written = 0
        self.offsets = {}   # inode -> bytes read

    def poll(self):
        # A file not seen before is read from its start: the run's sandbox holds no log of another run.
        for path in self.box.log_files():
            try:
                inode = os.stat(path).st_ino
            except FileNotFoundError:
                continue
            self.offsets[inode] = self._read(path, self.offsets.get(inode, 0))
        self.rotations = max(0, len(self.offsets) - 1)

    def _read(self, path, offset):
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return offset
        # Only whole lines; the rest next time.
        end = data.rfind(b"\n") + 1
        text = data[:end].decode("utf-8", errors="replace")
        self.written += end
        self.trouble += [m.group(0) for m in TROUBLE.finditer(text)]
        return offset + end


def history_rows(path):
    """(rows per device, integrity check's answer) of the board history."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        rows = dict(db.execute("SELECT prefix, count(*) FROM boards GROUP BY prefix").fetchall())
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        return rows, integrity
    finally:
        db.close()


def plant_rows(server):
    """Rows per device prefix in the plant database."""
    rows = server.query("SELECT d.prefix, count(*) FROM boards b JOIN devices d ON d.id = b.device_id GROUP BY d.prefix")
    return {prefix: int(n) for prefix, n in rows}


def check_package(path):
    """The board count of a package file, or an error text when it does not parse whole."""
    with open(path, "rb") as f:
        text = f.read().decode(errors="replace")
    lines = text.split("\r\n")
    if len(lines) != 3 or lines[2] != "":
        return "%s: %d lines" % (path, len(lines))
    head = lines[0].split(",")
    values = [float(v) for v in lines[1].split(",")[:-1]]
    if int(head[0]) != len(values):
        return "%s: count %s, %d values" % (path, head[0], len(values))
    bins = [0] * 17
    for v in values:
        bins[0 if v < 9 else 16 if v >= 24 else int(v) - 8] += 1
    if [int(b) for b in head[1:18]] != bins:
        return "%s: bins disagree with the values" % path
    return len(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--devices", type=int, default=8)
    pace = parser.add_mutually_exclusive_group()
    pace.add_argument("--rate", type=float, default=5.0, help="boards a second per meter (300 a minute: 5)")
    pace.add_argument("--full", action="store_true",
                      help="each meter at its line's full rate (9600 baud, 10 bits a byte: about 87 boards a second)")
    parser.add_argument("--package-seconds", type=int, default=30)
    parser.add_argument("--no-plant", action="store_true", help="no plant database: the history only")
    args = parser.parse_args()

    seconds = args.minutes * 60
    prefixes = list(string.ascii_lowercase[:args.devices])
    # The simulator's table lines are 11 bytes: a 9600-baud line carries 9600 / 10 / 11 of them a second.
    rate = LINE_RATE if args.full else args.rate
    pace = ["--full"] if args.full else ["--rate", str(args.rate)]
    count = int(seconds * rate)
    box = Sandbox("soak")
    server = None
    try:
        history = os.path.join(box.records, "boards.sqlite")
        if not args.no_plant:
            server = PlantServer(box.root)
            server.start()
            server.create_plant_database()
        meters = {}
        for p in prefixes:
            proc = subprocess.Popen([binary("vur-meter-sim"), "--pty"] + pace + ["--count", str(count), "--wait-open"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            box.processes.append(proc)
            line = proc.stdout.readline().strip()
            if not line.startswith("PTY "):
                raise SystemExit("meter simulator said %r" % line)
            meters[p] = (proc, line[4:])

        cfg = dict(get_version_number="FALSE", get_motd="FALSE", warn_if_package_contains_too_many_boards="FALSE",
                   output_directory=os.path.join(box.records, "%Y"),
                   board_history_file=history,
                   opc_url="sim:?pkg_seconds=%d&pkgs_per_run=10&kiln=1&run=1&pkg=1" % args.package_seconds)
        if server:
            cfg.update(plant_station="soak", plant_database=server.conninfo())
        for p in prefixes:
            cfg.update({p + "_device": meters[p][1], p + "_name": "Meter " + p, p + "_run_simulation": "false",
                        p + "_output_directory": os.path.join(box.records, p, "%Y")})
        write_config(box.cfg_file, cfg)

        vur = box.start_vur()
        box.wait_for_log(r"device=\S+ Baud=", timeout=60, count=len(prefixes))
        started = time.time()
        watch = LogWatch(box)
        memory = [("start", resident_kib(vur.pid))]
        print("%d devices, %d boards each at %s, a package every %d s, %.1f minutes"
              % (len(prefixes), count, "the line's full rate (%.1f boards/s)" % rate if args.full
                 else "%.1f boards/s" % rate, args.package_seconds, args.minutes), flush=True)
        # Samples: after the first package change, every ten minutes, the middle; the end after the last board.
        samples = sorted({args.package_seconds + 5.0, seconds / 2} | {600.0 * k for k in range(1, int(seconds // 600) + 1)})
        samples = [t for t in samples if t < seconds]
        for t in samples + [seconds + 5]:
            while time.time() < started + t:
                watch.poll()
                time.sleep(min(0.5, max(0.0, started + t - time.time())))
            when = "end" if t > seconds else "middle" if t == seconds / 2 else "%.0f s" % t
            memory.append((when, resident_kib(vur.pid)))
            behind = ""
            if server:
                # The server first: the history counted after it holds at least what the server had then.
                central_now = sum(plant_rows(server).values())
                local, _ = history_rows(history)
                behind = ", the plant database at most %d boards behind the history" % (
                    sum(local.values()) - central_now)
            print("  %s: %.1f MiB resident%s" % (when, memory[-1][1] / 1024.0, behind), flush=True)

        if server:
            # The meters are done: the forwarder has until the history is on the server, or a minute.
            deadline = time.time() + 60
            while time.time() < deadline and plant_rows(server) != history_rows(history)[0]:
                watch.poll()
                time.sleep(1)

        if box.stop(vur, timeout=60) != 0:
            print("vur did not end with status 0")
        watch.poll()
        rows, integrity = history_rows(history)
        central = plant_rows(server) if server else None
        failures = 0 if integrity == "ok" else 1
        for p, (proc, _) in meters.items():
            _, err = proc.communicate(timeout=60)
            m = re.search(r"sent (\d+) boards(?: in ([\d.]+) s \(([\d.]+) boards a second\))?", err)
            sent = int(m.group(1)) if m else None
            achieved = float(m.group(3)) if m and m.group(3) else None
            # A paced meter must keep its rate; at full rate the line sets it, and the figure says what it was.
            slow = achieved is None or (not args.full and achieved < 0.95 * rate)
            counted, packages, broken = 0, 0, []
            for path in package_files(os.path.join(box.records, p)):
                result = check_package(path)
                if isinstance(result, int):
                    counted += result
                    packages += 1
                else:
                    broken.append(result)
            held = rows.get(p, 0)
            forwarded = central.get(p, 0) if server else sent
            ok = sent is not None and counted == sent and held == sent and forwarded == sent and not broken
            failures += 0 if ok and not slow else 1
            print("device %s: sent %s at %s boards/s, counted %d in %d package files, %d in the history%s%s%s%s"
                  % (p, sent, "%.2f" % achieved if achieved is not None else "?", counted, packages, held,
                     ", %d in the plant database" % forwarded if server else "",
                     "" if ok else "  <-- MISMATCH", "  <-- RATE (asked %.2f)" % rate if slow else "",
                     "".join("\n  " + b for b in broken)))
        print("history: %d rows in all, integrity %s, %.1f MiB" % (sum(rows.values()), integrity,
                                                                    os.path.getsize(history) / 1048576.0))
        if server:
            print("plant database: %d rows in all" % sum(central.values()))
        print("resident memory: " + ", ".join("%s %.1f MiB" % (when, kib / 1024.0) for when, kib in memory))
        kept = [f for f in box.log_files() if os.path.exists(f)]
        print("log: %.1f MiB written, vur.log set aside %d times, %.1f MiB in its %d files at the end"
              % (watch.written / 1048576.0, watch.rotations, sum(os.path.getsize(f) for f in kept) / 1048576.0, len(kept)))
        # By kind (the line without its time, device and figures), each kind's count and first line.
        kinds = {}
        for line in watch.trouble:
            kind = re.sub(r"\d+", "N", line.split(" ", 3)[-1] if line[:3].isalpha() else line)
            kind = re.sub(r"^\S+: ", "", kind)
            kinds.setdefault(kind, []).append(line)
        print("log: %d lines of trouble%s" % (len(watch.trouble), "".join(
            "\n  %d x %s\n     first: %s\n     last:  %s" % (len(lines), kind[:200], lines[0][:300], lines[-1][:300])
            for kind, lines in sorted(kinds.items(), key=lambda k: -len(k[1])))))
        return 0 if failures == 0 else 1
    finally:
        if server:
            server.close()
        box.close()


if __name__ == "__main__":
    sys.exit(main())
