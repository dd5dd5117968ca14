"""The legacy table's further names: a wide form named apart, more single-form names on one
id (each with its own cache), hand-written forwarders, and names defined in two families."""
import unittest

from tbgen import legacy
from tests.test_legacy import load_text

ROWS = """
[family]
name = "names"
[[function]]
name = "VQSJCheckSecurity"
id = 559
result = "int16_t"
params = ["void *env", "const TEXT *text"]
fail = "-1"
convert = "wide"
shape = { text = "in" }
wide_name = "VQSJCheckSecurityw"

[[function]]
name = "Java_old_ClearProxy"
id = 482
forms = "narrow"
result = "void"
params = ["void *env", "void *self", "void *proxy"]
also = ["Java_new_ClearProxy"]

[[function]]
name = "C_VProxyHandler"
ids = [404, 659]
result = "int32_t"
params = ["void *object", "const TEXT *format"]
fail = "-1"
forwarder = "hand"
"""


class Names(unittest.TestCase):
    def setUp(self):
        self.fam = load_text(ROWS, "names")
        self.code = legacy.emit_forwarders(self.fam)
        self.header = legacy.emit_header(self.fam)

    def test_wide_form_named_apart(self):
        self.assertIn("TB_API int16_t VQSJCheckSecurityw(void *env, const TBWChar *text);", self.header)
        self.assertNotIn("VQSJCheckSecurityW", self.header + self.code)
        self.assertIn("VQSJCheckSecurityw(void *env, const TBWChar *text) {", self.code)

    def test_further_names_share_the_id_with_caches_of_their_own(self):
        self.assertIn("bind(g_cache[2], 482, kind_)", self.code)
        self.assertIn("bind(g_cache[3], 482, kind_)", self.code)
        self.assertIn("TB_API void Java_new_ClearProxy(void *env, void *self, void *proxy);", self.header)
        self.assertEqual(legacy.emit_core_table([self.fam]).count("{482,"), 1)

    def test_hand_written_forwarders_keep_header_and_core_row(self):
        self.assertNotIn("C_VProxyHandler", self.code)
        self.assertIn("TB_API int32_t C_VProxyHandlerW(void *object, const TBWChar *format);", self.header)
        table = legacy.emit_core_table([self.fam])
        self.assertIn("{404, nullptr, -1}", table)
        self.assertIn("{659, nullptr, 0}", table)

    def test_refusals(self):
        cases = [
            ("wide name of a single form", ROWS.replace('id = 482\nforms = "narrow"', 'id = 482\nforms = "narrow"\n'
                                                        'wide_name = "X"'), "without a wide form"),
            ("further names of a pair", ROWS.replace('wide_name = "VQSJCheckSecurityw"', 'also = ["Y"]'),
             "single-form"),
            ("unknown forwarder", ROWS.replace('forwarder = "hand"', 'forwarder = "elsewhere"'),
             "unknown forwarder"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                with self.assertRaises(legacy.LegacyError) as cm:
                    load_text(text, "names")
                self.assertTrue(any(message in e for e in cm.exception.errors), cm.exception.errors)

    def test_a_name_belongs_to_one_family(self):
        other = load_text(ROWS.replace("559", "560").replace("482", "483").replace("[404, 659]", "[405, 660]")
                          .replace('name = "names"', 'name = "other"'), "other")
        with self.assertRaises(legacy.LegacyError) as cm:
            legacy.check_ids([self.fam, other])
        self.assertTrue(any("already defined in names.toml" in e for e in cm.exception.errors))


if __name__ == "__main__":
    unittest.main()
