"""The message-table step: what it refuses in a data file or a translation, and the
table it writes (ascending ids, texts as UTF-8 bytes)."""
import os
import subprocess
import sys
import tempfile
import unittest

import msgtable

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "msgtable.py")


class ReadTable(unittest.TestCase):
    def test_entries_escapes_comments(self):
        data = "# comment\n\n20\tb\\tc\n7\tLine=%ld\\n  x \\\\ y\\r\n9\t\n".encode()
        e = msgtable.read_table("t.txt", data)
        self.assertEqual({k: v[0] for k, v in e.items()},
                         {20: "b\tc", 7: "Line=%ld\n  x \\ y\r", 9: ""})

    def test_refusals(self):
        cases = [
            (b"1\ta\n1\tb\n", "t.txt:2: id 1 already given on line 1"),
            (b"1\ta\\qb\n", "t.txt:1: bad escape"),
            (b"1\ta\\\n", "t.txt:1: bad escape"),
            (b"1\t\xc3\x28\n", "t.txt:1: not UTF-8"),
            (b"1\t\xff\n", "t.txt:1: not UTF-8"),
            (b"x1\ta\n", "t.txt:1: bad id"),
            (b"-1\ta\n", "t.txt:1: bad id"),
            (b"4294967296\ta\n", "t.txt:1: bad id"),
            (b"12 a\n", "t.txt:1: no tab"),
            (b"1\ta\r\n", "t.txt:1: carriage return"),
        ]
        for data, reason in cases:
            with self.subTest(data=data):
                with self.assertRaises(msgtable.TableError) as c:
                    msgtable.read_table("t.txt", data)
                self.assertIn(reason, str(c.exception))

    def test_largest_id(self):
        self.assertIn(4294967295, msgtable.read_table("t", b"4294967295\tx\n"))


