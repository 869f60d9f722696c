"""The simulation table in the tree is what its generator writes: an edit of one without the other fails."""
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


class SimTable(unittest.TestCase):
    def test_the_committed_table_is_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as folder:
            fresh = os.path.join(folder, "sim_table_data.cpp")
            subprocess.run([sys.executable, os.path.join(TOP, "tools", "gen_sim_table.py"), fresh], check=True,
                           capture_output=True)
            committed = os.path.join(TOP, "src-wnd", "core", "sim_table_data.cpp")
            self.assertTrue(filecmp.cmp(fresh, committed, shallow=False),
                            "src-wnd/core/sim_table_data.cpp differs from what tools/gen_sim_table.py writes")


if __name__ == "__main__":
    unittest.main()
