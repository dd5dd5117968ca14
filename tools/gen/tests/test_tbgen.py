"""The generator's derivation rules and its refusals."""
import io
import json
import os
import tempfile
import unittest
from contextlib import redirect_stdout, redirect_stderr

from tbgen import emit, main, resolve

PROFILES = """
[profile.p16]
status_width = 16
boolean_width = 16
installer_width = 16
[profile.p32]
status_width = 32
boolean_width = 32
installer_width = 32
[profile.api]
refusal = { location = 848, message = 849 }
"""

BASE = """[interface]
name = "Base"
class = "com.vexo.Base"
version = 0x01010300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 1000
profile = "p16"
singleton = "none"

[[method]]
name = "GetThing"
sig = "%ils%rb"
params = ["key", "flag"]
result = "status"
since = 0x01000300
"""


def derived(extra_iface="", methods=None, singleton="cached"):
    methods = methods if methods is not None else """
[[method]]
name = "Lookup"
sig = "%ils%rs"
params = ["key", "text"]
result = "status"
since = 0x01000300

[[method]]
name = "Size"
sig = "%rhs"
params = []
result = "value"
since = 0x01000300

[[method]]
name = "Later"
sig = "%ilu"
params = ["v"]
result = "status"
since = 0x01000300
continue_block = 5000

[[method]]
name = "Old"
sig = ""
params = []
result = "status"
since = 0x01000300
id = 658
"""
    return f"""[interface]
name = "Derived"
class = "com.vexo.Derived"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.Base"
base_id = 2000
profile = "p32"
singleton = "{singleton}"
{extra_iface}
{methods}"""


def load(*texts):
    profiles = resolve.load_profiles("profiles.toml", PROFILES)
    return resolve.resolve([(f"f{n}.toml", t) for n, t in enumerate(texts)], profiles)


