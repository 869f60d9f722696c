#!/usr/bin/env python3
"""How fast `vur-plant serve` answers the plant view over a year of a mill's boards (20 million by default).

Makes a private PostgreSQL 15 cluster (bench/private_pg.py), runs `vur-plant init-db` on it and fills it through
the function the stations call, plant_receive, batch by batch on the server side: whatever the schema keeps up
on receipt is kept up as in production. The mill: 10 stations of 4 meters (prefixes a..d each), boards over the
365 days up to now, 10 kilns whose charges (2 to 4 days of planing each) follow one another, packages of about
300 boards, moisture ~N(14, 2.5) clipped to 5..35; kiln 1 starts its run numbers again half-way through the year.
Then `vur-plant serve` reads it through a reader login, and wrk measures the page's requests: the overview
(refreshed every 5 s by the page), the kilns and one kiln's charges (when a kiln is picked), a charge of median
size and the largest charge. Prints p50/p95/p99 against the targets, and writes the plans of one request of each
(auto_explain, so the plans are those of the queries serve runs) to --plans. Stops serve and the server at the
end, whatever happened, and removes the cluster unless --keep.

    python3 bench/plant_view.py [--boards 20000000] [--keep DIR | --reuse DIR] [--plans FILE]
    VUR_BIN_DIR (default build/bin) names the folder of vur-plant; wrk must be installed (tools/install-deps.sh).

A fill of 20 million boards takes a while: keep it (--keep DIR) and measure it again with --reuse DIR.
"""

import argparse
import bisect
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import uuid

import private_pg

DAY_MS = 86400 * 1000
STATIONS = 10
KILNS = 10
DEVICES = ("Planer", "Trimmer", "Grader", "Sorter")  # prefixes a, b, c, d
READER = "bench_reader"
TARGETS_P95_MS = {"overview": 50.0, "charge (median)": 200.0, "charge (largest)": 200.0}

# The fill writes a year in minutes and the cluster is thrown away or kept for measuring only: the WAL may lag
# (synchronous_commit off), checkpoints come seldom (max_wal_size, checkpoint_timeout) and skip full pages
# (a torn page after a crash of the machine does not matter here), and wal_level minimal (no standby to feed)
# writes less of it. Autovacuum would only compete with the fill, which ends with a VACUUM ANALYZE of its own
# (given maintenance_work_mem); nothing writes afterwards.
# shared_buffers is what a plant server of this size would have; work_mem stays at the default, as there.
# auto_explain is loaded but logs nothing until the plans are asked for (log_min_duration -1).
SETTINGS = {
    "shared_buffers": "'1GB'",
    "maintenance_work_mem": "'1GB'",
    "max_wal_size": "'2GB'",
    "checkpoint_timeout": "'30min'",
    "full_page_writes": "off",
    "synchronous_commit": "off",
    "wal_level": "minimal",
    "max_wal_senders": "0",
    "autovacuum": "off",
    "shared_preload_libraries": "'auto_explain'",
    "auto_explain.log_min_duration": "-1",
    "auto_explain.log_analyze": "on",
    "auto_explain.log_buffers": "on",
    "auto_explain.log_timing": "on",
    "auto_explain.log_nested_statements": "on",
}

WRK_SCRIPT = """
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("WRK %.3f %.3f %.3f %d %d %d\\n", latency:percentile(50) / 1000, latency:percentile(95) / 1000,
                         latency:percentile(99) / 1000, summary.requests, e.status, e.connect + e.read + e.write + e.timeout))
end
"""


