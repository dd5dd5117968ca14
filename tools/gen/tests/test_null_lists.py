"""In-out object lists and the profile key null_list: what the forms refuse before anything else."""
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.refusing]
status_width = 16
null_list = "refused"
[profile.plain]
status_width = 16
"""

ONE = """[interface]
name = "Rule"
class = "com.vexo.Rule"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 3000
profile = "{profile}"
singleton = "none"

[[method]]
name = "Run"
sig = "%iao__com.vexo.Set%bao__com.vexo.Error"
params = ["sets", "errors"]
result = "status"
since = 0x01000300
required = ["errors"]
"""


def stub(profile):
    it = resolve.resolve([("f.toml", ONE.format(profile=profile))], resolve.load_profiles("p.toml", PROFILES))[0]
    return emit.stub(it), emit.public_header(it)


class NullLists(unittest.TestCase):
    def test_an_in_out_list_is_the_callers_list_and_count_never_preset(self):
        body, header = stub("plain")
        self.assertIn("Rule_Run(VQSObject object, const VQSObject *sets, int32_t setsCount, "
                      "VQSObject **errors, int32_t *errorsCount);", header)
        self.assertIn("tb::frame::Out<VQSObject *> w_errors(errors, nullptr, false);", body)
        self.assertIn("tb::frame::Out<int32_t> w_errorsCount(errorsCount, 0, false);", body)

    def test_refusals_by_profile(self):
        cases = [
            # profile, what a form requires before anything else
            # (a required list and its count, each named, then the in list's rule)
            ("refusing", ["errors", "errorsCount", "if (!(sets || setsCount <= 0)) {"]),
            ("plain", ["errors", "errorsCount"]),
        ]
        for profile, wanted in cases:
            with self.subTest(profile=profile):
                body, _ = stub(profile)
                fn = body[body.index("int16_t Rule_Run("):]
                fn = fn[:fn.index("\n}\n")]
                found = []
                for ln in fn.splitlines():
                    ln = ln.strip()
                    if ln.startswith("if (tb::frame::null_refused("):
                        found.append(ln.split(", ")[2])  # the argument tested
                    elif ln.startswith("if (!"):
                        found.append(ln)
                self.assertEqual(found, wanted)

    def test_a_text_list_by_reference_stays_refused(self):
        text = ONE.format(profile="plain").replace("%bao__com.vexo.Error", "%bas").replace(
            'required = ["errors"]\n', "")
        with self.assertRaises(resolve.DefinitionError) as cm:
            resolve.resolve([("f.toml", text)], resolve.load_profiles("p.toml", PROFILES))
        self.assertIn("a by-reference text or list has no conversion rule", cm.exception.errors[0])


if __name__ == "__main__":
    unittest.main()
