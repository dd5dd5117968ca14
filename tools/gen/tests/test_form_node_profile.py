"""The form nodes' profile: booleans as wide as their method's status, 16-bit statuses
judged on the low bits of a 32-bit implementation status (slot_status_width)."""
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.fn]
status_width = 16
boolean_width = "status"
installer_width = 16
slot_status_width = 32
[profile.wide]
status_width = 16
boolean_width = 32
installer_width = 16
impl_status_width = 32
"""

ONE = """[interface]
name = "Node"
class = "com.vexo.Node"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "{profile}"
singleton = "none"
c_prefix = ""

[[method]]
name = "Short"
sig = "%ib%rb"
params = ["flag", "answer"]
result = "status"
since = 0x01000300

[[method]]
name = "Long"
sig = "%ib%rb"
params = ["flag", "answer"]
result = "status"
since = 0x01000300
status_width = 32

[[method]]
name = "Ask"
sig = "%rb"
params = []
result = "value"
since = 0x01000300
"""


def load(profile):
    profiles = resolve.load_profiles("p.toml", PROFILES)
    return resolve.resolve([("f.toml", ONE.format(profile=profile))], profiles)[0]


class FormNodeProfile(unittest.TestCase):
    def test_booleans_follow_the_status_width(self):
        cases = [
            # profile, method, C function's prototype
            ("fn", "Short", "TB_API int16_t Short(VQSObject object, int16_t flag, int16_t *answer);"),
            ("fn", "Long", "TB_API int32_t Long(VQSObject object, int32_t flag, int32_t *answer);"),
            ("fn", "Ask", "TB_API int16_t Ask(VQSObject object);"),
            ("wide", "Short", "TB_API int16_t Short(VQSObject object, int32_t flag, int32_t *answer);"),
            ("wide", "Ask", "TB_API int32_t Ask(VQSObject object);"),
        ]
        for profile, method, proto in cases:
            with self.subTest(profile=profile, method=method):
                self.assertIn(proto, emit.public_header(load(profile)))

    def test_boolean_outs_keep_their_false_preset(self):
        it = load("fn")
        for m in it.methods[:2]:
            self.assertEqual(m.params[1].default, "-1")

    def test_low_bits_only_for_16_bit_statuses_of_the_profile(self):
        cases = [
            ("fn", "Short", True),
            ("fn", "Long", False),
            ("fn", "Ask", False),
            ("wide", "Short", False),
        ]
        for profile, method, low in cases:
            with self.subTest(profile=profile, method=method):
                it = load(profile)
                m = next(x for x in it.methods if x.name == method)
                self.assertEqual("/*lowBits*/ true" in emit.method_record(m, it), low)

    def test_null_text_lists_refused_only_where_the_profile_says(self):
        method = ('\n[[method]]\nname = "Mark"\nsig = "%ias"\nparams = ["names"]\n'
                  'result = "status"\nsince = 0x01000300\n')
        cases = [("fn", True), ("wide", False)]
        for profile, checked in cases:
            with self.subTest(profile=profile):
                checked_fn = PROFILES.replace("[profile.fn]\n", "[profile.fn]\nnull_list = \"refused\"\n")
                profiles = resolve.load_profiles("p.toml", checked_fn)
                it = resolve.resolve([("f.toml", ONE.format(profile=profile) + method)], profiles)[0]
                m = next(x for x in it.methods if x.name == "Mark")
                self.assertEqual("/*listEntries*/ true" in emit.method_record(m, it), checked)

    def test_slot_typedefs_return_32_bits(self):
        impl = emit.impl_header(load("fn"))
        self.assertIn("typedef int32_t (*Node_Short_SlotA)(VQSObject object, int16_t flag, int16_t *answer);", impl)
        self.assertIn("typedef int32_t (*Node_Long_SlotW)(VQSObject object, int32_t flag, int32_t *answer);", impl)

    def test_refused_values(self):
        cases = [
            ("[profile.x]\nboolean_width = \"method\"\n",
             "p.toml:2: profile 'x': boolean_width must be one of (16, 32, 'status')"),
        ]
        for text, error in cases:
            with self.subTest(text=text):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    resolve.load_profiles("p.toml", text)
                self.assertEqual(cm.exception.errors, [error])


if __name__ == "__main__":
    unittest.main()
