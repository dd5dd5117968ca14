"""The web-service families: the by-procedure character out's room (byproc_char), the
second block that starts on an implementation id, and the definitions that
import_members.py writes from the transcribed member tables."""
import pathlib
import subprocess
import sys
import tempfile
import tomllib
import unittest

from tbgen import emit, resolve

ROOT = pathlib.Path(__file__).resolve().parents[3]

PROFILES = """
[profile.room]
status_width = 32
[profile.caller]
status_width = 32
byproc_char = "caller"
"""

CHARS = """[interface]
name = "Msg"
class = "com.Tamberly.wsif.Msg"
version = 0x01000300
min_version = 0x01000300
base = "com.Tamberly.VQSObject"
base_id = 5000
profile = "{profile}"
singleton = "none"

[[method]]
name = "GetChar"
sig = "%is%rc"
params = ["name", "value"]
result = "status"
since = 0x01000300

[[method]]
name = "Later"
sig = "%ib"
params = ["on"]
result = "status"
since = 0x01000300
continue_at = 9001
"""


def resolved(text):
    return resolve.resolve([("f.toml", text)], resolve.load_profiles("p.toml", PROFILES))


class WebServiceKeys(unittest.TestCase):
    def test_byproc_character_room_by_profile(self):
        # "room": a narrow by-procedure caller's character out has room for a wide one and
        # its preset clears two bytes; "caller": one byte for a narrow caller.
        for profile, room in (("room", True), ("caller", False)):
            with self.subTest(profile=profile):
                body = emit.stub(resolved(CHARS.format(profile=profile))[0])
                self.assertEqual("tb::frame::CharOut<char> w_value(value, true);" in body, room)
                self.assertIn("tb::frame::CharOut<char16_t> w_value(", body)

    def test_second_block_starts_on_an_implementation_id(self):
        it = resolved(CHARS.format(profile="caller"))[0]
        later = it.methods[1]
        self.assertEqual((later.impl_id, later.id), (9001, 9002))

    def test_unknown_room_is_refused(self):
        with self.assertRaises(resolve.DefinitionError) as cm:
            resolve.load_profiles("p.toml", '[profile.x]\nbyproc_char = "two"\n')
        self.assertIn("profile 'x': byproc_char must be one of", cm.exception.errors[0])


class ImportedDefinitions(unittest.TestCase):
    """The definitions and the export list in the tree are what the transcription gives."""

    def run_import(self, *args):
        return subprocess.run([sys.executable, "-B", str(ROOT / "tools/gen/import_members.py"), *args],
                              capture_output=True, text=True)

    def test_definitions_are_up_to_date(self):
        r = self.run_import("--check", str(ROOT / "idl/wsdl/members.txt"), str(ROOT / "idl/wsdl"),
                            str(ROOT / "capilib/tests/exports/wsdl.txt"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_export_counts_by_family(self):
        # The WSDL object model and its factory (328 functions) and the documents' parts,
        # readers, writers and the WSIF interfaces (475).
        first = {"WSDLBinding", "WSDLBindingFault", "WSDLBindingInput", "WSDLBindingOperation",
                 "WSDLBindingOutput", "WSDLFault", "WSDLDefinition", "WSDLImport",
                 "WSDLExtensibilityElement", "WSDLExtensionDeserializer", "WSDLExtensionSerializer",
                 "WSDLExtensionRegistry", "WSDLFactory"}
        names = [n.strip() for n in (ROOT / "capilib/tests/exports/wsdl.txt").read_text().splitlines()
                 if n.strip() and not n.startswith("#")]
        self.assertEqual(len(set(names)), len(names))
        self.assertEqual(sum(1 for n in names if n.split("_")[0] in first), 328)
        self.assertEqual(sum(1 for n in names if n.split("_")[0] not in first), 475)

    def test_faulty_rows_are_refused(self):
        good = ("interface X com.Tamberly.X base=VQSObject B=5000 profile=ws31b singleton=none part=b\n"
                "0 SetName %is name nwp 5011 8/20\n")
        cases = [
            ("a wrong stub id", good.replace("5011", "5012"), "stub id 5012, the rule gives 5011"),
            ("a wrong byte count", good.replace("8/20", "12/24"), "bytes 12/24, the parameters give 8/20"),
            ("a wide form without text", good.replace("%is name", "%ib on"), "forms 'nwp' do not match"),
            ("a slot gap", good.replace("0 SetName", "1 SetName"), "slot 1, expected 0"),
        ]
        for name, text, error in cases:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as d:
                    src = pathlib.Path(d) / "members.txt"
                    src.write_text(text)
                    r = self.run_import(str(src), d, str(pathlib.Path(d) / "list.txt"))
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(error, r.stderr)
                    self.assertFalse((pathlib.Path(d) / "X.toml").exists())

    def test_comment_lines_reach_the_definition(self):
        """A no_object line marks every interface after it, an about line gives its header's
        first line, and doc and doc_arg lines the comment of the row above; an about line
        below a method row is refused."""
        text = ('no_object a program registers its own classes\n'
                'interface X com.Tamberly.X base=VQSObject B=5000 profile=ws31b singleton=none part=b\n'
                'about a "named" thing.\n'
                '0 SetName %is name nwp 5011 8/20\n'
                'doc Sets the name\n'
                'doc_arg name the new name\n')
        with tempfile.TemporaryDirectory() as d:
            src = pathlib.Path(d) / "members.txt"
            src.write_text(text)
            r = self.run_import(str(src), d, str(pathlib.Path(d) / "list.txt"))
            self.assertEqual(r.returncode, 0, r.stderr)
            data = tomllib.loads((pathlib.Path(d) / "X.toml").read_text())
            self.assertEqual(data["interface"]["doc"], 'a "named" thing.')
            self.assertEqual(data["interface"]["unimplemented"], "a program registers its own classes")
            self.assertEqual(data["method"][0]["doc"], "Sets the name")
            self.assertEqual(data["method"][0]["doc_args"], {"name": "the new name"})
            src.write_text(text + "about too late\n")
            r = self.run_import(str(src), d, str(pathlib.Path(d) / "list.txt"))
            self.assertEqual(r.returncode, 1)
            self.assertIn("an about line belongs right under its interface line", r.stderr)


if __name__ == "__main__":
    unittest.main()
