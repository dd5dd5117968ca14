"""The Java natives' secrets (`jni.secret`: copies wiped before they are freed) and owned
objects (`jni.destroy`: an object only the call holds, destroyed when it does not reach
Java), as the generator writes them, and the definitions it refuses."""
import unittest

from tbgen import emit_jni, resolve

PROFILES = "[profile.plain]\nstatus_width = 16\n"

DEF = """[interface]
name = "Reader"
class = "com.Tamberly.xfdl.Reader"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 114400
profile = "plain"
singleton = "none"

[[method]]
name = "Check"
sig = "%is%iat%ilu"
params = ["secret", "hashed", "flags"]
result = "status"
since = 0x01000300
jni = {{ {check} }}

[[method]]
name = "Read"
sig = "%is%ro__com.vexo.Node"
params = ["name"]
result = "value"
since = 0x01000300
jni = {{ {read} }}

[[method]]
name = "ReadInto"
sig = "%is%oo__com.vexo.Node"
params = ["name", "node"]
result = "status"
since = 0x01000300
jni = {{ {into} }}
"""

NODE = """[interface]
name = "Node"
class = "com.vexo.Node"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 114500
profile = "plain"
singleton = "none"
"""


def run(check="", read="", into=""):
    its = resolve.resolve([("r.toml", DEF.format(check=check, read=read, into=into)), ("n.toml", NODE)],
                          resolve.load_profiles("p.toml", PROFILES))
    return emit_jni.jni_outputs(its, {}, families=(emit_jni.NEW,))[0][emit_jni.NEW]["Reader_jni.cpp"]


class Owned(unittest.TestCase):
    def test_secrets_and_owned_outs(self):
        body = run('secret = ["secret", "hashed"]', 'destroy = ["result", "DestroyNode"]',
                   'destroy = ["node", "DestroyNode"]')
        for line in ["tb::jni::SecretStrIn w_secret(secret);", "tb::jni::SecretBytesIn w_hashed(hashed);",
                     "tb::jni::In<uint32_t, jint> w_flags(flags);", "tb::jni::OwnedObjOut r(&DestroyNode);",
                     'tb::jni::OwnedObjOut w_node(node, "Lcom/Tamberly/Node;", &DestroyNode);',
                     "tb::jni::StrIn w_name(name);"]:
            self.assertIn(line, body)

    def test_plain_without_the_keys(self):
        body = run()
        self.assertIn("tb::jni::StrIn w_secret(secret);", body)
        self.assertIn("tb::jni::ObjOut r;", body)
        self.assertNotIn("Owned", body)

    def test_refused(self):
        for check, read in [('secret = ["flags"]', ""), ("", 'destroy = ["name", "DestroyNode"]'),
                            ("", 'destroy = ["result"]')]:
            with self.subTest(check=check, read=read), self.assertRaises(emit_jni.JniError):
                run(check, read)
        with self.assertRaises(resolve.DefinitionError):
            run('secret = "secret"')


if __name__ == "__main__":
    unittest.main()
