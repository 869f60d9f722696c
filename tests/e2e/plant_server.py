"""A private PostgreSQL 15 server for one end-to-end test, as the C++ suites have it (tests/src-plant/plant_server.h):
a cluster made with initdb in the test's folder, on 127.0.0.1 only (no Unix socket), on a free port, with
scram-sha-256 passwords; with tls=True it takes TLS connections only, with a certificate for localhost and
127.0.0.1 from an authority made for the test (tls_file("ca.pem"); "other-ca.pem" is one that did not sign
it). As root it runs as the `postgres` system user, since the server refuses root. The test stops it (close)
whatever happened."""

import os
import socket
import subprocess

from harness import binary

PG_BIN = "/usr/lib/postgresql/15/bin"
USER = "vur_admin"
# Quotes and a backslash: the string must survive libpq's quoting, and the tests look for it in the log.
PASSWORD = "Pl4nt 'S3cr\\et"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quoted(value):
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


class PlantServer:
    def __init__(self, root, tls=False):
        self.folder = os.path.join(root, "pg")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.running = False
        os.makedirs(self.data)
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["runuser", "-u", "postgres", "--"]
            # The cluster's user must pass through every folder above its own.
            path = self.folder
            while path not in ("/", ""):
                os.chmod(path, os.stat(path).st_mode | 0o001)
                path = os.path.dirname(path)
            subprocess.run(["chown", "-R", "postgres", self.folder], check=True)
        pwfile = os.path.join(self.folder, "pw")
        with open(pwfile, "w") as f:
            f.write(PASSWORD)
        if self.as_user:
            subprocess.run(["chown", "postgres", pwfile], check=True)
        self._run([PG_BIN + "/initdb", "-D", self.data, "-U", USER, "--auth=scram-sha-256", "--pwfile=" + pwfile,
                   "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"])
        os.remove(pwfile)
        settings = ("listen_addresses = '127.0.0.1'\nport = %d\nunix_socket_directories = ''\nfsync = off\n"
                    "full_page_writes = off\nmax_connections = 20\nshared_buffers = 16MB\n" % self.port)
        if tls:
            settings += self._make_certificates()
            # Only TLS gets in: a client that would talk in the clear is refused before its password.
            with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
                f.write("hostssl all all 127.0.0.1/32 scram-sha-256\n")
        with open(os.path.join(self.data, "postgresql.auto.conf"), "w") as f:
            f.write(settings)
        if self.as_user:
            subprocess.run(["chown", "-R", "postgres", self.folder], check=True)

    def tls_file(self, name):
        """ca.pem, other-ca.pem, server.pem: the test's authorities and the server's certificate."""
        return os.path.join(self.folder, name)

    def _make_certificates(self):
        """An authority, one more that signed nothing here, and the server's key and certificate; returns the
        server's settings for them."""
        def openssl(*args):
            result = subprocess.run(["openssl"] + list(args), cwd=self.folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            if result.returncode != 0:
                raise AssertionError("openssl %s failed:\n%s" % (args[0], result.stdout))
        for name, subject in (("ca", "/CN=Plant test CA"), ("other-ca", "/CN=Another CA")):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                    "-keyout", name + ".key", "-out", name + ".pem")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
                "-out", "server.csr")
        with open(self.tls_file("san.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
        os.chmod(self.tls_file("server.key"), 0o600)
        return "ssl = on\nssl_cert_file = '%s'\nssl_key_file = '%s'\n" % (self.tls_file("server.pem"),
                                                                         self.tls_file("server.key"))

    def _run(self, command):
        result = subprocess.run(self.as_user + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError("%s failed:\n%s" % (" ".join(command), result.stdout))
        return result.stdout

    def start(self):
        self._run([PG_BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.data, "server.log"), "-w", "-t", "60", "start"])
        self.running = True

    def stop(self, mode="fast"):
        """"fast" ends a test; "immediate" is a server gone at once, as on a power cut."""
        self._run([PG_BIN + "/pg_ctl", "-D", self.data, "-m", mode, "-w", "-t", "60", "stop"])
        self.running = False

    def close(self):
        if self.running:
            self.stop()

    def conninfo(self, database="plant", password=PASSWORD):
        return "host=127.0.0.1 port=%d user=%s password=%s dbname=%s" % (self.port, USER, quoted(password), database)

    def create_plant_database(self, database="plant"):
        self.query("CREATE DATABASE " + database, database="postgres")
        result = subprocess.run([binary("vur-plant"), "init-db", self.conninfo(database)], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError("vur-plant init-db failed:\n" + result.stdout)

    def query(self, sql, database="plant"):
        """The rows of a statement as lists of texts (psql's unaligned output)."""
        env = dict(os.environ, PGPASSWORD=PASSWORD)
        result = subprocess.run(["psql", "-X", "-At", "-F", "|", "-h", "127.0.0.1", "-p", str(self.port), "-U", USER,
                                 "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError("psql failed: %s" % result.stdout)
        return [line.split("|") for line in result.stdout.splitlines() if line]
