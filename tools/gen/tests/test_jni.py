"""The Java natives and classes: export names with JNI escaping, Java names, ids of both
packages, the callee chosen per method, holders, and refused definitions."""
import unittest

from tbgen import emit_jni, resolve

PROFILES = "[profile.plain]\nstatus_width = 16\n"

BASE = """[interface]
name = "Base"
class = "com.vexo.Base"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 100400
profile = "plain"
singleton = "none"
c_prefix = ""

[[method]]
name = "BSGetName"
sig = "%rs"
params = ["name"]
result = "status"
since = 0x01000300
"""

ONE = """[interface]
name = "My_Thing"
class = "com.vexo.util.My_Thing"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.Base"
base_id = 101650
profile = "plain"
singleton = "{singleton}"
c_prefix = ""

[[method]]
name = "MTGetCount"
sig = "%rls"
params = ["count"]
result = "status"
since = 0x01000300

[[method]]
name = "MTFind"
sig = "%is%io__com.vexo.Base%ob%ro__com.vexo.Base"
params = ["name", "start", "found", "thing"]
result = "status"
since = 0x01000300
{extra}
"""

TWIN = """
[[method]]
name = "MTgetCount"
java = "getCount"
sig = ""
params = []
result = "status"
since = 0x01000300
"""


def load(singleton="none", extra=""):
    return resolve.resolve([("base.toml", BASE), ("one.toml", ONE.format(singleton=singleton, extra=extra))],
                           resolve.load_profiles("p.toml", PROFILES))


def table(interfaces):
    _, _, text = emit_jni.jni_outputs(interfaces, {})
    return {row.split("\t")[1]: row.split("\t") for row in text.splitlines()}


