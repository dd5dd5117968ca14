"""The C translators over the real definitions: the class-stub table's order, the matrix
table's order, location ids and names, proxy names and flags, and the dispatch code of
a few methods."""
import glob
import os
import re
import unittest

from tbgen import emit_transl, resolve

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
IDL = os.path.join(ROOT, "idl")
CTRANSL = os.path.join(ROOT, "ctransl")


def served():
    """The interfaces ctransl serves (its CMake list) and every other definition as a base."""
    with open(os.path.join(CTRANSL, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    names = [n for m in re.finditer(r"(?:set|list\(APPEND)\(?\s*CTRANSL_INTERFACES(.*?)\)", text, re.S)
             for n in m.group(1).split()]
    files = {os.path.splitext(os.path.basename(f))[0]: f
             for d in ("vqs", "xfdl", "om", "dom", "wsdl", "security")
             for f in glob.glob(os.path.join(IDL, d, "*.toml"))}
    defs = [files[n] for n in names]
    bases = sorted(set(files.values()) - set(defs))
    profiles = resolve.load_profiles(os.path.join(IDL, "profiles.toml"))
    interfaces, base_interfaces = resolve.load_definitions(defs, profiles, IDL, bases, with_bases=True)
    return interfaces, base_interfaces


class Translators(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.interfaces, cls.bases = served()
        cls.by = {i.name: i for i in cls.interfaces}
        order = [w for line in open(os.path.join(CTRANSL, "matrix_order.txt"), encoding="utf-8")
                 for w in line.split("#")[0].split()]
        cls.order = order
        cls.files = emit_transl.transl_outputs(cls.interfaces, cls.bases, "ctransl", order)

    def test_the_served_set(self):
        self.assertEqual(len(self.interfaces), 261)

    def test_stub_rows_sort_by_name_as_bytes(self):
        rows = [emit_transl.sort_name(i) for i in emit_transl.stub_rows(self.interfaces)]
        self.assertEqual(rows, sorted(rows, key=lambda n: n.encode()))
        self.assertEqual(rows, sorted(rows))  # Python's own order of str is by code point
        self.assertLess(rows.index("APIUtils"), rows.index("ActionEvent"))
        self.assertEqual(rows[-1], "formNodeP")
        # The strings interfaces sort under their older names.
        self.assertIn("VQSStringsManager", rows)
        table = self.files["ctransl_transl_tables.cpp"]
        classes = re.findall(r'^    \{"([^"]+)", 0x', table, re.M)
        self.assertEqual(len(classes), 261)
        self.assertEqual(classes[0], "com.vexo.APIUtils")

    def test_matrix_order(self):
        rows = emit_transl.matrix_rows(self.interfaces, self.order)
        olds = [i.name for i, side in rows if side == "old"]
        news = [i.name for i, side in rows if side == "new"]
        self.assertEqual(olds, sorted(olds, key=lambda n: emit_transl.sort_name(self.by[n]).encode()))
        self.assertEqual(rows[0], (self.by["APIUtils"], "old"))
        self.assertEqual(olds[-1], "formNodeP")
        self.assertEqual(news, [n for n in self.order if n in self.by])
        self.assertEqual(len(rows), len(olds) + 261)

    def test_golden_location_ids(self):
        names = dict(emit_transl.locations(self.interfaces))
        cases = [
            (304100, "VQS_APIUtilsProxy_RegisterClass"),
            (304101, "VQS_APIUtilsProxy2_RegisterClass"),
            (304111, "VQS_APIUtilsProxy2_AddEscapes"),
            (307510, "VQS_ActionEventProxy2_GetCommand"),
            (328410, "VQS_RootObjectHolderProxy2_RegisterClass"),
            (328420, "VQS_RootObjectHolderProxy2_GetSourceLanguage"),
            (107500, "ActionEvent_Marshal"),
        ]
        for ident, name in cases:
            with self.subTest(ident=ident):
                self.assertEqual(names.get(ident), name)

    def test_null_targets_report_the_c_functions_id(self):
        # A slot method's null target is refused under its C function's id, also where the
        # interface's ids continue in a second range.
        node = self.files["formNodeP_transl.cpp"]
        self.assertIn("rt::null_target(101217, 101200)", node)  # ZFLDestroy
        self.assertIn("rt::null_target(106630, 101200)", node)  # ZFLIsXFDL

    def test_proxy_names_flags_and_handlers(self):
        cases = [
            # interface, side, proxy class, slot class, handler flag or None (old side), registration flags
            ("APIUtils", "old", "com.vexo.APIUtilsProxy", "com.vexo.APIUtils", None, 3),
            ("APIUtils", "new", "com.Tamberly.APIUtilsProxy", "com.Tamberly.APIUtils", 3, 3),
            ("ActionEvent", "new", "com.Tamberly.event.ActionEventProxy", "com.Tamberly.event.ActionEvent", 2, 3),
            ("StringsManager", "old", "com.vexo.VQSStringsManagerProxy", "com.vexo.VQSStringsManager", None, 3),
            ("formNodeP", "new", "com.Tamberly.xfdl.FormNodePProxy", "com.Tamberly.xfdl.formNodeP", 3, 1),
            ("DataPool", "old", "com.vexo.io.DataPoolProxy", "com.vexo.io.DataPool", None, 1),
        ]
        for name, side, proxy, cls, flag, flags in cases:
            with self.subTest(name=name, side=side):
                it = self.by[name]
                found = {s: (p, c) for s, p, c, *_ in emit_transl.sides(it)}
                self.assertEqual(found[side], (proxy, cls))
                src = self.files[f"{name}_transl.cpp"]
                self.assertIn(f'"{proxy}", ', src)
                handler = "C_ProxyHandler(" if flag is None else "C_ProxyHandlerEx("
                self.assertIn(f'{handler}object, "{cls}"', src)
                if flag is not None:
                    self.assertIn(f"rt::flag({flag})", src)
                reg = re.search(rf'register_proxy\(guard, "{re.escape(proxy)}", [^;]*?, (\d+), [01], levels', src)
                self.assertEqual(int(reg.group(1)), flags)

    def test_marshal_codes_of_c_only_letters(self):
        # A pointer-sized value travels as a 64-bit integer, a counted buffer as octets.
        self.assertEqual(emit_transl.CODE["lp"], 14)
        self.assertEqual(emit_transl.CODE["cs"], 13)
        api = self.files["FunctionCall_transl.cpp"]
        self.assertIn("%ills", api)  # FunctionCallEvaluate's instance key
        self.assertNotIn("%ilp", "".join(self.files.values()))

    def test_refused_methods_answer_unimplemented(self):
        for name, op in [("VQS_API", "VQSCoreGetProcedure"), ("VQS_API", "VQSCoreSetProcedure"),
                         ("VQSUserData", "VQUDSetRaw"), ("JavaInvocationEngine", "JIESetNameAndDLL"),
                         ("JavaInvocationEngineFactory", "JIEFSetNameAndDLL"), ("Marshaller", "SetLanguageBinding"),
                         ("JavaInvocationEngine", "JIELoadFromFile"), ("VQXJavaLoader", "VQXLoadJavaFile"),
                         ("LocaleBundle", "SetResourceModuleHandle")]:
            with self.subTest(op=op):
                src = self.files[f"{name}_transl.cpp"]
                case = src[src.index(f'"{op}") == 0'):]
                self.assertTrue(case.split("\n", 2)[1].strip().startswith("return rt::refused("))


if __name__ == "__main__":
    unittest.main()