class Derivation(unittest.TestCase):
    def setUp(self):
        self.base, self.derived = load(BASE, derived())

    def test_ids_levels_and_names(self):
        d = self.derived
        self.assertEqual((self.base.level, d.level), (1, 2))
        self.assertEqual(d.installer_ids, (2004, 2005))
        self.assertEqual(self.base.installer_ids, (1002, 1003))
        rows = [(m.name, m.impl_id, m.id, m.object_id) for m in d.methods]
        self.assertEqual(rows, [("Lookup", 2010, 2011, 2012), ("Size", 2013, 2014, 2015),
                                ("Later", 5010, 5011, 5012), ("Old", 5013, 658, 659)])
        self.assertEqual([m.c_name for m in d.methods],
                         ["Derived_Lookup", "Derived_Size", "Derived_Later", "Derived_Old"])
        self.assertEqual(d.methods[0].java, "lookup")

    def test_widths_defaults_and_text(self):
        get = self.base.methods[0]
        self.assertEqual(get.width, 16)
        self.assertEqual(get.params[1].default, "-1")        # boolean false
        lookup, size = self.derived.methods[:2]
        self.assertEqual((lookup.width, lookup.text), (32, True))
        self.assertEqual((size.result, size.width, size.params), ("value", 16, ()))

    def test_method_status_width(self):
        one = derived(methods='[[method]]\nname = "A"\nsig = "%rlp"\nparams = ["p"]\n'
                              'result = "status"\nsince = 0x01000300\nstatus_width = 16\n')
        _, d = load(BASE, one)
        self.assertEqual((d.profile.status_width, d.methods[0].width), (32, 16))

    def test_lookup_singleton(self):
        # A getter that keeps nothing: no delete listener id, the installers follow it.
        _, d = load(BASE, derived(singleton="lookup"))
        self.assertEqual(d.installer_ids, (2003, 2004))
        rows = dict(resolve.location_names([d]))
        self.assertEqual((rows[2002], rows[2003], rows[2004]),
                         ("Derived_GetSingleton", "Derived_SetObjectProc", "Derived_SetObjectProcW"))
        self.assertNotIn(2005, rows)
        self.assertNotIn(2012, rows)  # methods take the object unless they say otherwise
        scan = ('[[method]]\nname = "Scan"\nsig = "%is"\nparams = ["path"]\nresult = "status"\n'
                'since = 0x01000300\nsingleton_form = "self"\n')
        _, d = load(BASE, derived(singleton="lookup", methods=scan))
        self.assertEqual(dict(resolve.location_names([d]))[2012], "Derived_ScanByObject")
        stub = emit.stub(d)
        self.assertNotIn("OnSingletonDestruction", stub + emit.impl_header(d))
        self.assertNotIn("get_singleton(", stub)  # nothing cached, no listener
        self.assertIn("g_caches.perFunction[0], Derived_GetSingleton", stub)  # a cell per form

    def test_wide_base_installer(self):
        profiles = resolve.load_profiles("p.toml", PROFILES + "[profile.w]\nbase_installer = \"wide\"\n")
        base, d = resolve.resolve([("f0.toml", BASE), ("f1.toml", derived().replace('"p32"', '"w"'))], profiles)
        self.assertIn("return Base_SetObjectProcW(object, proc, id);", emit.stub(d))
        self.assertNotIn("Base_SetObjectProc(object", emit.stub(d))
        root = resolve.resolve([("f0.toml", BASE.replace('"p16"', '"w"'))], profiles)[0]
        self.assertIn("root_installer(object, proc, id, true)", emit.stub(root))
        self.assertIn("wide ? Base_SetObjectProcW", emit.stub(self.derived))  # default: same kind

    def test_location_table(self):
        rows = dict(resolve.location_names([self.base, self.derived]))
        expect = {1000: "Base_Marshal", 1001: "VQS_Base_RegisterClass",
                  1002: "Base_SetObjectProc", 1003: "Base_SetObjectProcW",
                  1010: "VQS_Base_GetThing", 1011: "Base_GetThing",
                  2002: "Derived_GetSingleton", 2003: "Derived_OnSingletonDestruction",
                  2004: "Derived_SetObjectProc", 2012: "Derived_LookupByObject", 658: "Derived_Old",
                  5013: "VQS_Derived_Old"}
        for ident, name in expect.items():
            self.assertEqual(rows[ident], name)
        self.assertNotIn(1012, rows)  # no by-object form outside singletons
        self.assertNotIn(657, rows)   # a kept id moves the C functions, not the implementation

    def test_signatures(self):
        cases = [
            ("", []),
            ("%ils%rs", [("in", False, "ls", ""), ("result", False, "s", "")]),
            ("%iao__com.vexo.X%bllu%rat",
             [("in", True, "o__", "com.vexo.X"), ("inout", False, "llu", ""), ("result", True, "t", "")]),
            ("%io__com.Tamberly.vqx.VQXListener%ilu%ils",
             [("in", False, "o__", "com.Tamberly.vqx.VQXListener"), ("in", False, "lu", ""), ("in", False, "ls", "")]),
        ]
        for sig, items in cases:
            with self.subTest(sig=sig):
                self.assertEqual(resolve.parse_signature(sig), items)

    def test_hand_written_method_keeps_slot_and_ids(self):
        methods = ('[[method]]\nname = "Read"\nsig = "%ils%rls"\nparams = ["size"]\nresult = "value"\n'
                   'since = 0x01000300\nhand = true\n'
                   'slot = { a = "char *(char **buffer, int32_t size)", w = "TBWChar *(TBWChar **buffer, int32_t size)" }\n\n'
                   '[[method]]\nname = "Tell"\nsig = "%rls"\nparams = []\nresult = "value"\nsince = 0x01000300\n')
        _, d = load(BASE, derived(methods=methods, singleton="none"))
        impl = emit.impl_header(d)
        self.assertIn("typedef char * (*Derived_Read_SlotA)(VQSObject object, char **buffer, int32_t size);", impl)
        self.assertIn("typedef TBWChar * (*Derived_Read_SlotW)(VQSObject object, TBWChar **buffer, int32_t size);", impl)
        self.assertIn("Derived_Slot_Read = 0,", impl)
        header, stub = emit.public_header(d), emit.stub(d)
        self.assertNotIn("Read(", header)
        self.assertNotIn("kM_Read", stub)
        self.assertIn("Tell(", header)
        self.assertIn(f"{{{d.methods[0].id}, 0}}", stub)  # the installer still takes its id

    def test_missing_defaults_and_by_name(self):
        methods = ('[[method]]\nname = "Seed"\nsig = "%rls"\nparams = ["seed"]\nresult = "status"\n'
                   'since = 0x01000300\nmissing = "succeed"\nmissing_defaults = { seed = -1 }\n\n'
                   '[[method]]\nname = "Idle"\nsig = "%ilu"\nparams = ["v"]\nresult = "status"\n'
                   'since = 0x01000300\nby_name = false\n')
        _, d = load(BASE, derived(methods=methods, singleton="none"))
        seed = d.methods[0].params[0]
        self.assertEqual((seed.default, seed.missing_default), ("0", "-1"))
        self.assertEqual([m.by_name for m in d.methods], [True, False])
        self.assertIn("Out<int32_t> w_seed(seed, static_cast<int32_t>(0), true, static_cast<int32_t>(-1));",
                      emit.stub(d))
        impl = emit.impl_header(d)
        names = impl[impl.index("Derived_MethodNames[]"):]
        names = names[:names.index("};")]
        self.assertIn('{"Seed", 0}', names)
        self.assertNotIn("Idle", names)
        self.assertIn("Derived_Slot_Idle = 1", impl)   # still has its slot
        # Without an answer of its own, the missing value is the preset.
        self.assertEqual(self.base.methods[0].params[1].missing_default, "-1")
        self.assertNotIn("true, static_cast", emit.stub(self.base))

    def test_by_proc_character_out_clears_wide_room(self):
        methods = ('[[method]]\nname = "Letter"\nsig = "%ic%rc"\nparams = ["in", "out"]\nresult = "status"\n'
                   'since = 0x01000300\n')
        _, d = load(BASE, derived(methods=methods, singleton="none"))
        stub = emit.stub(d)
        body = stub[stub.index("Derived_LetterByProc("):]
        self.assertIn("CharOut<char16_t> w_out(reinterpret_cast<TBWChar *>(out));", body)
        self.assertIn("CharOut<char> w_out(out, true);", body)
        plain = stub[stub.index("int32_t Derived_Letter("):stub.index("Derived_LetterW(")]
        self.assertIn("CharOut<char> w_out(out);", plain)

    def test_forms(self):
        lookup = self.derived.methods[0]
        self.assertEqual([f[0] for f in emit.forms(lookup)],
                         ["Derived_Lookup", "Derived_LookupW", "Derived_LookupByProc",
                          "Derived_LookupByObject", "Derived_LookupWByObject"])
        get = self.base.methods[0]
        self.assertEqual([f[0] for f in emit.forms(get)], ["Base_GetThing", "Base_GetThingByProc"])


