"""The legacy table reader's refusals and what its emitters make of a function."""
import os
import tempfile
import unittest

from tbgen import legacy

GOOD = """
[family]
name = "fam"
[[function]]
name = "ZUSetFileDate"
id = 73
result = "int16_t"
params = ["const TEXT *path", "int32_t time"]
fail = "-1"
convert = "wide"
shape = { path = "in" }
core = "tb::core::ZUSetFileDate"

[[function]]
name = "ZUStrcmp"
ids = [93, 618]
result = "int32_t"
params = ["const TEXT *a", "const TEXT *b"]
fail = "0"
"""


def load_text(text, name="fam"):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, f"{name}.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return legacy.load(path)


class Refusals(unittest.TestCase):
    CASES = [
        ("unknown treatment", GOOD.replace('path = "in"', 'path = "sideways"'), "unknown treatment"),
        ("shape on a plain value", GOOD.replace('path = "in"', 'time = "in"'), "holds no text"),
        ("shape of no parameter", GOOD.replace('path = "in"', 'nope = "in"'), "no parameter 'nope'"),
        ("result without failure value", GOOD.replace('fail = "0"\n', ""), "needs 'fail'"),
        ("id out of range", GOOD.replace("id = 73", "id = 818"), "outside 0 to 817"),
        ("narrow form of a two-id pair converting",
         GOOD.replace('fail = "0"\n', 'fail = "0"\nconvert = "narrow"\nshape = { a = "in" }\n'),
         "never converts"),
        ("list out without its count", GOOD.replace('path = "in"', 'path = "listout"'), "needs its count"),
        ("family name not the file's", GOOD.replace('name = "fam"', 'name = "other"'), "file's name"),
        ("unknown key", GOOD.replace("core =", "cor ="), "unknown key 'cor'"),
        ("refusal by every form", GOOD.replace('convert = "wide"', 'convert = "both"\nrefuse = 12580'),
         "does not convert"),
        ("parts without the four after",
         GOOD.replace('path = "in"', 'path = "parts"'),
         "four parameters"),
        ("a step after a converting function", GOOD.replace('convert = "wide"', 'convert = "wide"\nafter = "f"'),
         "'after' needs"),
        ("forwarder not a truth value", GOOD.replace("ids = [93, 618]", "ids = [93, 618]\nforwarder = 1"),
         "true or false"),
        ("doc not a text", GOOD.replace("ids = [93, 618]", "ids = [93, 618]\ndoc = 1"), "'doc' is a text"),
        ("an object address left unsaid",
         GOOD.replace('"const TEXT *b"]', '"const TEXT *b", "VQSObject *out"]'), "must say what 'out' is"),
        ("an object list without its count",
         GOOD.replace('"const TEXT *b"]', '"const TEXT *b", "VQSObject *nodes"]\nobjects = { nodes = "list" }'),
         "unknown object treatment"),
        ("an object list whose count is no parameter",
         GOOD.replace('"const TEXT *b"]', '"const TEXT *b", "VQSObject *nodes"]\nobjects = { nodes = "list:n" }'),
         "names no parameter 'n'"),
    ]

    def test_doc_becomes_the_comment_above_the_forms(self):
        fam = load_text(GOOD.replace("ids = [93, 618]", 'ids = [93, 618]\ndoc = "compares two texts: '
                                     + "a word " * 12 + 'Returns 0 when they are equal."'))
        header = legacy.emit_header(fam)
        at = header.index("/* ZUStrcmp: compares two texts:")
        comment = header[at:header.index(" */", at)]
        self.assertIn("Returns 0 when they are equal.", comment.replace("\n *", ""))
        self.assertTrue(all(len(line) <= 92 for line in comment.splitlines()))
        self.assertLess(at, header.index("/* ZUStrcmp procedure 93 */"))
        self.assertNotIn("/* ZUSetFileDate:", header)

    def test_refusals(self):
        for label, text, message in self.CASES:
            with self.subTest(label):
                with self.assertRaises(legacy.LegacyError) as cm:
                    load_text(text)
                self.assertTrue(any(message in e for e in cm.exception.errors), cm.exception.errors)

    def test_an_id_belongs_to_one_function(self):
        a = load_text(GOOD)
        b = load_text(GOOD.replace("ZUSetFileDate", "ZUOther").replace("ZUStrcmp", "ZUOther2")
                      .replace("ids = [93, 618]", "ids = [94, 619]"))
        with self.assertRaises(legacy.LegacyError):
            legacy.check_ids([a, b])


