"""The real binary starts, logs its job sequence, writes its configuration and shuts down in order."""

import os
import pty
import re
import signal
import subprocess
import time
import unittest

from harness import Sandbox, press_key_until, read_config, write_config

GLOBAL_DEFAULTS = {
    "get_version_number", "get_motd", "output_directory", "opc_console_application", "opc_url", "opc_group",
    "opc_show_console_window", "allow_user_to_close", "warn_if_package_contains_too_many_boards",
    "warn_board_threshold", "warn_seconds_between_warnings", "opc_output_filename",
}


class SpineTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox("spine")

    def tearDown(self):
        self.box.close()

    def test_first_start_and_orderly_shutdown_on_sigterm(self):
        proc = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"')
        self.box.wait_for_log(r"finished|prefix=", timeout=10)
        self.assertEqual(self.box.stop(proc), 0)

        log = self.box.log()
        self.assertTrue(log.startswith("\n-------------------------------------\n"), log[:200])
        for line in ("starting Dadovir Moisture Measurement", 'running job #1: "initialize and load"',
                     'running job #2: "show first window"', "need to invoke the main window",
                     "starting the main window", "quit requested by the operating system",
                     "shutting down Dadovir Moisture Measurement"):
            self.assertIn(line, log)
        self.assertRegex(log, r"\n(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d starting Dadovir")

        with open(self.box.cfg_file, "rb") as f:
            raw = f.read()
        body = raw.decode()
        self.assertNotIn("\n", body.replace("\r\n", ""), "every line ends in CR LF")
        entries = re.findall(r'<VALUE name="([^"]*)"', body)
        self.assertEqual(entries, sorted(entries, key=str.lower))
        self.assertTrue(GLOBAL_DEFAULTS.issubset(set(read_config(self.box.cfg_file))))

    def test_second_start_leaves_the_first_instance_alone(self):
        first = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"')
        second = self.box.start_another_vur()
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertEqual(self.box.log().count("starting Dadovir Moisture Measurement"), 1)
        self.assertIsNone(first.poll())
        self.assertEqual(self.box.stop(first), 0)
        self.assertEqual(self.box.log().count("shutting down Dadovir Moisture Measurement"), 1)

    def test_crash_is_logged_with_a_report_and_ends_with_status_1(self):
        proc = self.box.start_vur()
        self.box.wait_for_log(r'running job #4: "main window"')
        # The signal comes from outside: sent while the window is still being built, it can land inside the
        # allocator, where no report can be written (the crash deadline then ends the process without one; the
        # shell suite tests that). Sent once the monitor is at rest, it is a crash the report can describe.
        import time
        deadline, last, still_since = time.time() + 30, None, time.time()
        while time.time() < deadline:
            size = len(self.box.log())
            if size != last:
                last, still_since = size, time.time()
            elif time.time() - still_since >= 1.0:
                break
            time.sleep(0.1)
        proc.send_signal(signal.SIGSEGV)
        self.assertEqual(proc.wait(timeout=30), 1)
        log = self.box.log()
        self.assertIn("crash handler invoked\n", log)
        self.assertIn("The error text is:  crash handler invoked", log)
        self.assertIn("Function name:      VUR_Juce_Crash_Handler", log)
        self.assertNotIn("shutting down", log)

    def test_failed_configuration_save_ends_with_status_1(self):
        os.makedirs(self.box.cfg_file)  # a folder where the file belongs: it cannot be saved
        proc = self.box.start_vur()
        self.box.wait_for_log(r"Error detected:\nFailed to save configuration file ")
        # The "quit" box takes the Return key as its one button.
        press_key_until("Return", lambda: proc.poll() is not None)
        self.assertEqual(proc.wait(timeout=10), 1)
        self.assertNotIn("shutting down", self.box.log())

    def test_shutdown_does_not_wait_out_a_long_read(self):
        """With `_read_len` 65536 a read waits up to 655 s (10 ms a byte) on a silent line; the end of the
        program must not wait for it, neither with a meter that never sent nor with one that sent a board."""
        silent_master, silent_slave = pty.openpty()
        try:
            _, talking = self.box.start_meter("--rate", "0.001", "--wait-open")
            write_config(self.box.cfg_file, dict(
                get_version_number="FALSE", get_motd="FALSE", opc_console_application="vur-no-such-console",
                output_directory=os.path.join(self.box.records, "%Y"),
                a_device=os.ttyname(silent_slave), a_run_simulation="false", a_read_len="65536",
                b_device=talking, b_run_simulation="false", b_read_len="65536"))
            proc = self.box.start_vur()
            self.box.wait_for_log(r"device=\S+ Baud=", timeout=60, count=2)
            # The board comes as the port opens; then both threads are in a read of a silent line.
            time.sleep(2)
            started = time.time()
            try:
                status = self.box.stop(proc, timeout=60)
            except subprocess.TimeoutExpired:
                self.fail("the monitor had not ended 60 s after it was asked to")
            took = time.time() - started
            self.assertLess(took, 15, "the monitor took %.1f s to end" % took)
            self.assertEqual(status, 0)
            log = self.box.log()
            self.assertIn("shutting down Dadovir Moisture Measurement", log)
            self.assertIn("prefix=b: writing 1 boards to ", log)
            self.assertNotIn("has not ended after", log)
        finally:
            os.close(silent_master)
            os.close(silent_slave)


if __name__ == "__main__":
    unittest.main()
