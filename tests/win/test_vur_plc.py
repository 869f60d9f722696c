#!/usr/bin/env python3
"""vur.exe under Wine writes the boards a meter sends on a COM port to the line's PLC (Debian's pymodbus on
Linux loopback, which Wine's sockets reach directly): first with the PLC away, then with it there.

    tests/win/test_vur_plc.py BUILD_DIR [ARTIFACT_DIR]

While nothing listens at the PLC's address, a board is counted: the monitor must say in its log, with the
system's reason ("Connection refused"), that the PLC does not take it, and show it on the chart (a picture
of the window goes to ARTIFACT_DIR); the board waited longer than its maximum age and is never sent. Then
the server starts on that port and the meter sends a wet board and a normal one: they reach the three
holding registers (counter, value * 10, flags) in order, the link says it works again, and the monitor
closes in order. The meter is vur-meter-sim.exe on the second of two COM ports joined back to back
($VUR_TEST_COM_PAIR, set up by tests/win/run-suite.sh).
"""

import os
import re
import shutil
import socket
import sys
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import write_config  # noqa: E402
from test_plc import ModbusPlc  # noqa: E402
from winharness import (ORDERLY_CLOSE, WINDOW_TITLE, close_window, end_case, lines_in_order, play, read,  # noqa: E402
                        run_test, screenshot, start_case, start_vur, wait_for, window_ids, windows_path)

RESULT_REGISTER = 100
KILN, RUN, PKG = 4, 7, 2   # what the OPC console stand-in relays
# (meter line, registers the PLC gets): the second column is the board's value; wet above 16 %, dry below 11 %.
AWAY_BOARD = "17.0\t17.5\n"
BOARDS = [("16.0\t16.8\n", [1, 168, 1]), ("12.1\t12.0\n", [2, 120, 0])]


def free_port():
    """A loopback port nothing listens on now (the kernel's pick, let go at once)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    case = start_case("plc")
    build, artifacts, exe, log_file = case.build, case.artifacts, case.exe, case.log_file
    sandbox, config_dir = case.sandbox, case.config_dir
    reader_port, meter_port = os.environ.get("VUR_TEST_COM_PAIR", "COM8 COM9").split()

    relay = os.path.join(sandbox, "relay.txt")
    with open(relay, "w") as f:
        f.write("N75:3=%d\nN75:4=%d\nN75:5=%d\n" % (KILN, RUN, PKG))
    port = free_port()
    address = "127.0.0.1:%d" % port
    write_config(os.path.join(config_dir, "DuvidudUvereverOzure.cfg"), dict(
        get_version_number="FALSE", get_motd="FALSE", VODAze="40 40 900 600",
        opc_console_application="vur-opc-sim.exe", opc_url="file:///" + windows_path(relay).replace("\\", "/"),
        output_directory=windows_path(os.path.join(sandbox, "records")) + "\\%Y\\",
        wet_limit_pct="16", dry_limit_pct="11",
        a_device=reader_port, a_name="Planer", a_run_simulation="false", a_interval_ms="50",
        a_read_len="110", a_chart_redraw_ms="200", a_last_kiln="1", a_last_run="2", a_last_pkg="3",
        a_plc=address, a_plc_result_register=str(RESULT_REGISTER)))
    env = dict(os.environ, VUR_CONFIG_DIR=windows_path(config_dir), VUR_WEB_BASE_URL="http://127.0.0.1:9")

    refused = "the PLC at %s does not take board results: Connection refused" % address
    back = "the PLC at %s takes board results again; 1 were not marked" % address
    said = []
    plc = None
    writes = []
    proc = start_vur(exe, env, os.path.join(artifacts, "win-vur-plc-stdout.txt"))
    try:
        window = wait_for("window \"%s\"" % WINDOW_TITLE, window_ids, 180, proc)[0]
        wait_for("the port opened in the log", lambda: re.search(r"device=%s Baud=" % reader_port, read(log_file)),
                 60, proc)
        wait_for("the relay's numbers in force", lambda: re.search(
            r"prefix=a: -> updated k=%d r=%d p=%d" % (KILN, RUN, PKG), read(log_file)), 60, proc)

        # The PLC away: the board counted is refused at once, reported once, and never sent late.
        said.append(play(build, meter_port, sandbox, "away.txt", [AWAY_BOARD]))
        wait_for("\"%s\" in the log" % refused, lambda: refused in read(log_file), 30, proc)
        time.sleep(1.5)   # a few chart refreshes: the chart's red line says the PLC has not taken the board
        screenshot(os.path.join(artifacts, "win-vur-plc-away.png"))

        # The PLC there: the link connects again on its next result.
        plc = ModbusPlc(types.SimpleNamespace(root=sandbox), "--port", str(port))
        said.append(play(build, meter_port, sandbox, "boards.txt", [line for line, _ in BOARDS]))
        wait_for("%d register writes at the PLC" % len(BOARDS), lambda: len(plc.register_writes()) >= len(BOARDS),
                 60, proc)
        wait_for("\"%s\" in the log" % back, lambda: back in read(log_file), 30, proc)
        close_window(window)
        code = proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if plc is not None:
            writes = plc.register_writes()
            plc.close()
        if os.path.exists(log_file):
            shutil.copy(log_file, os.path.join(artifacts, "win-vur-plc.log"))

    log = read(log_file)
    failures = []
    if code != 0:
        failures.append("exit code %s, not 0" % code)
    for text, count in zip(said, (1, len(BOARDS))):
        if "sent %d boards" % count not in text:
            failures.append("the meter simulator said: %s" % text.strip())
    expected = [(RESULT_REGISTER, registers) for _, registers in BOARDS]
    if writes != expected:
        failures.append("the PLC got %r, not %r" % (writes, expected))
    if "An error occurred." in log:
        failures.append("an error was reported; see win-vur-plc.log")
    if log.count(refused) != 1:
        failures.append("\"%s\" is in the log %d times, not once" % (refused, log.count(refused)))
    # Every reason the link gives comes from the system's socket errors, never from an empty table.
    for line in log.splitlines():
        if "does not take board results" in line and not line.endswith(": Connection refused"):
            failures.append("the log says: %s" % line)
    missing = lines_in_order(log, [refused, back] + ORDERLY_CLOSE)
    if missing:
        failures.append("the log lacks \"%s\" in its place" % missing)
    return end_case(sandbox, failures, "vur.exe writing boards to the PLC at %s" % address,
                    "vur.exe reported the PLC at %s refusing, then wrote %d boards to its registers once it was "
                    "there" % (address, len(BOARDS)))


if __name__ == "__main__":
    run_test(main, "vur.exe writing boards to the PLC")
