"""Slots that return 32 bits for 16-bit statuses, and the singleton style per method."""
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.lib]
status_width = 16
boolean_width = 16
installer_width = 16
slot_status_width = 32
[profile.full]
status_width = 16
impl_status_width = 32
"""

ONE = """[interface]
name = "Lib"
class = "com.vexo.Lib"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "{profile}"
singleton = "{singleton}"
c_prefix = ""
{methods}"""

METHOD = """
[[method]]
name = "{name}"
sig = "%ils%rs"
params = ["run", "text"]
result = "status"
since = 0x01000300
{extra}
"""


def load(text, profiles=PROFILES):
    return resolve.resolve([("f.toml", text)], resolve.load_profiles("p.toml", profiles))[0]


class SlotStatusWidth(unittest.TestCase):
    def test_slots_return_32_bits_and_16_bit_statuses_count_by_their_low_bits(self):
        cases = [
            # profile, method's extra keys, C function's status, slot's status, low bits
            ("lib", "", "int16_t", "int32_t", True),
            ("lib", "status_width = 32", "int32_t", "int32_t", False),
            ("full", "", "int16_t", "int32_t", False),  # tested in full
        ]
        for profile, extra, fn, slot, low in cases:
            with self.subTest(profile=profile, extra=extra):
                it = load(ONE.format(profile=profile, singleton="none",
                                     methods=METHOD.format(name="Get", extra=extra)))
                self.assertEqual(it.methods[0].low_bits, low)
                self.assertIn(f"TB_API {fn} Get(VQSObject object, int32_t run,", emit.public_header(it))
                self.assertIn(f"typedef {slot} (*Lib_Get_SlotA)(VQSObject object, int32_t run,",
                              emit.impl_header(it))
                self.assertEqual("/*lowBits*/ true" in emit.stub(it), low)

    def test_a_value_method_keeps_its_result_type(self):
        value = ('[[method]]\nname = "Count"\nsig = "%rhs"\nparams = []\nresult = "value"\n'
                 'since = 0x01000300\n')
        it = load(ONE.format(profile="lib", singleton="none", methods=value))
        self.assertIn("typedef int16_t (*Lib_Count_SlotA)(VQSObject object);", emit.impl_header(it))
        self.assertFalse(it.methods[0].low_bits)

    def test_refused_profiles(self):
        cases = [
            ("[profile.x]\nslot_status_width = 16\n",
             "p.toml:2: profile 'x': slot_status_width must be one of (0, 32)"),
            ("[profile.x]\nimpl_status_width = 32\nslot_status_width = 32\n",
             "p.toml:3: profile 'x': impl_status_width (tested in full) and slot_status_width "
             "(counted by the low bits) exclude each other"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    resolve.load_profiles("p.toml", text)
                self.assertEqual(cm.exception.errors, [message])


class SingletonStylePerMethod(unittest.TestCase):
    def test_each_method_finds_the_singleton_in_its_own_style(self):
        cases = [
            # interface style, method's style, frame the plain forms call, cells kept
            ("cached", "", "call_singleton<", 3),
            ("cached", 'singleton_style = "uncached"', "call_singleton_fresh<", 0),
            ("uncached", "", "call_singleton_fresh<", 0),
            ("uncached", 'singleton_style = "cached"', "call_singleton<", 3),
        ]
        for singleton, extra, frame, cells in cases:
            with self.subTest(singleton=singleton, extra=extra):
                it = load(ONE.format(profile="lib", singleton=singleton,
                                     methods=METHOD.format(name="Get", extra=extra)))
                stub = emit.stub(it)
                for name in ("Get(", "GetW(", "GetByProc("):
                    body = stub.split(f"int16_t {name}", 1)[1].split("\n}\n", 1)[0]
                    self.assertIn(f"tb::frame::{frame}", body)
                self.assertIn(f"tb::frame::SingletonCaches<{cells}> g_caches;", stub)
                self.assertIn("call_by_object<", stub.split("GetByObject(", 1)[1])

    def test_mixed_styles_keep_cells_for_the_cached_ones_only(self):
        methods = (METHOD.format(name="Get", extra='singleton_style = "uncached"')
                   + METHOD.format(name="Put", extra=""))
        stub = emit.stub(load(ONE.format(profile="lib", singleton="cached", methods=methods)))
        self.assertIn("tb::frame::SingletonCaches<3> g_caches;", stub)
        self.assertIn("g_caches.perFunction[0], Lib_GetSingleton", stub.split("int16_t Put(", 1)[1])

    def test_refused_styles(self):
        cases = [
            ("cached", 'singleton_style = "per-call"',
             "unknown singleton_style 'per-call' (cached or uncached)"),
            ("none", 'singleton_style = "cached"',
             "singleton_style belongs to a method whose plain forms find a cached or uncached singleton"),
            ("cached", 'singleton_style = "cached"\nsingleton_form = "object"',
             "singleton_style belongs to a method whose plain forms find a cached or uncached singleton"),
        ]
        for singleton, extra, message in cases:
            with self.subTest(singleton=singleton, extra=extra):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    load(ONE.format(profile="lib", singleton=singleton,
                                    methods=METHOD.format(name="Get", extra=extra)))
                self.assertEqual(len(cm.exception.errors), 1)
                self.assertIn(f"method 'Get': {message}", cm.exception.errors[0])


if __name__ == "__main__":
    unittest.main()