class Mill:
    """The year as packages: which boards of a station, when, from which kiln's charge."""

    def __init__(self, boards, now_ms, seed=1):
        rng = random.Random(seed)
        self.start_ms = now_ms - 365 * DAY_MS
        # Each kiln's charges one after another, 2 to 4 days of planing each.
        self.charges = {}
        for kiln in range(1, KILNS + 1):
            first_run = rng.randint(100, 900)
            run = first_run
            restarted = kiln != 1
            t = self.start_ms - rng.randint(0, 3 * DAY_MS)
            starts, runs = [], []
            while t <= now_ms:
                starts.append(t)
                runs.append(run)
                t += rng.randint(2 * DAY_MS, 4 * DAY_MS)
                run += 1
                # Kiln 1's operators start counting again mid-year: its run numbers come back months later.
                if not restarted and t >= self.start_ms + 182 * DAY_MS:
                    run, restarted = first_run, True
            self.charges[kiln] = (starts, runs)
        self.packages = []  # (station, first local id, boards, first ms, end ms, kiln, run, package number)
        for station in range(1, STATIONS + 1):
            count = boards // STATIONS + (1 if station <= boards % STATIONS else 0)
            spacing = 365 * DAY_MS / max(count, 1)
            first, number = 1, 1
            while first <= count:
                n = min(rng.randint(250, 350), count - first + 1)
                t0 = self.start_ms + int((first - 1) * spacing)
                t1 = self.start_ms + int((first - 1 + n) * spacing)
                # Any kiln's package may come to any station: a charge's boards spread over the stations.
                kiln = rng.randint(1, KILNS)
                starts, runs = self.charges[kiln]
                run = runs[max(bisect.bisect_right(starts, t0) - 1, 0)]
                self.packages.append((station, first, n, t0, t1, kiln, run, number))
                first += n
                number += 1

    def batches(self, size):
        """Each station's packages in runs of about `size` boards, oldest first across stations."""
        out = []
        for station in range(1, STATIONS + 1):
            current = []
            for p in (p for p in self.packages if p[0] == station):
                current.append(p)
                if sum(q[2] for q in current) >= size:
                    out.append(current)
                    current = []
            if current:
                out.append(current)
        return sorted(out, key=lambda b: (b[0][3], b[0][0]))


def station_uuid(station):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "vur-bench-plant-view/station/%d" % station))


def batch_sql(packages):
    """One call of plant_receive for a station, its boards made on the server from the packages."""
    station = packages[0][0]
    column = lambda i, kind: "'{%s}'::%s[]" % (",".join(str(p[i]) for p in packages), kind)
    names = ",".join("'%s %d'" % (d, station) for d in DEVICES)
    up_to = packages[-1][1] + packages[-1][2] - 1
    return (
        "SELECT r.inserted FROM (SELECT array_agg (id) AS ids, array_agg (t) AS times, array_agg (prefix) AS prefixes,"
        " array_agg (device) AS devices, array_agg (kiln) AS kilns, array_agg (run) AS runs, array_agg (package) AS packages,"
        " array_agg (v) AS vals, array_agg (v + d) AS r1, array_agg (v - d) AS r2"
        " FROM (SELECT p.first_id + g AS id, p.t0 + (g * (p.t1 - p.t0)) / p.n AS t,"
        "         chr (97 + ((p.first_id + g) %% 4)::integer) AS prefix, (ARRAY[%s])[1 + (p.first_id + g) %% 4] AS device,"
        "         p.kiln, p.run, p.package,"
        "         least (35.0, greatest (5.0, 14.0 + 2.5 * sqrt (-2.0 * ln (1.0 - random ())) * cos (2.0 * pi () * random ()))) AS v,"
        "         (random () - 0.5) * 0.8 AS d"
        "       FROM unnest (%s, %s, %s, %s, %s, %s, %s) AS p (first_id, n, t0, t1, kiln, run, package),"
        "            generate_series (0::bigint, p.n - 1) AS g"
        "       ORDER BY 1) b) a,"
        " LATERAL plant_receive ('%s'::uuid, 'Line %d', 0, %d, a.ids, a.times, a.prefixes, a.devices, a.kilns, a.runs,"
        "                        a.packages, a.vals, a.r1, a.r2) r;\n"
        % (names, column(1, "bigint"), column(2, "bigint"), column(3, "bigint"), column(4, "bigint"), column(5, "integer"),
           column(6, "integer"), column(7, "integer"), station_uuid(station), station, up_to))


