#!/usr/bin/env python3
"""scripts/check_file_writes.py on small planted trees: a user's file written by name is
found in every spelling the check knows, a read is not, and a listed file of the program's
own passes only with its count."""
import atexit
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_file_writes as check  # noqa: E402


def tree(files):
    top = tempfile.mkdtemp(prefix="tb-file-writes-")
    # Each planted tree goes with the run that made it.
    atexit.register(shutil.rmtree, top, True)
    for rel, text in files.items():
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return top


class FileWrites(unittest.TestCase):
    def test_each_spelling_of_a_write_is_found(self):
        writes = [
            'FILE *f = std::fopen(path, "wb");',
            'FILE *f = fopen(path, "a");',
            'FILE *f = ZUFopen(path, mode);',
            "int fd = ::open(path, O_WRONLY | O_CREAT, 0600);",
            "int fd = openat(dir, name,\n    O_RDWR);",
            "const int flags = O_WRONLY | O_TRUNC;\nint fd = ::open(path, flags);",
            "std::ofstream out(path);",
            "file.open(QIODevice::WriteOnly);",
            'VQSObject p = DPOpenFileW(path, u"wb");',
            "::rename(a, b);",
            "std::rename(a, b);",
            "renameat(d, a, d, b);",
            "Files.write(path, bytes);",
        ]
        for code in writes:
            with self.subTest(code=code):
                top = tree({"lib/src/save.cpp": "void f() {\n" + code + "\n}\n"})
                faults = check.check(top, own={})
                self.assertEqual(len(faults), 1, faults)
                self.assertIn("lib/src/save.cpp:", faults[0])

    def test_reads_declarations_and_tests_are_not_writes(self):
        top = tree({
            "lib/src/read.cpp": 'FILE *f = std::fopen(path, "rb");\n'
                                "int fd = ::open(path, O_RDONLY | O_CLOEXEC);\n"
                                "const int flags = O_RDONLY | O_DIRECTORY;\nint d = open(dir, flags);\n"
                                'VQSObject p = DPOpenFile(path, "rb");\n'
                                "FILE *ZUFopen(const char *path, const char *mode);\n"
                                "int32_t st = rename(element);\n"
                                "// std::fopen(path, \"wb\") in a comment\n",
            "lib/tests/test_save.cpp": 'FILE *f = std::fopen(path, "wb");\n',
            "platform/replace_file.cpp": "int fd = ::openat(d, n, O_RDWR | O_CREAT);\n",
        })
        self.assertEqual(check.check(top, own={}), [])

    def test_a_listed_file_passes_with_its_count_only(self):
        top = tree({"lib/src/log.cpp": 'FILE *f = std::fopen(log, "a");\n'})
        self.assertEqual(check.check(top, own={"lib/src/log.cpp": (1, "the log")}), [])
        faults = check.check(top, own={"lib/src/log.cpp": (2, "the log")})
        self.assertEqual(len(faults), 1)
        self.assertIn("1 writes", faults[0])
        faults = check.check(top, own={"lib/src/log.cpp": (1, "the log"), "lib/src/gone.cpp": (1, "x")})
        self.assertEqual(len(faults), 1)
        self.assertIn("gone.cpp", faults[0])


if __name__ == "__main__":
    unittest.main()