class Comments(unittest.TestCase):
    """The comment above a method's C functions: what, arguments, result, who frees."""

    def test_comment_of_each_kind_of_out(self):
        methods = ('[[method]]\nname = "Name"\nsig = "%ils%rs"\nparams = ["key", "text"]\nresult = "status"\n'
                   'since = 0x01000300\ndoc = "Reads the name of a key"\ndoc_args = { key = "the key" }\n\n'
                   '[[method]]\nname = "Kept"\nsig = "%rs"\nparams = ["text"]\nresult = "status"\n'
                   'since = 0x01000300\nkept = { text = "Kept_text" }\n\n'
                   '[[method]]\nname = "Child"\nsig = "%ro__com.vexo.Base"\nparams = ["child"]\nresult = "status"\n'
                   'since = 0x01000300\nowns = { child = "kept by the parent" }\n\n'
                   '[[method]]\nname = "Names"\nsig = "%ras"\nparams = ["names"]\nresult = "status"\n'
                   'since = 0x01000300\n\n'
                   '[[method]]\nname = "Objects"\nsig = "%rao__com.vexo.Base"\nparams = ["objects"]\n'
                   'result = "status"\nsince = 0x01000300\n')
        _, d = load(BASE, derived('doc = "things by key"\nincludes = ["tamberly/codes.h"]', methods=methods,
                                  singleton="none"))
        header = emit.public_header(d)
        self.assertIn("/* C functions of com.vexo.Derived: things by key */", header)
        self.assertIn('#include "tamberly/codes.h"', header)
        for text in ("/* Derived_Name: Reads the name of a key.",
                     " *     key: the key.",
                     " *     text: a new string the caller frees with cp_freeA (cp_freeW for the W form).",
                     " * Returns 0, or -1 with an error record that names what failed (ZERetrieveError).",
                     " * The same: Derived_NameW with UTF-16 text; Derived_NameByProc calling the given",
                     " *     text: kept by the object: valid until the same call on it gives another text;",
                     " *     child: kept by the parent.",
                     " *     names: a new list the caller frees with cp_freelistA (cp_freelistW) and its count.",
                     " *     objects: a new array whose objects each carry a reference for the caller, who"):
            self.assertIn(text, header)
        # Without a text of its own, the comment says what the call reaches.
        self.assertIn("/* Derived_Kept: Calls Derived.Kept of com.vexo.Derived on the object.", header)
        # Every line of a comment fits.
        self.assertTrue(all(len(line) <= emit.WRAP for line in header.splitlines() if line.startswith(" *")))

    def test_form_nodes_belong_to_their_form(self):
        methods = ('[[method]]\nname = "First"\nsig = "%ro__com.vexo.xfdl.formNodeP"\nparams = []\n'
                   'result = "value"\nsince = 0x01000300\n')
        _, d = load(BASE, derived('out_objects = "tree"', methods=methods, singleton="none"))
        self.assertIn(" * Returns a node of the form, kept by the form: not released", emit.public_header(d))
        _, d = load(BASE, derived(methods=methods, singleton="none"))
        self.assertIn(" * Returns an object with a reference for the caller, who releases it with",
                      emit.public_header(d))


