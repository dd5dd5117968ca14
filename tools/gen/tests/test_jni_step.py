"""The steps of a walk (`jni.step`): the native leaves a shared node proxy's keeper to the
proxy class, whose method hands the result on through VEXOProxy.Proxy_Kept, and the natives'
class can be extended only in its package; the definitions the generator refuses."""
import unittest

from tbgen import emit_jni, resolve

PROFILES = "[profile.plain]\nstatus_width = 16\n"

DEF = """[interface]
name = "Node"
class = "com.vexo.xfdl.Node"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 114600
profile = "plain"
singleton = "none"

[[method]]
name = "GetNext"
java = "getNext"
sig = "%ro__com.vexo.xfdl.Node"
params = []
result = "value"
since = 0x01000300
jni = {{ {next} }}

[[method]]
name = "Find"
java = "find"
sig = "%is%ro__com.vexo.xfdl.Node"
params = ["name"]
result = "value"
since = 0x01000300
jni = {{ {find} }}
"""


def run(next="", find=""):
    its = resolve.resolve([("n.toml", DEF.format(next=next, find=find))], resolve.load_profiles("p.toml", PROFILES))
    cpp, java, _ = emit_jni.jni_outputs(its, {}, families=(emit_jni.NEW, emit_jni.OLD))
    return cpp, java


class Step(unittest.TestCase):
    def test_a_step_is_kept_by_its_proxy_class(self):
        cpp, java = run(next="step = true")
        for fam, gen, proxy, ret, name in [
            (emit_jni.NEW, "com/Tamberly/xfdl/NodeNativeGenProxy.java", "com/Tamberly/xfdl/NodeNativeProxy.java",
             "com.Tamberly.xfdl.Node", "getNext"),
            (emit_jni.OLD, "com/vexo/xfdl/NodeNativeGenProxy.java", "com/vexo/xfdl/NodeNativeProxy.java",
             "com.vexo.xfdl.Node", "GetNext"),
        ]:
            with self.subTest(gen):
                body = cpp[fam]["Node_jni.cpp"]
                native = body[body.index(f"_{name}(JNIEnv"):]
                self.assertIn("tb::jni::StepOut r;", native[:native.index("}\n")])
                # another object result keeps its keeper in the native
                find = body[body.index("_" + ("find" if fam == emit_jni.NEW else "Find") + "(JNIEnv"):]
                self.assertIn("tb::jni::ObjOut r;", find[:find.index("}\n")])
                self.assertIn("    NodeNativeGenProxy() {}", java[gen])
                self.assertNotIn("protected NodeNativeGenProxy()", java[gen])
                self.assertIn(f"    public {ret} {name}() throws ", java[proxy])
                self.assertIn(f"        return Proxy_Kept(super.{name}());", java[proxy])
                self.assertEqual(java[proxy].count("Proxy_Kept"), 1)

    def test_without_a_step_nothing_changes(self):
        cpp, java = run()
        self.assertNotIn("StepOut", cpp[emit_jni.NEW]["Node_jni.cpp"])
        self.assertIn("    protected NodeNativeGenProxy() {}", java["com/Tamberly/xfdl/NodeNativeGenProxy.java"])
        self.assertNotIn("Proxy_Kept", java["com/Tamberly/xfdl/NodeNativeProxy.java"])

    def test_refused(self):
        # a step has no arguments and gives one object
        with self.assertRaises(emit_jni.JniError) as cm:
            run(find="step = true")
        self.assertIn("Node.Find: a step is a generated native of no arguments whose result is one object",
                      str(cm.exception))
        with self.assertRaises(resolve.DefinitionError):
            run(next='step = "yes"')


if __name__ == "__main__":
    unittest.main()
