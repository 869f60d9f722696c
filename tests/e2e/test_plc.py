"""The real monitor writes each board a meter sends to the line's PLC (the tests' Modbus server, on loopback),
and names in its log where each device takes its kiln, run and package numbers from."""

import os
import subprocess
import time
import unittest

from harness import Sandbox, write_config

MODBUS_PLC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "modbus_plc.py")


class ModbusPlc:
    """tests/support/modbus_plc.py on a port of its own, recording every write into the sandbox."""

    def __init__(self, box, *options):
        self.record = os.path.join(box.root, "plc-writes.txt")
        self.proc = subprocess.Popen(["/usr/bin/python3", MODBUS_PLC, "--record", self.record] + list(options),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("ready "):
            self.close()
            raise AssertionError("the Modbus server said %r" % line)
        self.port = int(line.split()[1])

    def register_writes(self):
        """The values of each write of registers (function 16), in order: [counter, value, flags]."""
        writes = []
        try:
            with open(self.record, encoding="ascii") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 6 and fields[1] == "16" and line.endswith("\n"):
                        writes.append((int(fields[2]), [int(v) for v in fields[3:]]))
        except FileNotFoundError:
            pass
        return writes

    def close(self):
        # Killed: pymodbus's own stop sleeps for ten seconds.
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class PlcTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox("plc")
        self.plc = ModbusPlc(self.box, "--hold", "7=3")

    def tearDown(self):
        self.plc.close()
        self.box.close()

    def test_boards_from_the_meter_reach_the_plc_registers(self):
        boards = os.path.join(self.box.root, "boards.txt")
        with open(boards, "w") as f:
            f.write("17.0\t17.5\n12.1\t12.0\n10.0\t10.4\n")
        _, meter = self.box.start_meter("--file", boards, "--start", "1", "--count", "3", "--rate", "5", "--wait-open")
        write_config(self.box.cfg_file, dict(
            get_version_number="FALSE", get_motd="FALSE", opc_console_application="vur-no-such-console",
            output_directory=os.path.join(self.box.records, "%Y"),
            wet_limit_pct="16", dry_limit_pct="11",
            a_device=meter, a_run_simulation="false",
            a_last_kiln="1", a_last_run="2", a_last_pkg="3",
            a_plc="127.0.0.1:%d" % self.plc.port, a_plc_result_register="100", a_plc_pkg_register="7"))
        proc = self.box.start_vur()
        self.box.wait_for_log(r"prefix=a: kiln, run and package numbers from: the OPC output file \"[^\"]*\", "
                              r"the PLC registers at 127\.0\.0\.1:%d \(package 7\)\n" % self.plc.port, timeout=60)

        deadline = time.time() + 60
        while len(self.plc.register_writes()) < 3 and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.plc.register_writes(),
                         [(100, [0, 175, 1]), (100, [1, 120, 0]), (100, [2, 104, 2])])
        self.assertEqual(self.box.stop(proc), 0)
        log = self.box.log()
        self.assertNotIn("the PLC link of a is off", log)
        self.assertNotIn("has not taken", log)
        # The register holds the package in force: the saved numbers at start are the only change.
        self.assertEqual(log.count("prefix=a: -> updated "), 1, log)
        self.assertIn("prefix=a: -> updated k=1 r=2 p=3", log)


if __name__ == "__main__":
    unittest.main()
