#!/usr/bin/env python3
"""Tests of rerun_tool_failures.py on the results of real CTest runs, made the way
scripts/tsan.sh makes them (`ctest -T Test`): a small CMake project whose tests print what
ThreadSanitizer's runtime prints when it cannot map its memory (once, or every time), and
tests that fail in every other way a test of the suite can, some of them beside that same
line. Only a test that met the tool's fault alone, before anything of its own ran, runs
again, once; every other failure stands and is named."""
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

# Each test counts its runs in $RUNS/<name>; @MAP@ prints the runtime's line.
PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(planted NONE)
    enable_testing()
    function(planted name script)
      add_test(NAME ${name} COMMAND sh -c "echo run >> \\"$RUNS/${name}\\"; ${script}")
    endfunction()
    # A test that fails only on its first run, as a flaky fault does: run again, it passes.
    function(planted_once name script)
      planted(${name} "if [ $(wc -l < \\"$RUNS/${name}\\") -eq 1 ]; then ${script}; fi")
    endfunction()
    planted(Tool.FailsOnce "if [ $(wc -l < \\"$RUNS/Tool.FailsOnce\\") -eq 1 ]; then @MAP@; exit 66; fi")
    planted(Tool.FailsAlways "@MAP@; exit 66")
    planted(Race.Reported "echo 'WARNING: ThreadSanitizer: data race (pid=1)'; exit 66")
    planted(Race.BesideTheMapFault "echo 'WARNING: ThreadSanitizer: data race (pid=1)'; @MAP@; exit 66")
    planted_once(Race.AfterMuchOutput "@MAP@; yes 'a line of the test' | head -c 409600; echo 'WARNING: ThreadSanitizer: data race (pid=1)'; exit 66")
    planted(Own.Fails "echo '[  FAILED  ] Own.Fails'; exit 1")
    planted_once(Python.AssertionError "@MAP@; python3 -c 'assert 1 == 2, \\"the form was not written\\"'; exit 66")
    planted_once(C.Assert "@MAP@; echo 'prog: prog.c:12: main: Assertion `ok` failed.' >&2; kill -ABRT $$$$")
    planted_once(Plain.Segfault "@MAP@; kill -SEGV $$$$")
    planted_once(Hang.TimedOut "@MAP@; sleep 30")
    set_tests_properties(Hang.TimedOut PROPERTIES TIMEOUT 1)
    # The runtime's line with the test's own words after it on the same line: written
    # without its newline, or with a carriage return between them (which CTest drops).
    planted_once(Own.AfterTheLine "@MAPNOLF@; echo ' AssertionError: the form was not written'; exit 66")
    planted_once(Own.AfterACarriageReturn "@MAPNOLF@; printf '\\\\015AssertionError: lost\\\\n'; exit 66")
    # A line that begins as the runtime's own do and goes on in the test's words.
    planted_once(Own.InTheRuntimesWords "@MAP@; echo 'FATAL: ThreadSanitizer: the saved form did not read back'; exit 66")
    # The runtime's whole line, then a line that begins as one of the runtime's own lines
    # and goes on in the test's words.
    planted_once(Own.RuntimesLineGoesOn "@MAP@; echo 'FATAL: ThreadSanitizer can not mmap the shadow memory: the form was not written'; exit 66")
    # The runtime's line alone, but the process ended with a status of its own.
    planted_once(Status.NotTheRuntimes "@MAP@; exit 1")
    planted(Regex.Matched "if [ $(wc -l < \\"$RUNS/Regex.Matched\\") -eq 1 ]; then @MAP@; echo 'checksum mismatch'; fi")
    set_tests_properties(Regex.Matched PROPERTIES FAIL_REGULAR_EXPRESSION "mismatch")
    planted_once(Fixture.SetUp "@MAP@; exit 66")
    set_tests_properties(Fixture.SetUp PROPERTIES FIXTURES_SETUP planted_fixture)
    planted(Fixture.Uses "exit 0")
    set_tests_properties(Fixture.Uses PROPERTIES FIXTURES_REQUIRED planted_fixture)
    planted(Plain.Passes "exit 0")
    """).replace("@MAPNOLF@", f"printf %s '{MAP_FAULT}'").replace("@MAP@", f"echo '{MAP_FAULT}'")


class RerunToolFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="rerun_tool_failures_")
        cls.source = os.path.join(cls.tmp.name, "src")
        os.makedirs(cls.source)
        with open(os.path.join(cls.source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_suite(self, selected):
        """The first ctest run of the selected tests, as tsan.sh runs it, then the rerun
        script: (its result, runs of each test that ran)."""
        runs = tempfile.mkdtemp(dir=self.tmp.name)
        build = os.path.join(runs, "build")
        subprocess.run(["cmake", "-S", self.source, "-B", build], check=True, capture_output=True)
        env = dict(os.environ, RUNS=runs)
        command = ["ctest", "--test-dir", build, "--output-on-failure", "-R", "^(" + "|".join(selected) + ")$"]
        first = subprocess.run(command[:1] + ["-T", "Test", "--no-compress-output"] + command[1:],
                               env=env, capture_output=True, text=True)
        self.assertNotEqual(first.returncode, 0, first.stdout)
        done = subprocess.run([sys.executable, "-B", RERUN, build] + command, env=env, capture_output=True, text=True)
        counts = {}
        for name in selected:
            name = name.replace("\\", "")
            path = os.path.join(runs, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    counts[name] = len(f.readlines())
        return done, counts

    def test_only_a_test_the_runtime_never_let_start_runs_again(self):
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

    def test_a_failure_beside_the_runtimes_line_fails_the_stage(self):
        # Each test prints the runtime's line and then fails, on its first run only, in a way
        # of its own; none is run again (a second run would pass), and each is named.
        for name in ["Python.AssertionError", "C.Assert", "Plain.Segfault", "Hang.TimedOut",
                     "Regex.Matched", "Race.AfterMuchOutput", "Own.AfterTheLine", "Own.AfterACarriageReturn",
                     "Own.InTheRuntimesWords", "Own.RuntimesLineGoesOn", "Status.NotTheRuntimes"]:
            with self.subTest(name=name):
                done, seen = self.run_suite([name.replace(".", "\\.")])
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(seen, {name: 1})
                self.assertIn("failed: " + name, done.stdout)

    def test_a_test_left_not_run_fails_the_stage(self):
        done, seen = self.run_suite(["Fixture\\.SetUp", "Fixture\\.Uses"])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(seen, {"Fixture.SetUp": 1})
        self.assertIn("Fixture.Uses (notrun)", done.stdout)


if __name__ == "__main__":
    unittest.main()
