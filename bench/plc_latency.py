#!/usr/bin/env python3
"""The whole path of a board to the line's PLC in the real monitor: from its line arriving at the port to its
result registers written on a loopback Modbus server (tests/support/modbus_plc.py), with every meter at its
full line rate, beside the same path with the PLC switched off.

The script plays the meters itself, one pseudo-terminal each, so that it knows when each line went in
(CLOCK_MONOTONIC, the clock the server stamps its writes with, and the wall clock, which the board history
stamps each counted board with). Two runs of the monitor, one after the other in this one call, alike but for
`<prefix>_plc`:

  PLC on:  line -> registers written (the server's record; board n is the write with counter n), and
           line -> board counted (the board history's time_ms, a millisecond's resolution);
  PLC off: line -> board counted.

The figures are the 50th and 99th percentiles over every board of every meter. With a PLC the reading
thread takes each line as it arrives; without one it takes them once a reading pass (`_interval_ms`), so the
PLC-off figure shows the pass, and the PLC-on one what the link and the port add to the line. (Line ->
counted can come out a little below zero: the history stamps a board to the millisecond, truncated.)

    needs a display: DISPLAY=:N python3 bench/plc_latency.py [--seconds 30] [--devices 8]
    wrap it in flock /tmp/vur-e2e.lock (the monitor is one instance per machine).
    VUR_BIN_DIR (default build/bin) names the folder of vur.
"""

import argparse
import os
import pty
import sqlite3
import string
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Sandbox, write_config  # noqa: E402

MODBUS_PLC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "modbus_plc.py")
LINE = b"14.8\t14.2\r\n"  # 11 bytes: 9600 baud carries about 87 of them a second


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def start_plc(box):
    record = os.path.join(box.root, "plc-writes.txt")
    proc = subprocess.Popen(["/usr/bin/python3", MODBUS_PLC, "--record", record], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    box.processes.append(proc)
    line = proc.stdout.readline().strip()
    if not line.startswith("ready "):
        raise SystemExit("the Modbus server said %r" % line)
    return int(line.split()[1]), record


def one_run(args, with_plc):
    prefixes = list(string.ascii_lowercase[:args.devices])
    box = Sandbox("plc-latency")
    masters = {}
    try:
        port, record = start_plc(box) if with_plc else (None, None)
        cfg = dict(get_version_number="FALSE", get_motd="FALSE", warn_if_package_contains_too_many_boards="FALSE",
                   opc_console_application="vur-no-such-console", output_directory=os.path.join(box.records, "%Y"))
        for i, p in enumerate(prefixes):
            master, slave = pty.openpty()
            tty.setraw(slave)
            masters[p] = (master, slave)
            cfg.update({p + "_device": os.ttyname(slave), p + "_name": "Meter " + p, p + "_run_simulation": "false",
                        p + "_output_directory": os.path.join(box.records, p, "%Y")})
            if with_plc:
                cfg.update({p + "_plc": "127.0.0.1:%d" % port, p + "_plc_result_register": str(10 * i)})
        write_config(box.cfg_file, cfg)

        vur = box.start_vur()
        box.wait_for_log(r"device=\S+ Baud=", timeout=60, count=len(prefixes))
        time.sleep(1)

        # Every meter at the line's rate, their lines spread over each interval; a late tick sends at once.
        period = 1.0 / args.rate
        count = int(args.seconds * args.rate)
        sent_mono = {p: [] for p in prefixes}
        sent_wall = {p: [] for p in prefixes}
        start = time.monotonic() + 0.1
        for n in range(count):
            for i, p in enumerate(prefixes):
                due = start + n * period + i * period / len(prefixes)
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                sent_mono[p].append(time.monotonic())
                sent_wall[p].append(time.time())
                os.write(masters[p][0], LINE)
        time.sleep(2)
        if box.stop(vur, timeout=60) != 0:
            print("vur did not end with status 0")

        counted = []
        history = os.path.join(box.records, "boards.sqlite")
        db = sqlite3.connect(history)
        for p in prefixes:
            times = [row[0] for row in db.execute("SELECT time_ms FROM boards WHERE prefix = ? ORDER BY id", (p,))]
            counted += [t / 1000.0 - s for t, s in zip(times, sent_wall[p])]
        db.close()

        written = []
        if with_plc:
            register_of = {10 * i: p for i, p in enumerate(prefixes)}
            with open(record) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) == 6 and fields[1] == "16" and int(fields[2]) in register_of:
                        p = register_of[int(fields[2])]
                        n = int(fields[3])
                        if n < len(sent_mono[p]):
                            written.append(float(fields[0]) - sent_mono[p][n])
        return count * len(prefixes), counted, written
    finally:
        for master, slave in masters.values():
            os.close(master)
            os.close(slave)
        box.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--devices", type=int, default=8)
    parser.add_argument("--rate", type=float, default=9600 / 10.0 / len(LINE))
    args = parser.parse_args()

    print("%d meters at %.1f boards/s each for %.0f s" % (args.devices, args.rate, args.seconds), flush=True)
    sent_on, counted_on, written = one_run(args, True)
    sent_off, counted_off, _ = one_run(args, False)
    ms = lambda s: s * 1000.0  # noqa: E731
    print("PLC on:  %d sent, %d counted, %d written; line -> registers p50 %.1f ms p99 %.1f ms; "
          "line -> counted p50 %.1f ms p99 %.1f ms"
          % (sent_on, len(counted_on), len(written), ms(percentile(written, 50)), ms(percentile(written, 99)),
             ms(percentile(counted_on, 50)), ms(percentile(counted_on, 99))))
    print("PLC off: %d sent, %d counted; line -> counted p50 %.1f ms p99 %.1f ms"
          % (sent_off, len(counted_off), ms(percentile(counted_off, 50)), ms(percentile(counted_off, 99))))
    return 0 if len(written) == sent_on else 1


if __name__ == "__main__":
    sys.exit(main())
