#!/usr/bin/env python3
"""Tests of check_test_labels.py on a small CMake project made for them: programs that start
threads by themselves, through a shared object and through a loaded module, and tests
labelled right, not at all, both ways and "nothreads" over a program that can start a
thread. Each wrong test must be named; the right ones must pass."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_test_labels.py")

SOURCES = {
    "plain.c": "int main(void) { return 0; }\n",
    "threaded.c": textwrap.dedent("""\
        #include <pthread.h>
        static void *run(void *arg) { return arg; }
        int main(void) {
            pthread_t t;
            if (pthread_create(&t, 0, run, 0) != 0) return 1;
            return pthread_join(t, 0);
        }
        """),
    "starter.c": textwrap.dedent("""\
        #include <pthread.h>
        static void *run(void *arg) { return arg; }
        int start_one(void) {
            pthread_t t;
            return pthread_create(&t, 0, run, 0) || pthread_join(t, 0);
        }
        """),
    "uses_starter.c": "int start_one(void);\nint main(int argc, char **argv) { (void)argv; return argc > 5 ? start_one() : 0; }\n",
    "loader.c": textwrap.dedent("""\
        #include <dlfcn.h>
        int load(const char *path) { return dlopen(path, RTLD_NOW) != 0; }
        """),
    "uses_loader.c": "int load(const char *);\nint main(int argc, char **argv) { return argc > 5 ? load(argv[1]) : 0; }\n",
    "CMakeLists.txt": textwrap.dedent("""\
        cmake_minimum_required(VERSION 3.25)
        project(planted C)
        enable_testing()
        find_package(Threads REQUIRED)
        option(PLANT "add the wrongly labelled tests" ON)
        add_executable(plain plain.c)
        add_executable(threaded threaded.c)
        target_link_libraries(threaded PRIVATE Threads::Threads)
        add_library(starter SHARED starter.c)
        target_link_libraries(starter PRIVATE Threads::Threads)
        add_executable(uses_starter uses_starter.c)
        target_link_libraries(uses_starter PRIVATE starter)
        add_library(loader SHARED loader.c)
        target_link_libraries(loader PRIVATE ${CMAKE_DL_LIBS})
        add_executable(uses_loader uses_loader.c)
        target_link_libraries(uses_loader PRIVATE loader)
        add_library(module MODULE starter.c)
        target_link_libraries(module PRIVATE Threads::Threads)
        set_target_properties(module PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
        function(labelled name label)
          add_test(NAME ${name} COMMAND ${ARGN})
          if(label)
            set_property(TEST ${name} PROPERTY LABELS ${label})
          endif()
        endfunction()
        labelled(plain_nothreads "nothreads" plain)
        labelled(threaded_threads "threads" threaded)
        labelled(plain_threads "threads" plain)
        labelled(script_of_plain "nothreads" sh -c true $<TARGET_FILE:plain>)
        labelled(inspects_starter "nothreads" sh -c true $<TARGET_FILE:starter>)
        if(PLANT)
          labelled(unlabelled "" plain)
          labelled(other_label_only "slow" plain)
          labelled(both_ways "threads;nothreads" plain)
          labelled(threaded_nothreads "nothreads" threaded)
          labelled(starter_nothreads "nothreads" uses_starter)
          labelled(loader_nothreads "nothreads" uses_loader)
          labelled(script_of_threaded "nothreads" sh -c true $<TARGET_FILE:threaded>)
        endif()
        """),
}
WRONG = ["unlabelled", "other_label_only", "both_ways", "threaded_nothreads", "starter_nothreads",
         "loader_nothreads", "script_of_threaded"]
RIGHT = ["plain_nothreads", "threaded_threads", "plain_threads", "script_of_plain", "inspects_starter"]


class CheckTestLabels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        src = os.path.join(cls.tmp.name, "src")
        os.mkdir(src)
        for name, text in SOURCES.items():
            with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                f.write(text)
        cls.build = os.path.join(cls.tmp.name, "build")
        env = dict(os.environ, CCACHE_DISABLE="1")
        subprocess.run(["cmake", "-S", src, "-B", cls.build, "-G", "Ninja"], check=True, capture_output=True, env=env)
        subprocess.run(["cmake", "--build", cls.build], check=True, capture_output=True, env=env)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self):
        return subprocess.run([sys.executable, "-B", CHECK, self.build, "--modules", os.path.join(self.build, "modules")],
                              capture_output=True, text=True)

    def configure(self, plant):
        subprocess.run(["cmake", f"-DPLANT={'ON' if plant else 'OFF'}", self.build], check=True, capture_output=True)

    def test_planted_tests_are_named_and_fail_the_check(self):
        self.configure(True)
        done = self.check()
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        problems = [line for line in done.stdout.splitlines() if not line.startswith("test labels:")]
        for name in WRONG:
            self.assertTrue(any(name in line for line in problems), f"{name} not reported:\n{done.stdout}")
        for name in RIGHT:
            self.assertFalse(any(line.startswith(name + ":") for line in problems), f"{name} reported:\n{done.stdout}")

    def test_reasons_name_the_file_that_starts_threads(self):
        self.configure(True)
        out = self.check().stdout
        self.assertRegex(out, r"starter_nothreads: .*can start a thread: pthread_create is imported \(through .*libstarter")
        self.assertRegex(out, r"loader_nothreads: .*can start a thread: pthread_create is imported \(through .*module")

    def test_right_labels_pass(self):
        self.configure(False)
        done = self.check()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("test labels: 2 threads, 3 nothreads", done.stdout)


if __name__ == "__main__":
    unittest.main()
