"""A private PostgreSQL 15 cluster for a benchmark: made with initdb in a folder of its own, listening on
127.0.0.1 only (no Unix socket) on a free port, with a password login. As root it runs as the `postgres` system
user, since the server refuses root. The benchmark stops it (stop) whatever happened; the folder may outlive
the run and be started again, on another port."""

import os
import shutil
import socket
import subprocess

PG_BIN = "/usr/lib/postgresql/15/bin"
USER = "bench"
PASSWORD = "bench-pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def plant_program():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.environ.get("VUR_BIN_DIR", os.path.join(here, "..", "build", "bin")), "vur-plant")


class Cluster:
    def __init__(self, folder, nice=0):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        self.port = None
        self.running = False
        self.as_user = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        # The server's processes inherit it: the benchmark shares the machine.
        self.prefix = (["nice", "-n", str(nice)] if nice else []) + self.as_user

    def exists(self):
        return os.path.isfile(os.path.join(self.data, "PG_VERSION"))

    def create(self, settings=None):
        """initdb into the folder's data; `settings` (name -> text) go into postgresql.auto.conf."""
        os.makedirs(self.data)
        pwfile = os.path.join(self.folder, "pw")
        with open(pwfile, "w") as f:
            f.write(PASSWORD)
        if self.as_user:
            # The cluster's user must pass through every folder above its own.
            path = self.folder
            while path not in ("/", ""):
                os.chmod(path, os.stat(path).st_mode | 0o001)
                path = os.path.dirname(path)
            for path in (self.folder, self.data, pwfile):
                shutil.chown(path, "postgres")
        try:
            self._run([PG_BIN + "/initdb", "-D", self.data, "-U", USER, "--auth=scram-sha-256", "--pwfile=" + pwfile,
                       "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"])
        finally:
            os.remove(pwfile)
        lines = {"listen_addresses": "'127.0.0.1'", "unix_socket_directories": "''"}
        lines.update(settings or {})
        with open(os.path.join(self.data, "postgresql.auto.conf"), "a") as f:
            f.writelines("%s = %s\n" % item for item in lines.items())

    def start(self):
        self.port = free_port()
        self._run([PG_BIN + "/pg_ctl", "-D", self.data, "-l", self.log, "-o", "-p %d" % self.port, "-w", "-t", "600",
                   "start"])
        self.running = True

    def stop(self):
        if self.running:
            self._run([PG_BIN + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "-t", "600", "stop"])
            self.running = False

    def conninfo(self, database="postgres", user=USER, password=PASSWORD):
        return "host=127.0.0.1 port=%d user=%s password=%s dbname=%s" % (self.port, user, password, database)

    def psql_command(self, database="postgres"):
        return ["psql", "-X", "-q", "-At", "-F", "|", "-h", "127.0.0.1", "-p", str(self.port), "-U", USER, "-d", database,
                "-v", "ON_ERROR_STOP=1"]

    def psql_env(self):
        return dict(os.environ, PGPASSWORD=PASSWORD)

    def query(self, sql, database="postgres"):
        """The rows of a statement (of a script: of every statement) as lists of texts."""
        result = subprocess.run(self.psql_command(database), input=sql, env=self.psql_env(), capture_output=True,
                                text=True)
        if result.returncode != 0:
            raise RuntimeError("psql failed: %s" % result.stderr.strip())
        return [line.split("|") for line in result.stdout.splitlines() if line]

    def _run(self, command):
        result = subprocess.run(self.prefix + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(command), result.stdout))
        return result.stdout