class Conversions(unittest.TestCase):
    def test_arguments_read(self):
        cases = [
            ("plain", ()),
            ("100%% done", ()),
            ("50% off", ((1, "int"),)),  # "% o" is a conversion in C too
            ("%U and %D", ((1, "string"), (2, "string"))),
            ("%s at %d", ((1, "string"), (2, "int"))),
            ("%x and %u", ((1, "int"), (2, "int"))),
            ("%ld %lld %lu", ((1, "long"), (2, "int64"), (3, "long"))),
            ("%-*.*s", ((1, "int"), (2, "int"), (3, "string"))),
            ("%2$s %1$d", ((1, "int"), (2, "string"))),
            ("system%1$d.%2$d", ((1, "int"), (2, "int"))),
            ("%#s", ((1, "message"),)),
            ("%ls %hs", ((1, "wstring"), (2, "string"))),
            ("%8.3f %e %hd", ((1, "double"), (2, "double"), (3, "int"))),
            ("%1$s %1$s", ((1, "string"),)),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(msgtable.conversions(text), want)

    def test_not_formats(self):
        # Letters and prefixes the engine does not know start no conversion.
        for text in ["Line=%ld%\n", "50%!", "%n", "%1$d %d", "%2$d", "%1$d %1$s", "%l$d", "%",
                     "escape for % to buffer", "%zu", "%S", "%C", "%'d", "%a"]:
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    msgtable.conversions(text)


class Translation(unittest.TestCase):
    EN = {1: ("%s failed at %d", 1), 2: ("Plain.", 2), 3: ("50%!", 3), 4: ("%1$s/%2$d", 4),
          5: ("Failed to escape for % to buffer", 5), 6: ("%-8s|%*d|%.2f", 6)}

    def check(self, fr, own=frozenset()):
        msgtable.check_translation("fr.txt", {k: (v, n) for n, (k, v) in enumerate(fr.items(), 1)},
                                   "en.txt", self.EN, own)

    def test_accepted(self):
        self.check({1: "%s a échoué à %d", 2: "Simple.", 3: "50 %!", 4: "%2$d/%1$s"})
        # A "%" that starts no conversion stays plain text; widths and flags may differ.
        self.check({5: "Impossible d’échapper % vers le tampon", 6: "%s|%*d|%.3f"})
        self.check({9: "x", 2: "Simple."}, own={9})  # declared as the translation's own

    def test_refused(self):
        cases = [
            ({9: "x"}, "id 9 has no English text"),
            ({1: "%d a échoué à %s"}, "differ from the English"),
            ({1: "%s a échoué"}, "differ from the English"),
            ({2: "Simple %s."}, "differ from the English"),
            ({1: "%s à %d %"}, "starts no conversion"),
            ({1: "%s à %x"}, "differ from the English"),  # another conversion of an int
            ({1: "%s à %ld"}, "differ from the English"),
            ({5: "Impossible d’échapper % dans le tampon"}, "[% d] differ from the English []"),
            ({3: "50 % de rabais"}, "differ from the English"),  # "% d" where the English has none
            ({6: "%-8s|%d|%.2f"}, "differ from the English"),  # the "*" width reads an argument
            ({4: "%1$d/%2$s"}, "differ from the English"),
            ({1: "%s %n"}, "writes through an argument"),
        ]
        for fr, reason in cases:
            with self.subTest(fr=fr):
                with self.assertRaises(msgtable.TableError) as c:
                    self.check(fr)
                self.assertIn(reason, str(c.exception))


class Output(unittest.TestCase):
    def run_step(self, files, *args):
        with tempfile.TemporaryDirectory() as d:
            for name, data in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            out = os.path.join(d, "out.cpp")
            p = subprocess.run([sys.executable, "-B", SCRIPT, *[a.format(d=d) for a in args], "-o", out],
                               capture_output=True, text=True)
            text = None
            if os.path.exists(out):
                with open(out, encoding="utf-8") as f:
                    text = f.read()
            return p.returncode, p.stderr, text

    def test_sorted_table_with_escaped_bytes(self):
        rc, err, text = self.run_step({"en.txt": "300\tz\n5\tQuote \" back\\\\ é?\n".encode()},
                                      "{d}/en.txt", "--symbol", "tbl")
        self.assertEqual(rc, 0, err)
        self.assertLess(text.index("{5u,"), text.index("{300u,"))
        self.assertIn(r'{5u, "Quote \" back\\ \303\251\077"},', text)
        self.assertIn("const uint32_t tbl_count = 2u;", text)

    def test_argument_kinds_for_the_tests(self):
        cases = [("plain", '""'), ("%s at %ld", '"sl"'), ("%2$d %1$s", '"Psi"'), ("%#s %c", '"mi"'),
                 ("50%!", "nullptr")]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(msgtable.arguments_literal(text), want)
        rc, err, text = self.run_step({"en.txt": b"1\t%s\n"}, "{d}/en.txt", "--symbol", "t", "--arguments")
        self.assertEqual(rc, 0, err)
        self.assertIn('{1u, "%s", "s"},', text)
        self.assertIn("const TBMessageTestEntry t[] = {", text)

    def test_several_files_make_one_table(self):
        rc, err, text = self.run_step({"en.txt": b"7\tseven\n", "names.txt": b"3\tthree\n"},
                                      "{d}/en.txt", "{d}/names.txt", "--symbol", "t")
        self.assertEqual(rc, 0, err)
        self.assertLess(text.index('{3u, "three"}'), text.index('{7u, "seven"}'))
        self.assertIn("const uint32_t t_count = 2u;", text)
        rc, err, text = self.run_step({"en.txt": b"7\tseven\n", "names.txt": b"\n7\tSeven\n"},
                                      "{d}/en.txt", "{d}/names.txt", "--symbol", "t")
        self.assertEqual(rc, 1)
        self.assertIn("names.txt:2: id 7 already given in", err)
        self.assertIsNone(text)

    def test_refusal_fails_the_step(self):
        rc, err, text = self.run_step({"en.txt": b"1\t%s\n", "fr.txt": b"1\t%d\n"},
                                      "{d}/fr.txt", "--english", "{d}/en.txt", "--symbol", "t")
        self.assertEqual(rc, 1)
        self.assertIn("fr.txt:1: id 1", err)
        self.assertIsNone(text)
        # A conversion where the English text's "%" starts none fails the step at its line.
        rc, err, text = self.run_step({"en.txt": b"259\tFailed to escape for % to buffer\n",
                                       "fr.txt": "# note\n259\t\u00c9chapper % dans\n".encode()},
                                      "{d}/fr.txt", "--english", "{d}/en.txt", "--symbol", "t")
        self.assertEqual(rc, 1)
        self.assertIn("fr.txt:2: id 259: the conversions [% d] differ", err)
        self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
