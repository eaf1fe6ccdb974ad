#!/usr/bin/env python3
"""scripts/bench/peers.py ends non-zero when a case was not measured and shows what the failing
program said, since its scratch folder is gone when it ends. The script runs as shipped on one
case, the RTCM 3 one, with stand-ins for our benchmark program, the peers and the shared data."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(HERE, "scripts", "bench", "peers.py")
OURS = "AppFw/src/correctionsSubsystem/appfw_correctionsSubsystem_bench"
CASE = "RTCM 3 MSM7"


def program(path, script):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script + "\n")
    os.chmod(path, 0o755)


class Peers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.stand_ins(self.tmp.name)

    def stand_ins(self, t):
        self.build, self.bin, self.data = f"{t}/build", f"{t}/bin", f"{t}/data"
        os.makedirs(f"{self.data}/rtcm3")
        with open(f"{self.data}/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3", "wb") as f:
            f.write(b"\xd3\x00\x00")
        for peer in ("convbin", "rnx2rtkp"):
            program(f"{self.bin}/{peer}", "exit 0")
        self.ours("echo 'PeerRun_Rtcm3File/0 1 ms'")
        self.peer("cat > /dev/null")

    def tearDown(self):
        self.tmp.cleanup()

    def ours(self, script):
        program(f"{self.build}/{OURS}", script)

    def peer(self, script):
        program(f"{self.bin}/gpsdecode", script)

    def run_peers(self, only=CASE):
        core = min(os.sched_getaffinity(0))
        env = dict(os.environ, ZEK_SHARED_DATA=self.data, PATH=self.bin + os.pathsep + os.environ["PATH"])
        return subprocess.run([sys.executable, PEERS, "--pairs", "2", "--core", str(core), "--receiver-core",
                               str(core + 1), "--build", self.build, "--only", only], env=env, capture_output=True,
                              text=True, timeout=120)

    def test_a_measured_case_ends_zero(self):
        r = self.run_peers()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, CASE + r".*: ours [\d.]+ ms .* ratio ")

    def test_a_case_not_measured_ends_non_zero_with_the_programs_words(self):
        cases = [
            ("ours fails", lambda: self.ours("echo 'no such data file' >&2; exit 3"),
             "exited with 3\n    no such data file"),
            ("ours runs the wrong benchmark", lambda: self.ours("echo 'Failed to match any benchmarks'"),
             "did not run\n    Failed to match any benchmarks"),
            ("ours says nothing", lambda: self.ours("exit 0"), "did not run: no output"),
            ("the peer fails", lambda: self.peer("echo 'gpsdecode: bad input' >&2; exit 2"),
             "exited with 2\n    gpsdecode: bad input"),
        ]
        for name, breaks, said in cases:
            with self.subTest(name):
                self.stand_ins(tempfile.mkdtemp(dir=self.tmp.name))
                breaks()
                r = self.run_peers()
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn("not measured", r.stdout)
                self.assertIn(said, r.stdout)
                self.assertIn("1 of 1 cases not measured", r.stderr)

    def test_a_run_that_matches_no_case_ends_non_zero(self):
        r = self.run_peers(only="no case is called this")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("no case matches", r.stderr)


if __name__ == "__main__":
    unittest.main()