class Jni(unittest.TestCase):
    def test_names_ids_and_callees_of_both_packages(self):
        rows = table(load())
        # "_" in a class name escapes as "_1"; the prefix goes from the Java name.
        new = rows["Java_com_Tamberly_util_My_1ThingNativeGenProxy_getCount"]
        self.assertEqual(new[0], "201660")
        self.assertEqual(new[3], "MTGetCount")
        old = rows["Java_com_vexo_util_My_1ThingNativeGenProxy_GetCount"]
        self.assertEqual(old[0], "201661")
        # Text crossing the call: the wide C function.
        self.assertEqual(rows["Java_com_Tamberly_util_My_1ThingNativeGenProxy_find"][3], "MTFindW")
        self.assertEqual(rows["Java_com_Tamberly_BaseNativeGenProxy_getName"][0], "200410")

    def test_a_singleton_without_object_calls_the_by_object_forms(self):
        rows = table(load(singleton="cached"))
        self.assertEqual(rows["Java_com_Tamberly_util_My_1ThingNativeGenProxy_find"][3], "MTFindWByObject")
        self.assertEqual(rows["Java_com_Tamberly_util_My_1ThingNativeGenProxy_getCount"][3],
                         "MTGetCountByObject")

    def test_java_classes_holders_and_the_native_body(self):
        cpp, java, _ = emit_jni.jni_outputs(load(), {})
        gen = java["com/Tamberly/util/My_ThingNativeGenProxy.java"]
        self.assertIn("public class My_ThingNativeGenProxy extends com.Tamberly.BaseNativeGenProxy "
                      "implements My_Thing {", gen)
        self.assertIn("public native com.Tamberly.Base find(String name, com.Tamberly.Base start, "
                      "com.Tamberly.BooleanHolder found) throws com.Tamberly.error.VEXOException;", gen)
        self.assertIn("public class BaseNativeGenProxy extends com.Tamberly.VQSObjectNativeProxy",
                      java["com/Tamberly/BaseNativeGenProxy.java"])
        self.assertIn("public class BaseNativeGenProxy extends com.vexo.VEXOProxy",
                      java["com/vexo/BaseNativeGenProxy.java"])
        # Each generated proxy loads its family's binding library itself.
        self.assertIn("    static {\n        com.vexo.Natives.loadBinding();\n    }", gen)
        self.assertIn("    static {\n        com.vexo.Natives.loadLegacyBinding();\n    }",
                      java["com/vexo/BaseNativeGenProxy.java"])
        self.assertIn("public class My_ThingNativeProxy extends My_ThingNativeGenProxy",
                      java["com/vexo/util/My_ThingNativeProxy.java"])
        body = cpp[emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn('tb::jni::BoolOut<int32_t> w_found(found, "Z");', body)
        self.assertIn("f.status(MTFindW(f.object, w_name.c(), w_start.c(), w_found.addr(), r.addr()));", body)
        self.assertIn('#include "com_Tamberly_util_My_ThingNativeGenProxy.h"', body)
        self.assertIn("return f.end(r, w_name, w_start, w_found);", body)

    def test_a_refused_method_with_plain_ints_and_lists_of_one_length(self):
        # A method the translators refuse has a native only when the definition asks for one;
        # a pointer-sized word travels as an int both ways; lists of one batch must be equally long.
        extra = """
[[method]]
name = "MTSetWord"
translator = { callee = "refused" }
jni = { plain = true }
java_int = ["word"]
sig = "%ilp"
params = ["word"]
result = "status"
since = 0x01000300

[[method]]
name = "MTGetWord"
java_int = ["word"]
sig = "%rlp"
params = ["word"]
result = "status"
since = 0x01000300

[[method]]
name = "MTRefused"
translator = { callee = "refused" }
sig = "%ilp"
params = ["word"]
result = "status"
since = 0x01000300

[[method]]
name = "MTBatch"
jni = { same_length = ["names", "values"] }
sig = "%ias%ias"
params = ["names", "values"]
result = "status"
since = 0x01000300
"""
        cpp, java, _ = emit_jni.jni_outputs(load(extra=extra), {})
        gen = java["com/Tamberly/util/My_ThingNativeGenProxy.java"]
        self.assertIn("public native void setWord(int word)", gen)
        self.assertIn("public native int getWord()", gen)
        self.assertNotIn("refused(", gen)
        body = cpp[emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn("tb::jni::In<uint32_t, jint> w_word(word);", body)
        self.assertIn("tb::jni::Out<intptr_t, jint> r;", body)
        self.assertIn('&& tb::jni::same_length(f, "MTBatch", {"names", "values"}, {w_names.count(), w_values.count()})',
                      body)

    def test_a_hand_written_class_that_is_no_interface_is_not_implemented(self):
        _, java, _ = emit_jni.jni_outputs(load(), {"com.Tamberly.util.My_Thing": False})
        self.assertNotIn("com/Tamberly/util/My_Thing.java", java)
        self.assertIn("extends com.Tamberly.BaseNativeGenProxy {", java["com/Tamberly/util/My_ThingNativeGenProxy.java"])

    def test_an_interface_of_the_system_classes_goes_apart_with_default_methods(self):
        # `jni = { system = true }`: the interface is written for the system's classes,
        # over VQSObject (its base is no such interface), its methods defaults that throw;
        # the binding's proxy still implements it and declares the natives.
        its = resolve.resolve([("base.toml", BASE), ("one.toml", ONE.format(singleton="none", extra="").replace(
            'c_prefix = ""\n', 'c_prefix = ""\njni = { system = true }\n', 1))], resolve.load_profiles("p.toml", PROFILES))
        _, java, _ = emit_jni.jni_outputs(its, {})
        self.assertNotIn("com/Tamberly/util/My_Thing.java", java)
        face = java[emit_jni.SYSTEM_PREFIX + "com/Tamberly/util/My_Thing.java"]
        self.assertIn("public interface My_Thing extends com.Tamberly.VQSObject {", face)
        self.assertIn("    default int getCount() throws com.Tamberly.error.VEXOException {\n"
                      "        throw new com.Tamberly.error.VEXOException(\"My_Thing.getCount: the Java binding", face)
        gen = java["com/Tamberly/util/My_ThingNativeGenProxy.java"]
        self.assertIn("extends com.Tamberly.BaseNativeGenProxy implements My_Thing {", gen)
        self.assertIn("public native int getCount()", gen)
        self.assertIn(emit_jni.SYSTEM_PREFIX + "com/vexo/util/My_Thing.java", java)
        # Without the key the interface stays the binding's.
        self.assertIn("com/Tamberly/util/My_Thing.java", emit_jni.jni_outputs(load(), {})[1])

    def test_the_natives_own_keys(self):
        # Each key of `jni = { ... }` with what it must change in the native.
        extra = """
[[method]]
name = "MTGetLabel"
jni = { kept = ["label"] }
sig = "%rs"
params = ["label"]
result = "status"
since = 0x01000300

[[method]]
name = "MTDescribe"
jni = { text_result = true, over_hand = true }
sig = "%is"
params = ["prefix"]
result = "status"
since = 0x01000300
hand = true

[[method]]
name = "MTDecode"
jni = { count_within = ["length", "text"] }
sig = "%is%ils"
params = ["text", "length"]
result = "status"
since = 0x01000300

[[method]]
name = "MTMark"
jni = { hand = true, native_id = 3886, native_id_old = 3888 }
sig = "%iahs%bao__com.vexo.Base"
params = ["codes", "things"]
result = "status"
since = 0x01000300
"""
        ifs = load(extra=extra)
        cpp, java, text = emit_jni.jni_outputs(ifs, {})
        rows = {r.split("\t")[1]: r.split("\t") for r in text.splitlines()}
        body = cpp[emit_jni.NEW]["My_Thing_jni.cpp"]
        gen = java["com/Tamberly/util/My_ThingNativeGenProxy.java"]
        cases = [
            ("a kept text is converted, never freed", "tb::jni::KeptStrOut r;" in body),
            ("a text result of a hand C function", "*r.addr() = MTDescribeW(f.object, w_prefix.c());" in body
             and "public native String describe(String prefix)" in gen),
            ("a count past its text refused",
             'f.begin(w_text, w_length) && tb::jni::count_within(f, "MTDecode", "length", "text", w_length.c(), '
             'w_text.count())' in body),
            ("a hand native's ids from the definition",
             rows["Java_com_Tamberly_util_My_1ThingNativeGenProxy_mark"][0] == "3886"
             and rows["Java_com_vexo_util_My_1ThingNativeGenProxy_Mark"][0] == "3888"),
            ("a hand native is declared, not generated",
             "public native void mark(short[] codes, com.Tamberly.BaseListHolder things)" in gen
             and "My_ThingNativeGenProxy_mark(" not in body),
        ]
        for what, ok in cases:
            with self.subTest(what):
                self.assertTrue(ok)
        # An in-out list read before the call, and a short array in.
        extra2 = extra.replace('jni = { hand = true, native_id = 3886, native_id_old = 3888 }\n', "")
        body2 = emit_jni.jni_outputs(load(extra=extra2), {})[0][emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn("tb::jni::ScalarsIn<int16_t, jshortArray> w_codes(codes);", body2)
        self.assertIn('tb::jni::ObjListInOut w_things(things, "[Lcom/Tamberly/Base;", "com/Tamberly/Base");', body2)

    def test_an_unknown_jni_key_is_refused(self):
        with self.assertRaisesRegex(Exception, "jni key 'nonsense' is unknown"):
            load(extra="""
[[method]]
name = "MTOdd"
jni = { nonsense = true }
sig = ""
params = []
result = "status"
since = 0x01000300
""")
    def test_a_natives_own_order_of_steps(self):
        # Each order a definition may give, with the native it makes; conversions stay in
        # Java order (f.begin), only the end changes.
        extra = """
[[method]]
name = "MTLook"
jni = { order = "result_first" }
sig = "%is%io__com.vexo.Base%ob%ro__com.vexo.Base"
params = ["name", "start", "found", "thing"]
result = "status"
since = 0x01000300

[[method]]
name = "MTChoices"
jni = { order = "array_first" }
sig = "%ils%oas%rlu"
params = ["index", "choices", "flags"]
result = "status"
since = 0x01000300

[[method]]
name = "MTPlain"
sig = "%ils%oas%rlu"
params = ["index", "choices", "flags"]
result = "status"
since = 0x01000300

[[method]]
name = "MTObjectsFirst"
jni = { order = "objects_first" }
sig = "%is%io__com.vexo.Base%is"
params = ["first", "thing", "last"]
result = "status"
since = 0x01000300

[[method]]
name = "MTObjectsLast"
jni = { order = "objects_last" }
sig = "%io__com.vexo.Base%is"
params = ["thing", "name"]
result = "status"
since = 0x01000300
"""
        body = emit_jni.jni_outputs(load(extra=extra), {})[0][emit_jni.NEW]["My_Thing_jni.cpp"]
        cases = [
            ("result first", "return f.end_result_first(r, w_name, w_start, w_found);"),
            ("an array before its field", "w_choices.array_first();"),
            ("objects first, converted in Java order", "if (f.begin(w_first, w_thing, w_last))"),
            ("objects first, given back before the strings", "return f.end(r, w_thing, w_first, w_last);"),
            ("objects last", "return f.end(r, w_name, w_thing);"),
        ]
        for what, text in cases:
            with self.subTest(what):
                self.assertIn(text, body)
        # Without an order: the frame's own.
        plain = body[body.index("MTPlain"):]
        self.assertNotIn("array_first", plain[:plain.index("return")])
        self.assertIn("return f.end(r, w_index, w_choices);", plain)
        # An order with nothing to order, or of no known kind, is refused.
        refused = [
            ('jni = { order = "result_first" }', "%is", "needs a result and a holder"),
            ('jni = { order = "array_first" }', "%is%ob", "needs a list holder"),
            ('jni = { order = "sideways" }', "%is", "not one of its values"),
        ]
        for key, sig, message in refused:
            with self.subTest(key):
                bad = f"""
[[method]]
name = "MTBad"
{key}
sig = "{sig}"
params = {["a", "b"][:sig.count("%")]!r}
result = "status"
since = 0x01000300
""".replace("'", '"')
                with self.assertRaisesRegex(Exception, message):
                    emit_jni.jni_outputs(load(extra=bad), {})

    def test_a_window_id_crosses_as_a_java_int_widened_without_sign(self):
        show = """
[[method]]
name = "MTShow"
sig = "%ilpu%ilpu"
params = ["window", "handle"]
java_int = ["window"]
result = "status"
since = 0x01000300
"""
        cpp, java, _ = emit_jni.jni_outputs(load(extra=show), {})
        self.assertIn("public native void show(int window, long handle)",
                      java["com/Tamberly/util/My_ThingNativeGenProxy.java"])
        body = cpp[emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn("tb::jni::In<uint32_t, jint> w_window(window);", body)
        self.assertIn("tb::jni::In<uintptr_t, jlong> w_handle(handle);", body)
        with self.assertRaises(resolve.DefinitionError):
            load(extra=show.replace('java_int = ["window"]', 'java_int = ["nothing"]'))

    def test_booleans_of_a_nonzero_profile_and_a_method_of_the_zero_rule(self):
        flags = """
[[method]]
name = "MTFlags"
sig = "%ib%ob%rb"
params = ["wanted", "given", "result"]
result = "status"
since = 0x01000300
defaults = { result = -1 }

[[method]]
name = "MTVerdict"
sig = "%rb"
params = ["verdict"]
result = "status"
since = 0x01000300
java_boolean = "zero"
"""
        profiles = PROFILES + "boolean_true = \"nonzero\"\n"
        its = resolve.resolve([("base.toml", BASE), ("one.toml", ONE.format(singleton="none", extra=flags))],
                              resolve.load_profiles("p.toml", profiles))
        body = emit_jni.jni_outputs(its, {})[0][emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn("tb::jni::NzBoolIn<int32_t> w_wanted(wanted);", body)
        # Preset as the C function presets it: false, or all ones where the definition says.
        self.assertIn('tb::jni::NzBoolOut<int32_t> w_given(given, "Z", static_cast<int32_t>(0));', body)
        self.assertIn("tb::jni::NzBoolOut<int32_t> r(nullptr, nullptr, static_cast<int32_t>(-1));", body)
        self.assertIn("tb::jni::BoolOut<int32_t> r;", body)
        # The object system's own rule elsewhere.
        plain = emit_jni.jni_outputs(load(), {})[0][emit_jni.NEW]["My_Thing_jni.cpp"]
        self.assertIn('tb::jni::BoolOut<int32_t> w_found(found, "Z");', plain)

    def test_two_natives_of_one_name_are_refused(self):
        with self.assertRaisesRegex(emit_jni.JniError, "two natives named 'getCount'"):
            emit_jni.jni_outputs(load(extra=TWIN), {})

    def test_location_names_are_the_exports_sorted_by_id(self):
        _, _, text = emit_jni.jni_outputs(load(), {})
        head, src = emit_jni.jni_locations(text)
        self.assertIn("const char *location_name(int32_t id);", head)
        rows = [line.strip() for line in src.splitlines() if line.strip().startswith("{2")]
        self.assertEqual(rows, sorted(rows, key=lambda r: int(r[1:r.index(",")])))
        self.assertIn('{201660, "Java_com_Tamberly_util_My_1ThingNativeGenProxy_getCount"},', rows)
        self.assertIn('{201661, "Java_com_vexo_util_My_1ThingNativeGenProxy_GetCount"},', rows)
        self.assertEqual(len(rows), len(text.splitlines()))

    def test_escaping(self):
        self.assertEqual(emit_jni.export_name("a.b_c.D$E", "m_\u00e9"), "Java_a_b_1c_D_00024E_m_1_000e9")


if __name__ == "__main__":
    unittest.main()


class JavaMethodTable(unittest.TestCase):
    """The bridge's table: the interface and operation as the C proxies name them, the Java
    name and descriptor as the generated Java interface declares the method."""

    def rows(self):
        return {(r[0], r[1]): (r[2], r[3]) for r in emit_jni.java_method_rows(load())}

    def test_both_packages_map_the_proxies_operations_to_the_java_declarations(self):
        rows = self.rows()
        # The current package: the newer class and the definition's Java name (its first
        # letter lowered) become the generated name without the prefix.
        self.assertEqual(rows[("com.Tamberly.util.My_Thing", "mTGetCount")], ("getCount", "()I"))
        self.assertEqual(rows[("com.Tamberly.util.My_Thing", "mTFind")],
                         ("find", "(Ljava/lang/String;Lcom/Tamberly/Base;Lcom/Tamberly/BooleanHolder;)"
                                  "Lcom/Tamberly/Base;"))
        # The older package: its class and the C method name, the capitalised Java name.
        self.assertEqual(rows[("com.vexo.util.My_Thing", "MTGetCount")], ("GetCount", "()I"))
        self.assertEqual(rows[("com.vexo.util.My_Thing", "MTFind")][1],
                         "(Ljava/lang/String;Lcom/vexo/Base;Lcom/vexo/BooleanHolder;)Lcom/vexo/Base;")
        self.assertEqual(rows[("com.Tamberly.Base", "bSGetName")], ("getName", "()Ljava/lang/String;"))

    def test_the_table_is_sorted_for_its_binary_search(self):
        rows = emit_jni.java_method_rows(load())
        keys = [(r[0], r[1]) for r in rows]
        self.assertEqual(keys, sorted(keys))
        text = emit_jni.java_method_table(load())
        self.assertIn('{"com.Tamberly.util.My_Thing", "mTGetCount", "getCount", "()I"},', text)


WS = """[interface]
name = "WSThing"
class = "com.Tamberly.ws.WSThing"
java_class = "com.Tamberly.ws.Thing"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 124900
profile = "plain"
singleton = "none"

[[method]]
name = "GetOne_Way"
sig = "%rao__com.Tamberly.ws.WSThing"
params = ["things"]
result = "status"
since = 0x01000300
"""


class JavaClassName(unittest.TestCase):
    """An interface whose Java classes take another name than its registered class."""

    def outputs(self):
        its = resolve.resolve([("base.toml", BASE), ("ws.toml", WS)], resolve.load_profiles("p.toml", PROFILES))
        return emit_jni.jni_outputs(its, {})

    def test_java_classes_take_the_java_name_and_the_proxy_the_registered_one(self):
        cpp, java, text = self.outputs()
        self.assertIn("public interface Thing extends com.Tamberly.VQSObject {", java["com/Tamberly/ws/Thing.java"])
        self.assertIn("public class ThingNativeGenProxy extends com.Tamberly.VQSObjectNativeProxy implements Thing",
                      java["com/Tamberly/ws/ThingNativeGenProxy.java"])
        # The bridge makes proxies from the object's class chain: the registered name.
        self.assertIn("public class WSThingNativeProxy extends ThingNativeGenProxy {",
                      java["com/Tamberly/ws/WSThingNativeProxy.java"])
        self.assertNotIn("com/Tamberly/ws/ThingNativeProxy.java", java)
        # "_" of a Java name escapes as "_1"; arrays are of the Java interface.
        self.assertIn("224910\tJava_com_Tamberly_ws_ThingNativeGenProxy_getOne_1Way\tnew\tWSThing_GetOne_Way\n", text)
        body = cpp[emit_jni.NEW]["WSThing_jni.cpp"]
        self.assertIn('tb::jni::ObjListOut r("com/Tamberly/ws/Thing");', body)
        self.assertIn('u"gen_java/c/ThingNativeGenProxy"', body)

    def test_arguments_first_natives_end_in_their_own_order(self):
        ws = WS.replace('singleton = "none"', 'singleton = "none"\nrelease_order = "arguments_first"')
        its = resolve.resolve([("base.toml", BASE), ("ws.toml", ws)], resolve.load_profiles("p.toml", PROFILES))
        cpp, _, _ = emit_jni.jni_outputs(its, {})
        self.assertIn("return f.end_arguments_first(r);", cpp[emit_jni.NEW]["WSThing_jni.cpp"])
        self.assertIn("return f.end(r);", self.outputs()[0][emit_jni.NEW]["WSThing_jni.cpp"])
        with self.assertRaises(resolve.DefinitionError):
            resolve.resolve([("base.toml", BASE), ("ws.toml", ws.replace('"arguments_first"', '"other"'))],
                            resolve.load_profiles("p.toml", PROFILES))

    def test_the_bridge_table_keeps_the_registered_class(self):
        its = resolve.resolve([("base.toml", BASE), ("ws.toml", WS)], resolve.load_profiles("p.toml", PROFILES))
        rows = emit_jni.java_method_rows(its)
        self.assertIn(("com.Tamberly.ws.WSThing", "getOne_Way", "getOne_Way", "()[Lcom/Tamberly/ws/Thing;"), rows)


class ObjectHolders(unittest.TestCase):
    def test_the_holder_of_one_list_object_carries_that_object(self):
        # One object of a class whose name ends in "List" (as NodeList) and a list of
        # objects share the holder-naming rule; each holder's field is the argument's own.
        extra = """
[[method]]
name = "MTLists"
sig = "%oo__com.vexo.util.ThingList%oao__com.vexo.Base"
params = ["one", "many"]
result = "status"
since = 0x01000300
"""
        thing_list = BASE.replace('"Base"', '"ThingList"').replace("com.vexo.Base", "com.vexo.util.ThingList") \
            .replace('base = "com.vexo.util.ThingList"', 'base = "com.vexo.VQSObject"').replace("100400", "100500") \
            .replace("BSGetName", "TLGetName")
        ifs = resolve.resolve([("base.toml", BASE), ("list.toml", thing_list),
                               ("one.toml", ONE.format(singleton="none", extra=extra))],
                              resolve.load_profiles("p.toml", PROFILES))
        _, java, _ = emit_jni.jni_outputs(ifs, {})
        one = java["com/Tamberly/util/ThingListHolder.java"]
        many = java["com/Tamberly/BaseListHolder.java"]
        self.assertIn("public com.Tamberly.util.ThingList value;", one)
        self.assertIn("public com.Tamberly.Base[] value;", many)
