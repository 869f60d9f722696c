#!/usr/bin/env python3
"""vur.exe under Wine forwards the boards a meter sends on a COM port to the plant database: Debian's
PostgreSQL 15 on Linux loopback, which takes TLS connections only, reached through the Windows build's own
libpq and OpenSSL with the server's certificate checked (sslmode=verify-full, channel binding required).

    tests/win/test_vur_plant.py BUILD_DIR [ARTIFACT_DIR]

First the monitor trusts the wrong authority: it must say in its log that the plant database takes no
boards (a picture of the window with the charts' red line goes to ARTIFACT_DIR), and keep the boards in its
board history. Then, trusting the right one, it starts again and the meter sends more boards: every board
of the history reaches the server once, the station's connection is a TLS one, the password never shows in
the log, and the monitor closes in order. The schema is made with vur_test_plant_init_db.exe, the schema's
own code in this build (vur-plant is a Linux program, and the Windows part must not need the Linux build).
The meter is vur-meter-sim.exe on the second of two COM ports joined back to back ($VUR_TEST_COM_PAIR, set
up by tests/win/run-suite.sh).
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import write_config  # noqa: E402
from plant_server import PASSWORD, USER, PlantServer, quoted  # noqa: E402
from winharness import (ORDERLY_CLOSE, WINDOW_TITLE, close_window, end_case, lines_in_order, play, read,  # noqa: E402
                        run_test, screenshot, start_case, start_vur, wait_for, window_ids, windows_path)

KILN, RUN, PKG = 4, 7, 2   # what the OPC console stand-in relays
# The meter's lines while the monitor trusts the wrong authority, and after.
KEPT_BOARDS = ["16.0\t16.8\n", "12.1\t12.0\n", "13.3\t13.1\n"]
LATER_BOARDS = ["14.2\t14.0\n", "11.8\t11.9\n"]
# What of the password would show if it leaked, as written or as libpq decodes it.
SECRET_PART = "S3cr"


def conninfo(server, authority):
    """The station's connection string as an administrator writes it on Windows: the host by the name its
    certificate carries, the authority's file by its Windows path (quoted: libpq reads a backslash as an
    escape)."""
    return ("host=localhost port=%d dbname=plant user=%s password=%s sslmode=verify-full channel_binding=require "
            "sslrootcert=%s" % (server.port, USER, quoted(PASSWORD), quoted(windows_path(server.tls_file(authority)))))


def local_rows(path):
    """The board history's rows. While the monitor writes the file, a read may fail or come out of date:
    Wine's file locks are not the ones SQLite takes on Linux; the waits read again."""
    if not os.path.exists(path):
        return []
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return [(i, t, p, float(v)) for i, t, p, v in
                db.execute("SELECT id, time_ms, prefix, value FROM boards ORDER BY id").fetchall()]
    except sqlite3.DatabaseError:
        return []
    finally:
        db.close()


def server_rows(server):
    rows = server.query("SELECT b.local_id, (extract (epoch FROM b.board_time) * 1000)::bigint, d.prefix, b.value"
                        " FROM boards b JOIN devices d ON d.id = b.device_id ORDER BY b.local_id")
    return [(int(i), int(t), p, float(v)) for i, t, p, v in rows]


def station_connections(server):
    """(TLS in use, protocol) of every connection to the plant database but the query's own."""
    rows = server.query("SELECT s.ssl, coalesce(s.version, '') FROM pg_stat_activity a JOIN pg_stat_ssl s USING (pid)"
                        " WHERE a.datname = 'plant' AND a.backend_type = 'client backend'"
                        " AND a.pid <> pg_backend_pid()")
    return [(ssl == "t", version) for ssl, version in rows]


