"""The security families' keys: boolean_true and the interface key chain; the installers' records."""
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.nonzero]
status_width = 32
base_installer = "wide"
boolean_true = "nonzero"
[profile.plain]
status_width = 32
"""

BASE = """[interface]
name = "Cert"
class = "com.vexo.Cert"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "{profile}"
singleton = "none"
{chain}
[[method]]
name = "Flags"
sig = "%ob%ob%ilu"
params = ["plain", "ones", "index"]
result = "status"
since = 0x01000300
defaults = {{ ones = -1 }}
"""

DERIVED = """[interface]
name = "DefCert"
class = "com.vexo.DefCert"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.Cert"
base_id = 3100
profile = "nonzero"
singleton = "none"
{chain}
"""


def resolved(*texts, profiles=PROFILES):
    return resolve.resolve([(f"f{n}.toml", t) for n, t in enumerate(texts)], resolve.load_profiles("p.toml", profiles))


class SecurityKeys(unittest.TestCase):
    def test_boolean_presets_by_profile(self):
        cases = [
            # profile, preset of a boolean out without a default, of one that names -1
            ("nonzero", "0", "-1"),
            ("plain", "-1", "-1"),
        ]
        for profile, plain, ones in cases:
            with self.subTest(profile=profile):
                it = resolved(BASE.format(profile=profile, chain=""))[0]
                params = {p.name: p.default for p in it.methods[0].params}
                self.assertEqual((params["plain"], params["ones"]), (plain, ones))
                self.assertIn(f"tb::frame::Out<int32_t> w_plain(plain, static_cast<int32_t>({plain}), true);",
                              emit.stub(it))

    def test_installers_name_themselves_and_their_interface(self):
        """Every family's installers carry their C names and the interface, so that they refuse
        an object of another interface with a text that names both, as the forms do."""
        for profile in ("nonzero", "plain"):
            with self.subTest(profile=profile):
                body = emit.stub(resolved(BASE.format(profile=profile, chain=""))[0])
                self.assertIn('kOwnIds, 1, 32, "Cert_SetObjectProc", &kInterface};', body)
                self.assertIn('kOwnIds, 1, 32, "Cert_SetObjectProcW", &kInterface};', body)
                self.assertNotIn("levelTooOld", body)

    def test_chain_names_the_bases_wide_installer(self):
        cases = [
            # chain of the base, chain of the derived interface, error (or None)
            ('chain = "VQSObject_SetObjectProcW"', 'chain = "Cert_SetObjectProcW"', None),
            ("", 'chain = "Cert_SetObjectProc"', "chain 'Cert_SetObjectProc' is not the base's wide installer "
                                                 "'Cert_SetObjectProcW'"),
            ('chain = "GenericInterface_SetObjectProcW"', "", "is not the base's wide installer "
                                                             "'VQSObject_SetObjectProcW'"),
            ("", "chain = 3", "chain must name the base's wide installer"),
        ]
        for base_chain, derived_chain, error in cases:
            with self.subTest(base=base_chain, derived=derived_chain):
                texts = (BASE.format(profile="nonzero", chain=base_chain), DERIVED.format(chain=derived_chain))
                if error is None:
                    cert, defcert = resolved(*texts)
                    body = emit.stub(defcert)
                    self.assertIn("return Cert_SetObjectProcW(object, proc, id);", body)
                    self.assertIn('kOwnIds, 0, 32, "DefCert_SetObjectProc", &kInterface}', body)
                    self.assertIn("return tb::frame::root_installer(object, proc, id, true);", emit.stub(cert))
                else:
                    with self.assertRaises(resolve.DefinitionError) as cm:
                        resolved(*texts)
                    self.assertIn(error, "\n".join(cm.exception.errors))

    def test_a_chain_makes_both_installers_hand_on_to_the_wide_one(self):
        text = BASE.format(profile="plain", chain='chain = "VQSObject_SetObjectProcW"')
        body = emit.stub(resolved(text)[0])
        self.assertIn("int32_t base_installer(VQSObject object, VQSProc proc, int32_t id, bool) {", body)

    def test_unknown_values_are_refused(self):
        for key, value in (("boolean_true", '"yes"'),):
            with self.subTest(key=key):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    resolve.load_profiles("p.toml", f"[profile.x]\n{key} = {value}\n")
                self.assertIn(f"profile 'x': {key} must be one of", cm.exception.errors[0])


if __name__ == "__main__":
    unittest.main()
