#!/usr/bin/env python3
"""Tests of rerun_tool_failures.py on the results of real CTest runs: a small CMake project
whose tests print what ThreadSanitizer's runtime prints when it cannot map its memory (once,
or every time), report a data race, fail on their own, or pass. Only a test that met the
tool's fault alone runs again, once; every other failure stands and is named."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RERUN = os.path.join(HERE, "..", "rerun_tool_failures.py")

MAP_FAULT = ("==18607==ERROR: ThreadSanitizer failed to allocate 0x1ec40000c7000 (541234599587840) bytes "
             "at address 10000000b000 (errno: 12)")

# Each test counts its runs in $RUNS/<name>.
PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(planted NONE)
    enable_testing()
    function(planted name script)
      add_test(NAME ${name} COMMAND sh -c "echo run >> \\"$RUNS/${name}\\"; ${script}")
    endfunction()
    planted(Tool.FailsOnce "if [ $(wc -l < \\"$RUNS/Tool.FailsOnce\\") -eq 1 ]; then echo '@MAP@'; exit 66; fi")
    planted(Tool.FailsAlways "echo '@MAP@'; exit 66")
    planted(Race.Reported "echo 'WARNING: ThreadSanitizer: data race (pid=1)'; exit 66")
    planted(Race.BesideTheMapFault "echo 'WARNING: ThreadSanitizer: data race (pid=1)'; echo '@MAP@'; exit 66")
    planted(Own.Fails "echo '[  FAILED  ] Own.Fails'; exit 1")
    planted(Plain.Passes "exit 0")
    """).replace("@MAP@", MAP_FAULT)


class RerunToolFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="rerun_tool_failures_")
        source = os.path.join(cls.tmp.name, "src")
        cls.build = os.path.join(cls.tmp.name, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", cls.build], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_suite(self, selected):
        """The first ctest run of the selected tests, then the rerun script: (its result, runs of each test)."""
        runs = tempfile.mkdtemp(dir=self.tmp.name)
        env = dict(os.environ, RUNS=runs)
        junit = os.path.join(runs, "results.xml")
        command = ["ctest", "--test-dir", self.build, "--output-on-failure", "-R", "^(" + "|".join(selected) + ")$"]
        first = subprocess.run(command + ["--output-junit", junit], env=env, capture_output=True, text=True)
        self.assertNotEqual(first.returncode, 0, first.stdout)
        done = subprocess.run([sys.executable, "-B", RERUN, junit] + command, env=env, capture_output=True, text=True)
        counts = {}
        for name in selected:
            name = name.replace("\\", "")
            with open(os.path.join(runs, name), encoding="utf-8") as f:
                counts[name] = len(f.readlines())
        return done, counts

    def test_a_fault_of_the_tools_own_runs_again_once(self):
        cases = [
            # selected tests, the script's exit code, runs of each, a text of its output
            (["Tool\\.FailsOnce", "Plain\\.Passes"], 0, {"Tool.FailsOnce": 2, "Plain.Passes": 1}, "run once more: Tool.FailsOnce"),
            (["Tool\\.FailsAlways"], 1, {"Tool.FailsAlways": 2}, "run once more: Tool.FailsAlways"),
            (["Tool\\.FailsOnce", "Race\\.Reported"], 1, {"Tool.FailsOnce": 1, "Race.Reported": 1}, "failed: Race.Reported"),
            (["Race\\.BesideTheMapFault"], 1, {"Race.BesideTheMapFault": 1}, "failed: Race.BesideTheMapFault"),
            (["Own\\.Fails", "Tool\\.FailsOnce"], 1, {"Own.Fails": 1, "Tool.FailsOnce": 1}, "failed: Own.Fails"),
        ]
        for selected, code, counts, text in cases:
            with self.subTest(selected=selected):
                done, seen = self.run_suite(selected)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertEqual(seen, counts)
                self.assertIn(text, done.stdout)


if __name__ == "__main__":
    unittest.main()