def main():
    case = start_case("plant")
    build, artifacts, exe, log_file = case.build, case.artifacts, case.exe, case.log_file
    sandbox, config_dir = case.sandbox, case.config_dir
    reader_port, meter_port = os.environ.get("VUR_TEST_COM_PAIR", "COM8 COM9").split()
    history = os.path.join(sandbox, "history", "boards.sqlite")

    relay = os.path.join(sandbox, "relay.txt")
    with open(relay, "w") as f:
        f.write("N75:3=%d\nN75:4=%d\nN75:5=%d\n" % (KILN, RUN, PKG))

    def configure(authority):
        write_config(os.path.join(config_dir, "DuvidudUvereverOzure.cfg"), dict(
            get_version_number="FALSE", get_motd="FALSE", VODAze="40 40 900 600",
            opc_console_application="vur-opc-sim.exe", opc_url="file:///" + windows_path(relay).replace("\\", "/"),
            output_directory=windows_path(os.path.join(sandbox, "records")) + "\\%Y\\",
            board_history_file=windows_path(history), plant_station="line-3",
            plant_database=conninfo(server, authority),
            a_device=reader_port, a_name="Planer", a_run_simulation="false", a_interval_ms="50",
            a_read_len="110", a_chart_redraw_ms="200", a_last_kiln="1", a_last_run="2", a_last_pkg="3"))

    env = dict(os.environ, VUR_CONFIG_DIR=windows_path(config_dir), VUR_WEB_BASE_URL="http://127.0.0.1:9")
    refused = "the plant database takes no boards: cannot connect"
    failures = []
    said = []
    logs = []
    connections = []
    server = PlantServer(sandbox, tls=True)
    try:
        server.start()
        server.query("CREATE DATABASE plant", database="postgres")
        init = subprocess.run(["wine", os.path.join(build, "bin", "vur_test_plant_init_db.exe"), conninfo(server, "ca.pem")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=120)
        if init.returncode != 0:
            raise AssertionError("vur_test_plant_init_db.exe failed: %s" % init.stdout.strip())

        for authority, lines in (("other-ca.pem", KEPT_BOARDS), ("ca.pem", LATER_BOARDS)):
            if os.path.exists(log_file):
                os.remove(log_file)
            configure(authority)
            proc = start_vur(exe, env, os.path.join(artifacts, "win-vur-plant-stdout.txt"))
            try:
                window = wait_for("window \"%s\"" % WINDOW_TITLE, window_ids, 180, proc)[0]
                wait_for("the port opened in the log", lambda: re.search(r"device=%s Baud=" % reader_port,
                                                                          read(log_file)), 60, proc)
                wait_for("the relay's numbers in force", lambda: re.search(
                    r"prefix=a: -> updated k=%d r=%d p=%d" % (KILN, RUN, PKG), read(log_file)), 60, proc)
                before = len(local_rows(history))
                said.append(play(build, meter_port, sandbox, "boards.txt", lines))
                wait_for("%d boards in the board history" % (before + len(lines)),
                         lambda: len(local_rows(history)) >= before + len(lines), 30, proc)
                if authority == "other-ca.pem":
                    wait_for("\"%s\" in the log" % refused, lambda: refused in read(log_file), 60, proc)
                    time.sleep(1.5)   # a few chart refreshes: the charts' red line names the certificate's failure
                    screenshot(os.path.join(artifacts, "win-vur-plant-wrong-authority.png"))
                    if server_rows(server):
                        failures.append("boards reached the server through a certificate of the wrong authority")
                else:
                    total = before + len(lines)
                    wait_for("the server's rows equal to the board history's %d" % total,
                             lambda: len(local_rows(history)) == total and server_rows(server) == local_rows(history),
                             60, proc)
                    connections = station_connections(server)
                close_window(window)
                code = proc.wait(timeout=120)
                if code != 0:
                    failures.append("trusting %s: exit code %s, not 0" % (authority, code))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                logs.append(read(log_file))
                with open(os.path.join(artifacts, "win-vur-plant-%s.log" % authority[:-4]), "w") as f:
                    f.write(logs[-1])

        rows = server_rows(server)
        local = local_rows(history)
        # vur-report.exe reads the same charge back from the plant database over the same TLS settings.
        report = subprocess.run(["wine", os.path.join(build, "bin", "vur-report.exe"), conninfo(server, "ca.pem"),
                                 "--kiln", str(KILN), "--utc"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=120)
        with open(os.path.join(artifacts, "win-vur-report-plant.txt"), "w") as f:
            f.write(report.stdout)
    finally:
        try:
            server.close()
        finally:
            if os.path.exists(os.path.join(server.data, "server.log")):
                shutil.copy(os.path.join(server.data, "server.log"), os.path.join(artifacts, "win-vur-plant-server.log"))

    for text, lines in zip(said, (KEPT_BOARDS, LATER_BOARDS)):
        if "sent %d boards" % len(lines) not in text:
            failures.append("the meter simulator said: %s" % text.strip())
    if len(local) != len(KEPT_BOARDS) + len(LATER_BOARDS):
        failures.append("the board history holds %d boards, not %d" % (len(local), len(KEPT_BOARDS) + len(LATER_BOARDS)))
    if rows != local:
        failures.append("the server holds %r, the board history %r" % (rows, local))
    if len({row[0] for row in rows}) != len(rows):
        failures.append("a board is on the server twice: %r" % rows)
    if not connections or not all(ssl and version.startswith("TLS") for ssl, version in connections):
        failures.append("the station's connections were %r, not TLS ones" % connections)
    totals = [line.split() for line in report.stdout.splitlines() if line.split()[2:3] == ["all"]]
    if report.returncode != 0 or len(totals) != 1 or totals[0][:2] != [str(KILN), str(RUN)] or totals[0][5] != str(len(rows)):
        failures.append("vur-report.exe over the plant database said (exit code %d):\n%s" % (report.returncode, report.stdout))
    if SECRET_PART in report.stdout:
        failures.append("vur-report.exe printed the password")
    wrong, right = logs
    if wrong.count(refused) != 1 or "certificate verify failed" not in wrong:
        failures.append("trusting the wrong authority, the log says \"%s\" %d times, not once with the certificate's "
                        "failure" % (refused, wrong.count(refused)))
    if refused in right or "An error occurred." in wrong + right:
        failures.append("trusting the right authority, a failure was logged; see win-vur-plant-ca.log")
    for log in logs:
        if SECRET_PART in log:
            failures.append("the password is in the log")
        if "password=***" not in log:
            failures.append("the log does not show the plant database's setting masked")
        missing = lines_in_order(log, ORDERLY_CLOSE)
        if missing:
            failures.append("the log lacks \"%s\" in its place" % missing)
    return end_case(sandbox, failures, "vur.exe forwarding boards to the plant database over TLS",
                    "vur.exe kept %d boards while the server's certificate did not check out, then forwarded all %d "
                    "once over %s" % (len(KEPT_BOARDS), len(rows), connections[0][1] if connections else "-"))


if __name__ == "__main__":
    run_test(main, "vur.exe forwarding boards to the plant database")
