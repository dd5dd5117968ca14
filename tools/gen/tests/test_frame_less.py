"""What the implementation header gives of each method for the calls made without the C
functions' frame (modulekit/direct_calls.h): the stub's reporting source, and per method its
lowest table version and whether the frame asks the slot's string kind, equal to the stub's
own records."""
import glob
import os
import re
import unittest

from tbgen import emit, resolve

PROFILES = "[profile.plain]\nstatus_width = 32\n"

NODE = """[interface]
name = "Node"
class = "com.vexo.Node"
version = 0x01020300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "plain"
singleton = "none"
{extra}
[[method]]
name = "GetName"
sig = "%os"
params = ["name"]
result = "status"
since = 0x01000300

[[method]]
name = "GetKind"
sig = "%olu"
params = ["kind"]
result = "status"
since = 0x01000300

[[method]]
name = "FirstByType"
sig = "%ihs%oo__com.vexo.Node"
params = ["type", "child"]
result = "status"
since = 0x01010300

[[method]]
name = "SetText"
sig = "%ils%is"
params = ["at", "text"]
result = "status"
since = 0x01020300

[[method]]
name = "Read"
sig = "%is%os"
params = ["charSet", "text"]
result = "status"
since = 0x01020300
hand = true
"""


def load(extra=""):
    return resolve.resolve([("f.toml", NODE.format(extra=extra))],
                           resolve.load_profiles("p.toml", PROFILES))[0]


def header_values(impl, name):
    """{method: (since, text)} as the implementation header defines them."""
    since = dict(re.findall(rf"#define {name}_SINCE_(\w+) (0x[0-9A-F]{{8}}u)", impl))
    text = dict(re.findall(rf"#define {name}_TEXT_(\w+) ([01])\b", impl))
    return {m: (since[m], text[m] == "1") for m in since}


def stub_values(stub):
    """{method: (version, text)} as the stub's method records hold them."""
    out = {}
    for m, fields in re.findall(r"tb::frame::Method kM_(\w+)\{([^}]*)\}", stub):
        f = [x.strip() for x in fields.split(",")]
        out[m] = (f[3], f[10] == "true")
    return out


class FrameLess(unittest.TestCase):
    def test_each_method_gives_its_version_and_kind_test(self):
        it = load()
        impl = emit.impl_header(it)
        self.assertIn('#define Node_STUB_SOURCE "gen_c/stubs/Node_stub"', impl)
        cases = [("GetName", "0x01000300u", True), ("GetKind", "0x01000300u", False),
                 ("FirstByType", "0x01010300u", False), ("SetText", "0x01020300u", True),
                 # a method whose C functions are written by hand is described all the same
                 ("Read", "0x01020300u", True)]
        got = header_values(impl, "Node")
        self.assertEqual(sorted(got), sorted(c[0] for c in cases))
        for name, since, text in cases:
            with self.subTest(name):
                self.assertEqual(got[name], (since, text))
                self.assertIn(f"#define Node_SINCE_{name} {since}\n#define Node_TEXT_{name} {int(text)}\n", impl)

    def test_the_stub_reports_as_the_header_says_and_checks_its_records(self):
        it = load()
        impl, stub = emit.impl_header(it), emit.stub(it)
        self.assertIn("constexpr const char *kSource = Node_STUB_SOURCE;", stub)
        self.assertNotIn('"gen_c/stubs/', stub)
        records = stub_values(stub)
        self.assertEqual(sorted(records), ["FirstByType", "GetKind", "GetName", "SetText"])
        self.assertEqual({m: v for m, v in header_values(impl, "Node").items() if m != "Read"}, records)
        for m in records:
            with self.subTest(m):
                self.assertIn(
                    f"static_assert(kM_{m}.level == Node_LEVEL && kM_{m}.slot == Node_Slot_{m} && "
                    f"kM_{m}.version == Node_SINCE_{m} && kM_{m}.id == Node_ID_{m} && "
                    f"kM_{m}.text == (Node_TEXT_{m} != 0));", stub)

    def test_a_declaration_without_c_functions_names_no_stub(self):
        impl = emit.impl_header(load("c_functions = false\n"))
        self.assertNotIn("STUB_SOURCE", impl)
        self.assertIn("#define Node_SINCE_GetName 0x01000300u", impl)

    def test_the_shipped_interfaces_headers_agree_with_their_stubs(self):
        here = os.path.dirname(os.path.abspath(__file__))
        idl = os.path.normpath(os.path.join(here, "..", "..", "..", "idl"))
        profiles = resolve.load_profiles(os.path.join(idl, "profiles.toml"))
        files = sorted(glob.glob(os.path.join(idl, "dom", "*.toml")))
        checked = 0
        for it in resolve.load_definitions(files, profiles, idl):
            if not it.c_functions:
                continue
            header = header_values(emit.impl_header(it), it.name)
            for m, values in stub_values(emit.stub(it)).items():
                self.assertEqual(header[m], values, f"{it.name}.{m}")
                checked += 1
        self.assertGreater(checked, 100)


if __name__ == "__main__":
    unittest.main()
