"""Kept out strings: the wrapper and data names the generator writes, and refused keys."""
import unittest

from tbgen import emit, resolve

PROFILES = "[profile.plain]\nstatus_width = 32\n"

ONE = """[interface]
name = "Node"
class = "com.vexo.Node"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "plain"
singleton = "none"

[[method]]
name = "GetInfo"
sig = "%ils%ias%os%rs"
params = ["which", "names", "type", "literal"]
result = "status"
since = 0x01000300
kept = {kept}
"""


def load(kept):
    return resolve.resolve([("f.toml", ONE.format(kept=kept))],
                           resolve.load_profiles("p.toml", PROFILES))[0]


class Kept(unittest.TestCase):
    def test_each_kept_out_names_its_data_by_the_callers_kind(self):
        stub = emit.stub(load('{ literal = "GetInfo_theLiteralPtr" }'))
        for line in [
            'tb::frame::KeptOut<char> w_literal(literal, u"GetInfo_theLiteralPtrA");',
            'tb::frame::KeptOut<char16_t> w_literal(literal, u"GetInfo_theLiteralPtrW");',
            # a by-procedure call whose caller is wide keeps the wide copy
            'tb::frame::KeptOut<char16_t> w_literal(reinterpret_cast<TBWChar **>(literal), '
            'u"GetInfo_theLiteralPtrW");',
            # an out that is not kept stays a new string of the caller's
            "tb::frame::StrOut<char> w_type(type);",
        ]:
            self.assertIn(line, stub)

    def test_refused(self):
        message = ('f.toml:17: method \'GetInfo\': kept = { <out string> = "<data name>" } '
                   "names single out strings")
        cases = [
            ('{ which = "X" }', "a number"),
            ('{ names = "X" }', "an in list"),
            ('{ nothing = "X" }', "no such parameter"),
            ('{ literal = "two words" }', "a name that is no identifier"),
            ('{ literal = 3 }', "a name that is no string"),
            ('"GetInfo"', "no table"),
        ]
        for kept, why in cases:
            with self.subTest(why):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    load(kept)
                self.assertEqual(cm.exception.errors, [message])


if __name__ == "__main__":
    unittest.main()