def fill(cluster, database, boards, batch_size, jobs):
    mill = Mill(boards, int(time.time() * 1000))
    batches = mill.batches(batch_size)
    # A station's batches stay on one connection: plant_receive locks the station's row until it commits.
    scripts = [[] for _ in range(jobs)]
    for b in batches:
        scripts[(b[0][0] - 1) % jobs].append(batch_sql(b))
    if jobs > 1:
        # Made one by one first: plant_add_month, racing itself on two connections, may fail one of them with
        # "relation already exists" (after waiting for the lock it still sees the catalog from before it).
        cluster.query("SELECT plant_add_month (m::date) FROM generate_series (date_trunc ('month', to_timestamp (%d / 1000.0)"
                      " AT TIME ZONE 'UTC'), (now () + interval '1 month') AT TIME ZONE 'UTC', interval '1 month') m" % mill.start_ms, database)
    inserted = [0] * jobs
    errors = []

    def run(job):
        proc = subprocess.Popen(cluster.psql_command(database), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=cluster.psql_env(), text=True)
        def feed():
            try:
                proc.stdin.write("".join(scripts[job]))
                proc.stdin.close()
            except BrokenPipeError:
                pass  # psql stopped at an error, which it tells below

        feeder = threading.Thread(target=feed)
        feeder.start()
        for line in proc.stdout:
            inserted[job] += int(line.strip() or 0)
        feeder.join()
        if proc.wait() != 0:
            errors.append(proc.stderr.read().strip())

    print("fill: %d boards in %d calls of plant_receive (about %d boards each) on %d connection(s)"
          % (boards, len(batches), batch_size, jobs), flush=True)
    t0 = time.monotonic()
    threads = [threading.Thread(target=run, args=(j,)) for j in range(jobs)]
    for t in threads:
        t.start()
    last = 0
    while any(t.is_alive() for t in threads):
        time.sleep(1)
        if time.monotonic() - t0 - last >= 60:
            last = time.monotonic() - t0
            print("  %.0f s: %d boards, %.0f a second" % (last, sum(inserted), sum(inserted) / last), flush=True)
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    if errors:
        raise RuntimeError("the fill failed: " + "; ".join(errors))
    if sum(inserted) != boards:
        raise RuntimeError("plant_receive took %d boards of %d" % (sum(inserted), boards))
    print("fill: %d boards in %.1f s: %.0f boards a second" % (boards, elapsed, boards / elapsed), flush=True)
    t1 = time.monotonic()
    cluster.query("VACUUM ANALYZE", database)
    print("VACUUM ANALYZE: %.1f s" % (time.monotonic() - t1), flush=True)
    runs = {}
    for kiln, (starts, r) in mill.charges.items():
        runs[kiln] = len(r) - len(set(r))
    print("mill: %d charges over %d kilns; run numbers used twice: %s"
          % (sum(len(c[1]) for c in mill.charges.values()), KILNS,
             ", ".join("kiln %d: %d" % (k, n) for k, n in sorted(runs.items()) if n) or "none"), flush=True)


def get(base, path, timeout=600):
    t0 = time.monotonic()
    try:
        with urllib.request.urlopen(base + path, timeout=timeout) as r:
            body, status = r.read(), r.status
    except urllib.error.HTTPError as e:
        body, status = e.read(), e.code
    return status, body, time.monotonic() - t0


def wrk(url, duration, connections, timeout_s, script):
    out = subprocess.run(["nice", "-n", "10", "wrk", "-t1", "-c%d" % connections, "-d%ds" % duration, "--latency",
                          "--timeout", "%ds" % timeout_s, "-s", script, url],
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r"^WRK (\S+) (\S+) (\S+) (\d+) (\d+) (\d+)$", out, re.M)
    if not m:
        raise RuntimeError("no figures from wrk:\n" + out)
    return float(m[1]), float(m[2]), float(m[3]), int(m[4]), int(m[5]), int(m[6])


class Serving:
    """`vur-plant serve` on a free loopback port, answering."""

    def __init__(self, plant, conninfo, log_path):
        port = private_pg.free_port()
        self.base = "http://127.0.0.1:%d" % port
        with open(log_path, "w") as log:
            self.proc = subprocess.Popen(["nice", "-n", "10", plant, "serve", conninfo, "--listen", "127.0.0.1:%d" % port],
                                         stdout=log, stderr=subprocess.STDOUT)
        for _ in range(300):
            try:
                urllib.request.urlopen(self.base + "/", timeout=10).close()
                return
            except urllib.error.HTTPError:
                return
            except OSError:
                pass
            if self.proc.poll() is not None:
                raise RuntimeError("vur-plant serve ended at once: see " + log_path)
            time.sleep(0.1)
        raise RuntimeError("vur-plant serve does not answer")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wait_idle(cluster, database):
    """Until serve's statements are done: wrk leaves requests behind that the database still works on."""
    for _ in range(1800):
        # Not itself a plan in the log.
        if cluster.query("SET auto_explain.log_min_duration = -1; SELECT count (*) FROM pg_stat_activity"
                         " WHERE usename = '%s' AND state = 'active'" % READER, database)[0][0] == "0":
            return
        time.sleep(0.5)
    raise RuntimeError("serve's statements do not end")