class Refusals(unittest.TestCase):
    """One table of bad definitions with their exact messages."""

    CASES = [
        ("unknown interface key", derived('colour = "red"'),
         ["f1.toml:10: unknown key 'colour' in [interface]"]),
        ("unknown method key", derived(methods='[[method]]\nname = "A"\nsig = ""\nparams = []\nresult = "status"\nsince = 0x01000300\nflavour = 1\n'),
         ["f1.toml:17: unknown key 'flavour' in method 0"]),
        ("missing key", derived(methods='[[method]]\nname = "A"\nparams = []\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:11: missing key 'sig' in method 0"]),
        ("unknown type", derived(methods='[[method]]\nname = "A"\nsig = "%iq"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:13: method 'A': signature '%iq': unknown type at 2"]),
        ("result not last", derived(methods='[[method]]\nname = "A"\nsig = "%rs%ils"\nparams = ["a", "b"]\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:13: method 'A': signature '%rs%ils': the result item must be the last and only one"]),
        ("name count", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = []\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:14: method 'A': signature has 1 parameters, params names 0"]),
        ("slot count", derived("slots = 3"),
         ["f1.toml:10: slot count 3 does not match 4 methods"]),
        ("base id", derived().replace("base_id = 2000", "base_id = 2001"),
         ["f1.toml:7: base id 2001 is not a positive multiple of 5"]),
        ("broken base chain", derived().replace('base = "com.vexo.Base"', 'base = "com.vexo.Nowhere"'),
         ["f1.toml:6: unknown base interface 'com.vexo.Nowhere'"]),
        ("overlapping ids", derived().replace("base_id = 2000", "base_id = 1000"),
         None),
        ("unknown profile", derived().replace('profile = "p32"', 'profile = "p64"'),
         ["f1.toml:8: unknown profile 'p64'"]),
        ("singleton style", derived(singleton="sometimes"),
         ["f1.toml:9: unknown singleton style 'sometimes' (one of none, object, cached, uncached, lookup)"]),
        ("text by reference", derived(methods='[[method]]\nname = "A"\nsig = "%bs"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:13: method 'A': parameter 'a': a by-reference text or list has no conversion rule"]),
        ("text value", derived(methods='[[method]]\nname = "A"\nsig = "%rs"\nparams = []\nresult = "value"\nsince = 0x01000300\n'),
         ["f1.toml:13: method 'A': a value result cannot carry text or a list; pass it as an out parameter"]),
        ("reserved name", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = ["proc"]\nresult = "status"\nsince = 0x01000300\n'),
         ["f1.toml:14: method 'A': parameter name 'proc' is reserved or repeated"]),
        ("refusal without profile", derived(methods='[[method]]\nname = "A"\nsig = ""\nparams = []\nresult = "status"\nsince = 0x01000300\nrefusal = "X"\n'),
         ["f1.toml:17: method 'A': profile 'p32' has no refusal"]),
        ("since newer than the interface", derived(methods='[[method]]\nname = "A"\nsig = ""\nparams = []\nresult = "status"\nsince = 0x02000300\n'),
         ["f1.toml:16: method 'A': since is not a version up to the interface's version"]),
        ("status width of a value method", derived(methods='[[method]]\nname = "A"\nsig = "%rls"\nparams = []\nresult = "value"\nsince = 0x01000300\nstatus_width = 16\n'),
         ["f1.toml:17: method 'A': status_width must be 16 or 32, on a status method"]),
        ("missing default without succeed", derived(methods='[[method]]\nname = "A"\nsig = "%ils%rls"\nparams = ["a", "b"]\nresult = "status"\nsince = 0x01000300\nmissing_defaults = { b = -1 }\n'),
         ["f1.toml:17: method 'A': missing_defaults needs missing = \"succeed\""]),
        ("missing default of an in parameter", derived(methods='[[method]]\nname = "A"\nsig = "%ils%rls"\nparams = ["a", "b"]\nresult = "status"\nsince = 0x01000300\nmissing = "succeed"\nmissing_defaults = { a = -1 }\n'),
         ["f1.toml:18: method 'A': missing default for 'a': only a scalar out parameter takes one"]),
        ("missing default of an unknown parameter", derived(methods='[[method]]\nname = "A"\nsig = "%ils%rls"\nparams = ["a", "b"]\nresult = "status"\nsince = 0x01000300\nmissing = "succeed"\nmissing_defaults = { c = -1 }\n'),
         ["f1.toml:18: method 'A': missing default for unknown parameter 'c'"]),
        ("by_name not a boolean", derived(methods='[[method]]\nname = "A"\nsig = "%ils%rls"\nparams = ["a", "b"]\nresult = "status"\nsince = 0x01000300\nby_name = "no"\n'),
         ["f1.toml:17: method 'A': by_name must be true or false"]),
        ("slot without hand", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\nslot = { a = "int16_t(void *p)", w = "int16_t(void *p)" }\n'),
         ["f1.toml:17: method 'A': slot = { a = \"<result>(<parameters>)\", w = ... } belongs to a hand-written method"]),
        ("hand not a boolean", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\nhand = 1\n'),
         ["f1.toml:17: method 'A': hand must be true or false"]),
        ("doc of an unknown parameter", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\ndoc_args = { b = "x" }\n'),
         ["f1.toml:17: method 'A': doc_args maps parameters of the method to texts"]),
        ("owner of an in parameter", derived(methods='[[method]]\nname = "A"\nsig = "%ils"\nparams = ["a"]\nresult = "status"\nsince = 0x01000300\nowns = { a = "x" }\n'),
         ["f1.toml:17: method 'A': owns maps out parameters of the method (or \"result\") to texts"]),
        ("unknown owner of objects", derived('out_objects = "nobody"'),
         ["f1.toml:10: out_objects is one of reference, tree"]),
    ]

    def test_bad_definitions(self):
        for name, text, messages in self.CASES:
            with self.subTest(name):
                with self.assertRaises(resolve.DefinitionError) as cm:
                    load(BASE, text)
                if messages is None:
                    self.assertTrue(all("overlaps" in e for e in cm.exception.errors), cm.exception.errors)
                    self.assertIn("f1.toml:1: id 1000 of Derived_Marshal overlaps Base_Marshal of Base",
                                  cm.exception.errors)
                else:
                    self.assertEqual(cm.exception.errors, messages)

    def test_every_error_is_collected(self):
        text = derived('colour = 1\nshade = 2')
        with self.assertRaises(resolve.DefinitionError) as cm:
            load(BASE, text)
        self.assertEqual(len(cm.exception.errors), 2)

    def test_profile_vocabulary(self):
        with self.assertRaises(resolve.DefinitionError) as cm:
            resolve.load_profiles("p.toml", "[profile.x]\nstatus_width = 24\nhue = 1\n")
        self.assertEqual(cm.exception.errors,
                         ["p.toml:3: unknown key 'hue' in profile 'x'",
                          "p.toml:2: profile 'x': status_width must be one of (16, 32)"])
        with self.assertRaises(resolve.DefinitionError) as cm:
            resolve.load_profiles("p.toml", "[profile.x]\nlist_count = \"always\"\n")
        self.assertEqual(cm.exception.errors,
                         ["p.toml:2: profile 'x': list_count must be one of ('given', 'required')"])

    def test_list_count_required_by_profile(self):
        methods = """
[[method]]
name = "Split"
sig = "%is%ras"
params = ["text", "parts"]
result = "status"
since = 0x01000300

[[method]]
name = "Echo"
sig = "%is%rs"
params = ["text", "copy"]
result = "status"
since = 0x01000300
"""
        profiles = resolve.load_profiles("profiles.toml", PROFILES + '[profile.req]\nlist_count = "required"\n')
        for profile, marked in (("p32", False), ("req", True)):
            text = derived(methods=methods, singleton="none").replace('profile = "p32"', f'profile = "{profile}"')
            _, d = resolve.resolve([("a.toml", BASE), ("b.toml", text)], profiles)
            stub = emit.stub(d)
            split = next(l for l in stub.splitlines() if "kM_Split{" in l)
            echo = next(l for l in stub.splitlines() if "kM_Echo{" in l)
            self.assertEqual("/*listCount*/ true" in split, marked)
            self.assertNotIn("listCount", echo)  # no list: nothing to require


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Output(unittest.TestCase):
    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = main.main(list(args))
        return code, out.getvalue(), err.getvalue()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        os.makedirs(os.path.join(d, "idl"))
        for name, text in (("profiles.toml", PROFILES), ("idl/Base.toml", BASE), ("idl/Derived.toml", derived())):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        self.args = ["--profiles", os.path.join(d, "profiles.toml"), "--root", os.path.join(d, "idl"),
                     os.path.join(d, "idl/Base.toml"), os.path.join(d, "idl/Derived.toml")]

    def tearDown(self):
        self.dir.cleanup()

    def test_writes_only_what_changed_and_is_deterministic(self):
        out = os.path.join(self.dir.name, "out")
        self.assertEqual(self.run_main("--out", out, "--set", "s", *self.args)[0], 0)
        names = sorted(os.listdir(out))
        self.assertEqual(names, ["Base.h", "Base_impl.h", "Base_stub.cpp", "Derived.h", "Derived_impl.h",
                                 "Derived_stub.cpp", "s_locations.cpp", "s_locations.h"])
        first = {n: read(os.path.join(out, n)) for n in names}
        os.utime(os.path.join(out, "Base.h"), ns=(1, 1))
        self.assertEqual(self.run_main("--out", out, "--set", "s", *self.args)[0], 0)
        self.assertEqual(os.stat(os.path.join(out, "Base.h")).st_mtime_ns, 1)  # untouched
        for n in names:
            text = read(os.path.join(out, n))
            self.assertEqual(text, first[n])
            self.assertNotIn(self.dir.name, text)
        self.assertTrue(first["Derived_stub.cpp"].startswith("// generated from Derived.toml — do not edit"))
        self.assertIn("// Derived.Lookup id 2011\n", first["Derived_stub.cpp"])
        self.assertIn("// Derived.Lookup id 2012\nint32_t Derived_LookupByObject(", first["Derived_stub.cpp"])

    def test_expect_dump_and_only(self):
        code, _, err = self.run_main("--out", "x", "--expect", "Base", *self.args)
        self.assertEqual(code, 1)
        self.assertIn("the build expects interfaces ['Base']", err)
        code, out, _ = self.run_main("--dump-model", "--only", "Base", *self.args)
        self.assertEqual(code, 0)
        model = json.loads(out)
        self.assertEqual([i["name"] for i in model], ["Base"])
        self.assertEqual(model[0]["methods"][0]["id"], 1011)
        out_dir = os.path.join(self.dir.name, "one")
        self.assertEqual(self.run_main("--out", out_dir, "--only", "Derived", *self.args)[0], 0)
        self.assertEqual(sorted(os.listdir(out_dir)), ["Derived.h", "Derived_impl.h", "Derived_stub.cpp"])


class Bases(unittest.TestCase):
    """Definitions of another set that a set derives from: resolved, never emitted."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        os.makedirs(os.path.join(d, "idl"))
        for name, text in (("profiles.toml", PROFILES), ("idl/Base.toml", BASE),
                           ("idl/Derived.toml", derived(singleton="none"))):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        self.base = os.path.join(d, "idl/Base.toml")
        self.derived = os.path.join(d, "idl/Derived.toml")
        self.common = ["--profiles", os.path.join(d, "profiles.toml"), "--root", os.path.join(d, "idl")]

    def tearDown(self):
        self.dir.cleanup()

    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = main.main(list(args))
        return code, out.getvalue(), err.getvalue()

    def test_a_base_of_another_set_resolves_the_chain_and_is_not_emitted(self):
        out = os.path.join(self.dir.name, "out")
        code, _, err = self.run_main(*self.common, "--out", out, "--set", "s", "--expect", "Derived",
                                     "--bases", self.base, self.derived)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(out)), ["Derived.h", "Derived_impl.h", "Derived_stub.cpp",
                                                   "s_locations.cpp", "s_locations.h"])
        stub = read(os.path.join(out, "Derived_stub.cpp"))
        self.assertIn('#include "Base.h"', stub)
        self.assertIn("Base_SetObjectProc(object, proc, id)", stub)  # the same-kind chain
        self.assertNotIn("1011", read(os.path.join(out, "s_locations.cpp")))
        self.assertIn("#define Derived_LEVEL 2", read(os.path.join(out, "Derived_impl.h")))

    def test_a_declaration_on_a_base_of_another_set_names_the_bases_version(self):
        # The base Base is registered at 1.1 (0x01010300): a declaration that derives from
        # it must name that version, not the root's, or the object system refuses it.
        out = os.path.join(self.dir.name, "skel")
        code, _, err = self.run_main(*self.common, "--skel", "--out", out, "--set", "s", "--expect", "Derived",
                                     "--bases", self.base, self.derived)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(out)), ["Derived_skel.cpp", "s_skels.h"])
        skel = read(os.path.join(out, "Derived_skel.cpp"))
        self.assertIn('u"com.vexo.Base", 0x01010300u, 3, 2001,', skel)
        self.assertNotIn("VQS_Base_", read(os.path.join(out, "s_skels.h")))

    def test_refusals(self):
        # Without its base the chain is broken.
        code, _, err = self.run_main(*self.common, "--out", "x", self.derived)
        self.assertEqual(code, 1)
        self.assertIn("unknown base interface 'com.vexo.Base'", err)
        # A definition cannot be both emitted and a base.
        code, _, err = self.run_main(*self.common, "--out", "x", "--bases", self.base, self.base, self.derived)
        self.assertEqual(code, 1)
        self.assertIn("Base.toml:1: a definition is both emitted and a base of another set", err)
        # A base's ids still may not overlap the set's.
        clash = os.path.join(self.dir.name, "idl/Clash.toml")
        with open(clash, "w") as f:
            f.write(BASE.replace('"Base"', '"Clash"').replace("com.vexo.Base", "com.vexo.Clash"))
        code, _, err = self.run_main(*self.common, "--out", "x", "--bases", self.base, clash)
        self.assertEqual(code, 1)
        self.assertIn("overlaps", err)


class RepositoryDefinitions(unittest.TestCase):
    def test_the_shipped_definitions_resolve(self):
        here = os.path.dirname(os.path.abspath(__file__))
        idl = os.path.normpath(os.path.join(here, "..", "..", "..", "idl"))
        profiles = resolve.load_profiles(os.path.join(idl, "profiles.toml"))
        files = [os.path.join(idl, "test", f) for f in sorted(os.listdir(os.path.join(idl, "test")))]
        names = [i.name for i in resolve.load_definitions(files, profiles, idl)]
        # Every file resolves, to the interface that it is named after.
        self.assertEqual(names, [os.path.splitext(os.path.basename(f))[0] for f in files])


if __name__ == "__main__":
    unittest.main()