class Emission(unittest.TestCase):
    def setUp(self):
        self.fam = load_text(GOOD)
        self.code = legacy.emit_forwarders(self.fam)

    def body(self, name):
        start = self.code.index(f" {name}(")
        return self.code[start:self.code.index("\n}\n", start)]

    def test_narrow_form_passes_through_without_consulting_the_kind(self):
        body = self.body("ZUSetFileDate")
        self.assertIn("return reinterpret_cast<int16_t (*)(const char *, int32_t)>(proc_)(path, time);", body)
        self.assertNotIn("kind_ ==", body)

    def test_wide_form_calls_directly_for_wide_and_converts_otherwise(self):
        body = self.body("ZUSetFileDateW")
        self.assertIn("if (kind_ == 0) return", body)
        self.assertIn("InText<TBWChar> c_path(path);", body)
        self.assertIn("if (!c_path.ok()) return -1;", body)
        self.assertIn("(const char *, int32_t)>(proc_)(c_path.get(), time)", body)

    def test_two_id_pair_binds_each_form_to_its_own_id(self):
        self.assertIn("bind(g_cache[2], 93, kind_)", self.body("ZUStrcmp"))
        self.assertIn("bind(g_cache[3], 618, kind_)", self.body("ZUStrcmpW"))

    def test_header_declares_both_forms(self):
        h = legacy.emit_header(self.fam)
        self.assertIn("TB_API int16_t ZUSetFileDateW(const TBWChar *path, int32_t time);", h)
        self.assertIn("TB_API int32_t ZUStrcmp(const char *a, const char *b);", h)

    def test_core_table_checks_the_exact_prototype(self):
        t = legacy.emit_core_table([self.fam])
        self.assertIn("{73, reinterpret_cast<VQSProc>(static_cast<int16_t (*)(const char *, int32_t)>"
                      "(&tb::core::ZUSetFileDate)), -1}", t)
        self.assertIn("{618, nullptr, 0}", t)
        self.assertIn("{93, nullptr, -1}", t)

    def test_output_is_deterministic(self):
        self.assertEqual(legacy.outputs([self.fam], "capi"), legacy.outputs([load_text(GOOD)], "capi"))


class LaterShapes(unittest.TestCase):
    TEXT = """
[family]
name = "fam"
[[function]]
name = "FCMBulk"
id = 304
kind = "wide"
result = "int16_t"
params = ["const TEXT *package", "const Rec$W *calls", "int32_t count"]
fail = "-1"
convert = "narrow"
shape = { package = "in", calls = "callsin:count" }
refuse = 12580

[[function]]
name = "ZUURLEncode"
id = 163
result = "TEXT *"
params = ["const TEXT *text"]
fail = "nullptr"
convert = "wide"
shape = { text = "in", result = "new" }
forwarder = false

[[function]]
name = "Shut"
id = 191
result = "int16_t"
params = []
fail = "-1"
after = "::tb::legacy::after_shutdown"
"""

    def setUp(self):
        self.fam = load_text(self.TEXT)
        self.code = legacy.emit_forwarders(self.fam)

    def test_narrow_form_converts_and_wide_form_refuses(self):
        self.assertIn("CallsIn<char, Rec, RecW> c_calls(calls", self.code)
        wide = self.code[self.code.index(" FCMBulkW("):]
        self.assertIn("::tb::legacy::refuse(12580)", wide)
        narrow = self.code[self.code.index(" FCMBulk("):self.code.index(" FCMBulkW(")]
        self.assertNotIn("refuse", narrow)

    def test_row_without_forwarder_fills_only_the_core_table(self):
        self.assertNotIn("ZUURLEncode", self.code)
        self.assertNotIn("ZUURLEncode", legacy.emit_header(self.fam))
        self.assertIn("{163,", legacy.emit_core_table([self.fam]))

    def test_after_step_sees_the_result(self):
        self.assertIn("::tb::legacy::after_shutdown(r_);", self.code)


class JavaNatives(unittest.TestCase):
    """A native method of a Java class throws into Java when the system has not started;
    a glue function that also takes the JNI environment keeps its plain failure value."""
    TEXT = """
[family]
name = "java"
[[function]]
name = "Java_com_Tamberly_VOD_getGlobalVQX"
id = 687
forms = "narrow"
result = "jobject"
params = ["JNIEnv *env", "jclass cls"]
fail = "nullptr"

[[function]]
name = "VQSJThrowException"
id = 551
forms = "narrow"
result = "void"
params = ["JNIEnv *env"]
"""

    def setUp(self):
        self.code = legacy.emit_forwarders(load_text(self.TEXT, "java"))

    def test_a_native_throws_before_start_up(self):
        native = self.code[self.code.index(" Java_com_Tamberly_VOD_getGlobalVQX("):self.code.index(" VQSJThrowException(")]
        self.assertIn("if (!::tb::legacy::bound(g_cache[0]) && !::tb::legacy::global_vqx_quiet()) {\n"
                      "        ::tb::capi::stub::StubThrowNotStarted(env);\n        return nullptr;", native)
        self.assertIn("void StubThrowNotStarted(JNIEnv *env);", self.code)

    def test_a_glue_function_does_not(self):
        glue = self.code[self.code.index(" VQSJThrowException("):]
        self.assertNotIn("StubThrowNotStarted", glue)


if __name__ == "__main__":
    unittest.main()