def log_plans(cluster, database, base, endpoints, plans_path):
    """One request of each endpoint with auto_explain on; the server log's plans go to plans_path. An endpoint
    whose request failed shows the plans of the statements it got to."""
    cluster.query("ALTER SYSTEM SET auto_explain.log_min_duration = 0; SELECT pg_reload_conf ()", database)
    time.sleep(1)
    summary = []
    try:
        with open(plans_path, "w") as out:
            for name, path in endpoints:
                offset = os.path.getsize(cluster.log)
                status, _, seconds = get(base, path)
                # serve answers 503 when a statement takes more than 45 s, but the database finishes it, and only
                # then logs its plan.
                wait_idle(cluster, database)
                time.sleep(1)
                with open(cluster.log, errors="replace") as log:
                    log.seek(offset)
                    text = log.read()
                out.write("#### %s: GET %s (HTTP %d, %.0f ms)\n\n%s\n" % (name, path, status, seconds * 1000, text))
                statements = []
                for m in re.finditer(r"duration: ([0-9.]+) ms  plan:\n\tQuery Text: (.*)\n\t(.*)\n", text):
                    statements.append((float(m[1]), m[2], m[3].strip()))
                statements.sort(reverse=True)
                summary.append((name, len(statements), sum(s[0] for s in statements), statements[:3]))
    finally:
        cluster.query("ALTER SYSTEM RESET auto_explain.log_min_duration; SELECT pg_reload_conf ()", database)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boards", type=int, default=20000000)
    parser.add_argument("--batch", type=int, default=30000, help="boards a call of plant_receive (default 30000)")
    parser.add_argument("--jobs", type=int, default=1, help="connections filling at once (default 1)")
    parser.add_argument("--keep", metavar="DIR", help="make the cluster in DIR (new) and keep it, stopped")
    parser.add_argument("--reuse", metavar="DIR", help="measure the cluster a run with --keep DIR left (no fill)")
    parser.add_argument("--duration", type=int, default=20, help="seconds of wrk an endpoint, at least (default 20)")
    parser.add_argument("--max-duration", type=int, default=300,
                        help="seconds of wrk an endpoint, at most, when one request is slow (default 300)")
    parser.add_argument("--connections", type=int, default=2, help="wrk's connections (default 2)")
    parser.add_argument("--plans", default="plant_view_plans.txt", help="where the plans go (default %(default)s)")
    args = parser.parse_args()
    plant = private_pg.plant_program()
    if shutil.which("wrk") is None:
        sys.exit("wrk is missing: run tools/install-deps.sh")
    if args.keep and args.reuse and os.path.abspath(args.keep) != os.path.abspath(args.reuse):
        sys.exit("--keep and --reuse name different folders")
    database = "plant"
    if args.reuse:
        folder = args.reuse
        keep = True  # never removes what it did not make
    elif args.keep:
        folder = args.keep
        if os.path.exists(folder) and os.listdir(folder):
            sys.exit("%s is not empty (measure it with --reuse)" % folder)
        keep = True
    else:
        folder = tempfile.mkdtemp(prefix="vur-bench-plant-view-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        keep = False
    cluster = private_pg.Cluster(folder, nice=10)
    if args.reuse and not cluster.exists():
        sys.exit("no cluster in %s" % folder)
    work = tempfile.mkdtemp(prefix="vur-bench-plant-view-run-")
    servings = []
    try:
        if not args.reuse:
            cluster.create(SETTINGS)
        cluster.start()
        if not args.reuse:
            cluster.query("CREATE DATABASE " + database)
            roles = subprocess.run([plant, "init-db", cluster.conninfo(database)], check=True, capture_output=True,
                                   text=True).stdout
            # After the first line, init-db prints the roles' SQL; the reader login is one of the kind it shows.
            cluster.query(roles.split("\n", 1)[1] + "CREATE ROLE %s LOGIN PASSWORD '%s' IN ROLE vur_reader;\n"
                          % (READER, private_pg.PASSWORD), database)
            fill(cluster, database, args.boards, args.batch, args.jobs)
        else:
            # A kept cluster of an older schema is upgraded as a mill's server would be, and timed; autovacuum
            # is off in these clusters, so the statistics of what the upgrade made are taken by hand.
            t0 = time.monotonic()
            done = subprocess.run([plant, "init-db", cluster.conninfo(database)], check=True, capture_output=True,
                                  text=True).stdout.split("\n", 1)[0]
            print("init-db: %s, %.1f s" % (done, time.monotonic() - t0), flush=True)
            cluster.query("ANALYZE", database)
        count, size = cluster.query("SELECT (SELECT count (*) FROM boards), pg_size_pretty (pg_database_size (current_database ()))",
                                    database)[0]
        print("database: %s boards, %s" % (count, size), flush=True)

        serving = Serving(plant, cluster.conninfo(database, user=READER), os.path.join(work, "serve.log"))
        servings.append(serving)
        base = serving.base
        # The page: the kiln drying now comes first; its charges, newest first, give the median and the largest.
        kilns = json.loads(get(base, "/api/kilns")[1])
        kiln = kilns[0]
        charges = json.loads(get(base, "/api/charges?kiln=%d" % kiln)[1])
        by_size = sorted(charges, key=lambda c: c["boards"])
        median, largest = by_size[len(by_size) // 2], by_size[-1]
        charge = lambda c: "/api/charge?kiln=%d&run=%d&start=%d" % (kiln, c["run"], c["first_ms"])
        endpoints = [("overview", "/api/overview"), ("kilns", "/api/kilns"), ("charges", "/api/charges?kiln=%d" % kiln),
                     ("charge (median)", charge(median)), ("charge (largest)", charge(largest))]
        print("kiln %d: %d charges; median run %d (%d boards), largest run %d (%d boards)"
              % (kiln, len(charges), median["run"], median["boards"], largest["run"], largest["boards"]), flush=True)

        script = os.path.join(work, "figures.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT)
        rows = []
        for name, path in endpoints:
            # One request first: its status, and a duration long enough for a few requests when one is slow.
            wait_idle(cluster, database)
            status, body, seconds = get(base, path)
            duration = max(args.duration, min(int(3 * seconds) + 1, args.max_duration))
            p50, p95, p99, requests, non2xx, other = wrk(base + path, duration, args.connections, 900, script)
            rows.append((name, path, status, seconds, p50, p95, p99, requests, non2xx, other))
            print("  %s: HTTP %d, %d bytes, first request %.0f ms; wrk %d s" % (name, status, len(body), seconds * 1000,
                                                                               duration), flush=True)

        # serve cancels a statement after 30 s, and auto_explain logs only the statements that finish: the plans
        # come from a serve of their own without that limit (it still gives up waiting after 45 s).
        patient = Serving(plant, cluster.conninfo(database, user=READER) + " options='-c statement_timeout=3600000'",
                          os.path.join(work, "serve-plans.log"))
        servings.append(patient)
        wait_idle(cluster, database)
        plans = log_plans(cluster, database, patient.base, endpoints, args.plans)

        print()
        print("%-17s %10s %10s %10s %9s %6s  %s" % ("endpoint", "p50 ms", "p95 ms", "p99 ms", "requests", "status", "target"))
        for name, path, status, seconds, p50, p95, p99, requests, non2xx, other in rows:
            target = TARGETS_P95_MS.get(name)
            verdict = "p95 < %.0f ms: %s" % (target, "PASS" if p95 < target else "FAIL") if target else "-"
            ok = "200" if status == 200 and non2xx == 0 and other == 0 else "%d (%d non-2xx, %d errors)" % (status, non2xx, other)
            print("%-17s %10.1f %10.1f %10.1f %9d %6s  %s" % (name, p50, p95, p99, requests, ok, verdict))
        if any(r[2] == 503 or r[8] for r in rows):
            print("(a 503 is serve's answer when the database does not answer in time: it cancels a statement after 30 s)")
        print()
        for name, path, *_ in rows:
            print("%-17s GET %s" % (name, path))
        print("plans (auto_explain, one request each): %s" % os.path.abspath(args.plans))
        for name, count, total, slowest in plans:
            print("  %s: %d statements, %.0f ms in the server; the slowest:" % (name, count, total))
            for ms, query, top in slowest:
                print("    %9.1f ms  %s\n                  %s" % (ms, query[:110], top[:110]))
        if keep:
            print("cluster kept, stopped: %s (measure again with --reuse %s)" % (os.path.abspath(folder), folder))
    finally:
        for serving in servings:
            serving.stop()
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
