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


# A small tree of writers: a legacy function with a wide form, an interface method reached
# through a helper of an unnamed namespace and bound to its slot, a function of another file
# whose helper of the same name writes nothing, and a writer of a file a person chooses.
WRITER_TREE = {
    "idl/legacy/util.toml": '[family]\nname = "util"\n\n'
                            '[[function]]\nname = "ZUSave"\ncore = "tb::core::ZUSave"\nconvert = "wide"\n\n'
                            '[[function]]\nname = "ZURead"\ncore = "tb::core::ZURead"\nconvert = "wide"\n',
    "idl/xfdl/Forms.toml": '[interface]\nname = "Forms"\nc_prefix = ""\nclass = "com.vexo.Forms"\n\n'
                           '[[method]]\nname = "ZFLWrite"\njava = "write"\nsig = "%is"\n\n'
                           '[[method]]\nname = "ZFLCount"\nsig = "%rls"\n\n'
                           '[[method]]\nname = "ZFLSign"\nsig = "%ils"\n',
    "core/src/save.cpp": "namespace tb::core {\n"
                         "int32_t ZUSave(const char *path) {\n"
                         "    tb::platform::FileReplacement file; // the file's own\n"
                         "    return file.open(path);\n}\n"
                         "int32_t ZURead(const char *path) { return read(path); }\n}\n",
    "forms/src/write.cpp": "namespace {\n"
                           "int helper(const std::string &p) {\n    FileReplacement f;\n    return f.open(p);\n}\n"
                           "int32_t zfl_write(VQSObject n, const TBWChar *name) try {\n    return helper(n, name);\n"
                           "} catch (...) { return -1; }\n"
                           "int32_t zfl_count(VQSObject n) { return 0; }\n"
                           "}  // namespace\n"
                           "void fill(Table &table) {\n    NC_SLOT(table, ZFLWrite, zfl_write);\n"
                           "    NC_SLOT(table, ZFLCount, zfl_count);\n}\n",
    "forms/src/other.cpp": "namespace {\nint helper(int x) { return x; }\n"
                           "int32_t zfl_sign(VQSObject n) { return helper(1); }\n}\n"
                           "void fill_other(Table &t) { t.set(Forms_Slot_ZFLSign, &zfl_sign); }\n",
    "viewer/src/dialog.cpp": "int32_t View::show_advanced(int w) {\n    return ZUSave(\"x\");\n}\n"
                             "int32_t sc_advanced(VQSObject o) { return view->show_advanced(0); }\n"
                             "void fill_view(Table &t) { t.set(Forms_Slot_ZFLCount, &sc_advanced); }\n",
}

C_ROWS = ["ZUSave", "ZUSaveW", "ZFLWrite", "ZFLWriteW"]


def door_tables(c_rows, java_rows):
    return {
        "formnodes/tests/system_saving.cpp":
            "std::vector<Door> file_doors(const std::string &input) {\n    return {\n"
            + "".join(f'        {{"{r}", [](VQSObject f, const std::string &t) {{ return 0; }}}},\n' for r in c_rows)
            + "    };\n}\n\nstd::vector<Door> written_back_doors(const std::string &a) {\n    return {};\n}\n",
        "jnibind/test/FormsTest.java":
            "String[] doors = {" + ", ".join(f'"{r}"' for r in java_rows) + "};\n",
    }


class Writers(unittest.TestCase):
    def test_every_public_writer_is_found_and_nothing_else(self):
        top = tree(WRITER_TREE)
        found = check.writers(top)
        self.assertEqual(sorted(found["C"]), sorted(C_ROWS))
        self.assertEqual(sorted(found["Java"]), ["write"])

    def test_a_writer_without_a_row_fails_naming_it(self):
        top = tree({**WRITER_TREE, **door_tables(C_ROWS, ["write"])})
        self.assertEqual(check.check_doors(top), [])
        for missing in C_ROWS:
            with self.subTest(missing=missing):
                top = tree({**WRITER_TREE, **door_tables([r for r in C_ROWS if r != missing], ["write"])})
                faults = check.check_doors(top)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(f"no row for {missing} (C)", faults[0])
        top = tree({**WRITER_TREE, **door_tables(C_ROWS, [])})
        faults = check.check_doors(top)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("no row for write (Java)", faults[0])

    def test_a_table_that_is_gone_fails(self):
        tables = door_tables(C_ROWS, ["write"])
        del tables["jnibind/test/FormsTest.java"]
        faults = check.check_doors(tree({**WRITER_TREE, **tables}))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("FormsTest.java: the table of every Java writer", faults[0])

    def test_the_sources_tables_hold_every_writer(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        found = check.writers(root)
        # The writers every release has had are among those found: the search finds them.
        for name in ("ZFLWriteForm", "ZFLWriteFormW", "ZUSaveFile", "B64EncodeFromFileW", "Config_UpdateFiles"):
            self.assertIn(name, found["C"])
        for name in ("writeForm", "extractInstance", "updateFiles"):
            self.assertIn(name, found["Java"])
        self.assertEqual(check.check_doors(root, found=found), [])


if __name__ == "__main__":
    unittest.main()
