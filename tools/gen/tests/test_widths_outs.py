"""Implementation status widths, pointer-sized handles and several optional text outs."""
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.short]
status_width = 16
boolean_width = 32
installer_width = 16
impl_status_width = 32
[profile.plain]
status_width = 32
"""

ONE = """[interface]
name = "Deco"
class = "com.vexo.Deco"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "{profile}"
singleton = "none"
c_prefix = ""
{methods}"""

TEXTS = """
[[method]]
name = "DGet"
sig = "%ils%os%os%rs"
params = ["run", "left", "centre", "right"]
result = "status"
since = 0x01000300
optional_outs = {optional}
"""

CHECK = """
[[method]]
name = "DCheck"
sig = "%ilpu%ilp%rhs"
params = ["window", "data", "answer"]
result = "status"
since = 0x01000300
defaults = { answer = -1 }
"""


def load(text, profiles=PROFILES):
    return resolve.resolve([("f.toml", text)], resolve.load_profiles("p.toml", profiles))[0]


class ImplStatusWidth(unittest.TestCase):
    def test_slot_returns_the_implementation_width_function_its_own(self):
        cases = [
            # profile, the C function's status, the slot's status
            ("short", "int16_t", "int32_t"),
            ("plain", "int32_t", "int32_t"),
        ]
        for profile, fn, slot in cases:
            with self.subTest(profile=profile):
                it = load(ONE.format(profile=profile, methods=TEXTS.format(optional="[]")))
                self.assertIn(f"TB_API {fn} DGet(VQSObject object, int32_t run,", emit.public_header(it))
                impl = emit.impl_header(it)
                self.assertIn(f"typedef {slot} (*Deco_DGet_SlotA)(VQSObject object, int32_t run,", impl)
                self.assertIn(f"typedef {slot} (*Deco_DGet_SlotW)(VQSObject object, int32_t run,", impl)

    def test_a_value_method_keeps_its_result_type(self):
        value = ('[[method]]\nname = "DSize"\nsig = "%rhs"\nparams = []\nresult = "value"\n'
                 'since = 0x01000300\n')
        impl = emit.impl_header(load(ONE.format(profile="short", methods=value)))
        self.assertIn("typedef int16_t (*Deco_DSize_SlotA)(VQSObject object);", impl)

    def test_refused_widths(self):
        with self.assertRaises(resolve.DefinitionError) as cm:
            resolve.load_profiles("p.toml", "[profile.x]\nimpl_status_width = 24\n")
        self.assertEqual(cm.exception.errors,
                         ["p.toml:2: profile 'x': impl_status_width must be one of (0, 16, 32)"])


class Handles(unittest.TestCase):
    def test_window_handles_are_unsigned_pointer_sized(self):
        self.assertEqual(resolve.parse_signature("%ilpu%ilp"),
                         [("in", False, "lpu", ""), ("in", False, "lp", "")])
        it = load(ONE.format(profile="plain", methods=CHECK))
        self.assertIn("DCheck(VQSObject object, uintptr_t window, intptr_t data, int16_t *answer)",
                      emit.public_header(it))
        self.assertEqual(it.methods[0].params[2].default, "-1")  # the preset the definition names


class SeveralOptionalTexts(unittest.TestCase):
    def test_frees_every_text_after_a_failure_only_with_several(self):
        cases = [
            ('["left", "centre", "right"]', True),
            ('["left", "right"]', True),
            ('["left"]', False),   # one optional text: nothing else to free
            ("[]", False),
        ]
        for optional, several in cases:
            with self.subTest(optional=optional):
                it = load(ONE.format(profile="short", methods=TEXTS.format(optional=optional)))
                self.assertEqual(it.methods[0].multi_out, several)
                self.assertEqual("/*multiOut*/ true" in emit.stub(it), several)


if __name__ == "__main__":
    unittest.main()
