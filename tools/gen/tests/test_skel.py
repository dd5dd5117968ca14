"""The declaration output ("skel") and declarations without C functions."""
import unittest

from tbgen import emit_skel, main, resolve

PROFILES = """
[profile.p32]
status_width = 32
boolean_width = 32
installer_width = 32
"""

TARGET = """[interface]
name = "Target"
class = "com.Tamberly.dom.Target"
version = 0x01010300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 4000
profile = "p32"
singleton = "none"
c_functions = false

[[method]]
name = "GetKind"
sig = "%rhu"
params = ["kind"]
result = "status"
since = 0x01000300
defaults = { kind = -1 }

[[method]]
name = "GetNames"
sig = "%oas%rb"
params = ["names", "found"]
result = "status"
since = 0x01000300
optional_outs = ["names", "namesCount"]

[[method]]
name = "Stop"
sig = "%is"
params = ["why"]
result = "status"
since = 0x01000300
"""

MARKER = """[interface]
name = "Marker"
class = "com.Tamberly.dom.Marker"
version = 0x01000300
min_version = 0x01000300
base = "com.Tamberly.dom.Target"
base_id = 4100
profile = "p32"
singleton = "none"
"""


def load(*texts):
    profiles = resolve.load_profiles("profiles.toml", PROFILES)
    return resolve.resolve([(f"f{n}.toml", t) for n, t in enumerate(texts)], profiles)


class Skel(unittest.TestCase):
    def setUp(self):
        self.marker, self.target = load(TARGET, MARKER)
        self.files = emit_skel.skel_outputs([self.marker, self.target], "dom", ["f0.toml", "f1.toml"])

    def test_registration_values(self):
        text = self.files["Target_skel.cpp"]
        self.assertIn('u"com.Tamberly.dom.Target", 0x01010300u, 0x01000300u,', text)
        self.assertIn('u"com.vexo.VQSObject", 0x02011300u, 2, 4001,', text)
        self.assertIn("kSlots, 3, kNames, 3}", text)
        self.assertIn('u"gen_c/skels/Target_skel"', text)
        # The base's version is the one under which the base is registered.
        marker = self.files["Marker_skel.cpp"]
        self.assertIn('u"com.Tamberly.dom.Target", 0x01010300u, 3, 4101,', marker)
        self.assertIn('static const char16_t *const kNames[] = {u""};', marker)
        self.assertIn("nullptr, 0, kNames, 1}", marker)

    def test_default_bodies(self):
        text = self.files["Target_skel.cpp"]
        self.assertIn("int32_t VQS_Target_GetKind(VQSObject object, uint16_t *kind) {", text)
        self.assertIn("tb::skel::out<uint16_t>(kind, static_cast<uint16_t>(-1), true)", text)
        self.assertIn("(kSource, 4010, object", text)
        # A list out is two outs; the optional ones may be null, the result may not.
        self.assertIn("tb::skel::out<TBWChar **>(names, static_cast<TBWChar **>(nullptr), false)", text)
        self.assertIn("tb::skel::out<int32_t>(namesCount, static_cast<int32_t>(0), false)", text)
        self.assertIn("tb::skel::out<int32_t>(found, static_cast<int32_t>(-1), true)", text)
        # In parameters are not named: the body reads none of them.
        self.assertIn("int32_t VQS_Target_Stop(VQSObject object, const TBWChar *) {", text)
        self.assertIn("decltype(&VQS_Target_Stop), Target_Stop_SlotW>", text)
        header = self.files["dom_skels.h"]
        self.assertIn("int32_t VQS_Marker_RegisterClass(void);", header)
        self.assertIn("int32_t VQS_Target_GetNames(VQSObject object, TBWChar ***names, int32_t *namesCount, int32_t *found);",
                      header)

    def test_body_kinds_and_own_presets(self):
        text = TARGET.replace('optional_outs = ["names", "namesCount"]',
                              'optional_outs = ["names", "namesCount"]\nskel_body = "succeed"\nskel_optional = ["found"]')
        text = text.replace("defaults = { kind = -1 }", "defaults = { kind = -1 }\nskel_defaults = { kind = 7 }")
        text = text.replace('params = ["why"]', 'params = ["why"]\nskel_body = "hand"')
        (target,) = load(text)
        out = emit_skel.skel_outputs([target], "dom", ["f0.toml"])["Target_skel.cpp"]
        self.assertIn("tb::skel::out<uint16_t>(kind, static_cast<uint16_t>(7), true)", out)
        self.assertIn("tb::skel::preset_only<int32_t>(kSource, 4013, object", out)
        self.assertIn("tb::skel::out<int32_t>(found, static_cast<int32_t>(-1), false)", out)
        # A hand body is declared for the slot table, never defined here.
        self.assertIn("int32_t VQS_Target_Stop(VQSObject object, const TBWChar *);", out)
        self.assertNotIn("VQS_Target_Stop(VQSObject object, const TBWChar *) {", out)
        self.assertIn("reinterpret_cast<VQSProc>(&VQS_Target_Stop),", out)

    def test_body_keys_are_checked(self):
        for bad in ('skel_body = "maybe"', 'skel_defaults = { names = 1 }', 'skel_optional = ["why"]'):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    load(TARGET.replace('params = ["why"]', 'params = ["why"]\n' + bad))

    def test_hand_declared_interface_is_left_out(self):
        (target,) = load(TARGET.replace("c_functions = false", "c_functions = false\nskel = false"))
        files = emit_skel.skel_outputs([target], "dom", ["f0.toml"])
        self.assertNotIn("RegisterClass", files["Target_skel.cpp"])
        self.assertNotIn("VQS_Target", files["dom_skels.h"])

    def test_declaration_without_c_functions(self):
        files = main.outputs([self.marker, self.target], "dom", ["f0.toml", "f1.toml"])
        self.assertNotIn("TB_API", files["Target.h"])
        self.assertNotIn("Target_GetKind", files["Target_stub.cpp"])
        self.assertIn("Target_GetKind_SlotW", files["Target_impl.h"])
        self.assertIn("TB_API", files["Marker.h"])  # c_functions defaults to true

    def test_refusals(self):
        cases = [
            (TARGET.replace("c_functions = false", "c_functions = 0"), "f0.toml:10: 'c_functions' must be true or false"),
        ]
        for text, message in cases:
            with self.subTest(message):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    load(text)
                self.assertEqual(cm.exception.errors, [message])


if __name__ == "__main__":
    unittest.main()
