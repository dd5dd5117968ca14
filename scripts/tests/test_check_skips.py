#!/usr/bin/env python3
"""Tests of check_skips.py on the results of a real CTest run: a small CMake project whose
tests pass, skip by their exit code and skip the way GoogleTest reports GTEST_SKIP (the
line CTest's skip pattern matches). A skip the allow-list does not name fails the check
and is named; listed skips with reasons pass; a listed name without a reason fails."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_skips.py")

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(planted NONE)
    enable_testing()
    add_test(NAME Suite.Passes COMMAND sh -c "exit 0")
    add_test(NAME Suite.SkipsByCode COMMAND sh -c "exit 77")
    set_tests_properties(Suite.SkipsByCode PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME Suite.SkipsLikeGoogleTest COMMAND sh -c "echo '[  SKIPPED ] Suite.SkipsLikeGoogleTest (0 ms)'")
    set_tests_properties(Suite.SkipsLikeGoogleTest PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
    """)

SKIPPED = ["Suite.SkipsByCode", "Suite.SkipsLikeGoogleTest"]


class CheckSkips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="check_skips_")
        source = os.path.join(cls.tmp.name, "src")
        cls.build = os.path.join(cls.tmp.name, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", cls.build], check=True, capture_output=True)
        cls.junit = os.path.join(cls.build, "results.xml")
        # CTest itself succeeds: a skip is no failure to it, which is why the check exists.
        subprocess.run(["ctest", "--test-dir", cls.build, "--output-junit", cls.junit], check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self, allowed):
        listed = os.path.join(self.tmp.name, "allowed-skips")
        with open(listed, "w", encoding="utf-8") as f:
            f.write("# Tests that may report \"skipped\".\n" + allowed)
        return subprocess.run([sys.executable, "-B", CHECK, self.junit, listed], capture_output=True, text=True)

    def test_unlisted_skips_fail_and_are_named(self):
        done = self.check("")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("skipped and not allowed in", done.stdout)
        for name in SKIPPED:
            self.assertTrue(any(line.endswith(": " + name) for line in done.stdout.splitlines()),
                            f"{name} not named:\n{done.stdout}")
        self.assertNotIn("Suite.Passes", done.stdout)

    def test_one_listed_skip_leaves_the_other_failing(self):
        done = self.check("Suite.SkipsByCode # needs a device\n")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("Suite.SkipsLikeGoogleTest", done.stdout)
        self.assertNotIn("Suite.SkipsByCode", done.stdout)

    def test_listed_skips_with_reasons_pass(self):
        done = self.check("Suite.SkipsByCode # needs a device\nSuite.SkipsLikeGoogleTest # needs root\n")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("skips: 2, all listed", done.stdout)

    def test_a_listed_name_without_a_reason_fails(self):
        done = self.check("Suite.SkipsByCode # needs a device\nSuite.SkipsLikeGoogleTest\n")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("'Suite.SkipsLikeGoogleTest' has no reason", done.stdout)


if __name__ == "__main__":
    unittest.main()
