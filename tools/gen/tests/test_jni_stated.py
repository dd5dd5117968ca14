"""A definition's stated native data (`jni = { call, id, returns, result }`) checked against
what the Java binding's generator makes of the method, and a result handed out through a
holder."""
import unittest

from tbgen import emit_jni, resolve

PROFILES = "[profile.plain]\nstatus_width = 16\n"

DEF = """[interface]
name = "Walker"
class = "com.Tamberly.dom.Walker"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 114400
profile = "plain"
singleton = "none"

[[method]]
name = "GetName"
sig = "%rs"
params = ["name"]
result = "status"
since = 0x01000300
jni = {{ {name} }}

[[method]]
name = "GetMask"
sig = "%rhu"
params = ["mask"]
result = "status"
since = 0x01000300
jni = {{ {mask} }}

[[method]]
name = "GetLists"
sig = "%oas%ras"
params = ["uris", "prefixes"]
result = "status"
since = 0x01000300
optional_outs = ["uris", "prefixes"]
jni = {{ {lists} }}
"""


def run(name="", mask="", lists=""):
    its = resolve.resolve([("w.toml", DEF.format(name=name, mask=mask, lists=lists))],
                          resolve.load_profiles("p.toml", PROFILES))
    return emit_jni.jni_outputs(its, {}, families=(emit_jni.NEW,))


class Stated(unittest.TestCase):
    def test_stated_rows_agree_or_are_refused(self):
        cases = [
            # (keys of GetName, of GetMask, of GetLists, error or None)
            ('call = "function", id = 214410, returns = "jstring"', 'call = "slot", id = 214413, returns = "jshort"',
             'result = "holder", returns = "void"', None),
            ('call = "slot"', "", "", "stated call 'slot' but text crosses"),
            ("", 'call = "function"', "", "stated call 'function' but no text crosses"),
            ("id = 214411", "", "", "stated native id 214411, numbered 214410"),
            ("", 'returns = "jint"', "", "stated JNI result jint, made jshort"),
            ("", "", 'returns = "void"', "stated JNI result void, made jobjectArray"),
        ]
        for name, mask, lists, error in cases:
            with self.subTest(name=name, mask=mask, lists=lists):
                if error is None:
                    run(name, mask, lists)
                else:
                    with self.assertRaisesRegex(emit_jni.JniError, error):
                        run(name, mask, lists)

    def test_unknown_keys_and_values_are_refused(self):
        for keys in ('call = "stub"', 'result = "array"', 'returns = "jvoid"', "route = 1", 'id = "1"'):
            with self.subTest(keys=keys), self.assertRaises(resolve.DefinitionError):
                run(keys)

    def test_a_result_through_a_holder(self):
        cpp, java, _ = run(lists='result = "holder"')
        gen = java["com/Tamberly/dom/WalkerNativeGenProxy.java"]
        self.assertIn("public native void getLists(com.Tamberly.StringListHolder uris, "
                      "com.Tamberly.StringListHolder prefixes)", gen)
        body = cpp[emit_jni.NEW]["Walker_jni.cpp"]
        self.assertIn('tb::jni::StrListOut w_prefixes(prefixes, "[Ljava/lang/String;");', body)
        self.assertIn("f.status(Walker_GetListsW(f.object, w_uris.addr(), w_uris.count_addr(), "
                      "w_prefixes.addr(), w_prefixes.count_addr()));", body)
        self.assertIn("return f.end(r, w_uris, w_prefixes);", body)


if __name__ == "__main__":
    unittest.main()
