"""The definition keys that the DOM interfaces need: a second id range that goes on in
the middle of a method's ids, required out parameters and several optional list outs."""
import os
import unittest

from tbgen import emit, resolve

PROFILES = """
[profile.p32]
status_width = 32
boolean_width = 32
installer_width = 32
"""


def iface(methods):
    return f"""[interface]
name = "Tree"
class = "com.vexo.Tree"
version = 0x01000300
min_version = 0x01000300
base = "com.vexo.VQSObject"
base_id = 1000
profile = "p32"
singleton = "none"
{methods}"""


def method(name, extra="", sig="%rls", params='["n"]'):
    return f"""
[[method]]
name = "{name}"
sig = "{sig}"
params = {params}
result = "status"
since = 0x01000300
{extra}"""


def load(text):
    profiles = resolve.load_profiles("profiles.toml", PROFILES)
    return resolve.resolve([("t.toml", text)], profiles)


class SecondRange(unittest.TestCase):
    def test_a_method_straddling_the_block_end_and_the_ones_after_it(self):
        # Method 0 keeps its implementation id in the block, its C id opens the
        # second range; method 1 continues there with the stride of three.
        (it,) = load(iface(method("A", "id = 3001") + method("B", "continue_at = 3003") + method("C")))
        rows = [(m.impl_id, m.id) for m in it.methods]
        self.assertEqual(rows, [(1010, 3001), (3003, 3004), (3006, 3007)])
        names = dict(resolve.location_names([it]))
        self.assertEqual(names[3001], "Tree_A")
        self.assertEqual(names[3006], "VQS_Tree_C")

    def test_refusals(self):
        cases = [
            ("continue_at with continue_block", method("A", "continue_at = 3003\ncontinue_block = 3000")),
            ("continue_at not a number", method("A", 'continue_at = "x"')),
            ("required names no out", method("A", 'required = ["m"]')),
            ("required names an in", method("A", 'required = ["k"]', sig="%ils%rls", params='["k", "n"]')),
            ("required and optional", method("A", 'required = ["n"]\noptional_outs = ["n"]')),
        ]
        for name, text in cases:
            with self.subTest(name):
                with self.assertRaises(resolve.DefinitionError):
                    load(iface(text))


class RequiredAndOptionalOuts(unittest.TestCase):
    def test_required_out_is_refused_before_the_frame(self):
        (it,) = load(iface(method("Find", 'required = ["first"]', sig="%ro__com.vexo.Node",
                                  params='["first"]')))
        text = emit.stub(it)
        refusal = ('if (tb::frame::null_refused(kF_Find, 1011, first, "first (its second argument)")) '
                   "return tb::frame::failure_value<int32_t>(kF_Find);")
        self.assertEqual(text.count(refusal), 2)  # the narrow and the by-procedure form

    def test_optional_list_outs_mark_the_method(self):
        (it,) = load(iface(method("Spaces", 'optional_outs = ["uris", "urisCount", "prefixes", "prefixesCount"]',
                                  sig="%oas%ras", params='["uris", "prefixes"]')))
        self.assertTrue(it.methods[0].multi_out)
        self.assertIn("/*multiOut*/ true", emit.method_record(it.methods[0], it))
        # An optional object out alone leaves the frame as it is.
        (it,) = load(iface(method("Find", 'optional_outs = ["all"]', sig="%oo__com.vexo.Node%ro__com.vexo.Node",
                                  params='["all", "first"]')))
        self.assertFalse(it.methods[0].multi_out)
        self.assertNotIn("multiOut", emit.method_record(it.methods[0], it))
        # Two optional string outs mark it too: a failure leaves both null.
        (it,) = load(iface(method("Filter", 'optional_outs = ["uri", "name"]', sig="%os%os",
                                  params='["uri", "name"]')))
        self.assertTrue(it.methods[0].multi_out)
        self.assertIn("/*multiOut*/ true", emit.method_record(it.methods[0], it))


class ShortPreset(unittest.TestCase):
    def test_a_profile_presets_sixteen_bit_outs(self):
        profiles = resolve.load_profiles("p.toml", PROFILES + "short_preset = 0xFFFF\n")
        text = iface(method("Kind", sig="%rhu", params='["kind"]') +
                     method("Where", "defaults = { where = 0 }", sig="%ihu%rhu", params='["which", "where"]'))
        (it,) = resolve.resolve([("t.toml", text)], profiles)
        self.assertEqual(it.methods[0].params[0].default, "65535")
        self.assertEqual(it.methods[1].params[1].default, "0")
        (plain,) = load(text)
        self.assertEqual(plain.methods[0].params[0].default, "0")
        with self.assertRaises(resolve.DefinitionError):
            resolve.load_profiles("p.toml", PROFILES + "short_preset = 5\n")


class ShippedDomDefinitions(unittest.TestCase):
    def test_the_dom_family_resolves_with_its_second_ranges(self):
        here = os.path.dirname(os.path.abspath(__file__))
        idl = os.path.normpath(os.path.join(here, "..", "..", "..", "idl"))
        profiles = resolve.load_profiles(os.path.join(idl, "profiles.toml"))
        folder = os.path.join(idl, "dom")
        files = [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".toml")]
        by_name = {i.name: i for i in resolve.load_definitions(files, profiles, idl)}
        node, element = by_name["Node"], by_name["Element"]
        self.assertEqual(len(node.methods), 66)
        self.assertEqual([(m.impl_id, m.id) for m in node.methods[62:]],
                         [(114596, 114597), (114599, 130301), (130303, 130304), (130306, 130307)])
        self.assertEqual(len(element.methods), 45)
        self.assertEqual([(m.impl_id, m.id) for m in element.methods[29:31]],
                         [(115597, 115598), (119901, 119902)])
        self.assertEqual(element.methods[44].impl_id, 119943)
        self.assertEqual(len(by_name["Document"].methods), 40)
        for marker in ("CDATASection", "Comment", "DocumentFragment", "EntityReference"):
            self.assertEqual(by_name[marker].methods, ())


if __name__ == "__main__":
    unittest.main()


class LaterObjectInterfaces(unittest.TestCase):
    """Each object argument after the first whose parameter names an interface is tested for
    an object of another interface, after the earlier-start tests; the root class, the
    generic interface and the parameters of `any_objects` are not."""

    def test_a_named_interface_is_tested_and_any_object_is_not(self):
        (it,) = load(iface(method(
            "Put", 'any_objects = ["anything"]',
            sig="%io__com.vexo.Node%io__com.vexo.VQSObject%io__com.vexo.Node%iao__com.vexo.Node%rls",
            params='["child", "root", "anything", "children", "n"]')))
        text = emit.stub(it)
        start = text.index("int32_t Tree_Put(")
        plain = text[start:text.index("\n}\n", start)]
        child = ('tb::frame::argument_interface_refused(kF_Put, 1011, child, '
                 'tb::frame::Interface{u"com.vexo.Node", "com.vexo.Node"}, "child (its second argument)")')
        children = ('tb::frame::list_interface_refused(kF_Put, 1011, children, childrenCount, '
                    'tb::frame::Interface{u"com.vexo.Node", "com.vexo.Node"}, "children (its fifth argument)")')
        self.assertIn(child, plain)
        self.assertIn(children, plain)
        self.assertNotIn("interface_refused(kF_Put, 1011, root,", plain)
        self.assertNotIn("interface_refused(kF_Put, 1011, anything,", plain)
        # After every earlier-start test.
        self.assertLess(plain.rindex("earlier_"), plain.index("argument_interface_refused"))

    def test_the_pool_spelling_is_tested_as_the_registered_class(self):
        (it,) = load(iface(method("Write", "", sig="%io__com.vexo.DataPool%rls", params='["pool", "n"]')))
        self.assertIn('tb::frame::Interface{u"com.vexo.io.DataPool", "com.vexo.io.DataPool"}', emit.stub(it))

    def test_any_objects_names_object_arguments_only(self):
        for extra, sig, params in (('any_objects = ["n"]', "%rls", '["n"]'),
                                   ('any_objects = ["out"]', "%ro__com.vexo.Node", '["out"]'),
                                   ('any_objects = "child"', "%io__com.vexo.Node%rls", '["child", "n"]')):
            with self.subTest(extra):
                with self.assertRaises(resolve.DefinitionError):
                    load(iface(method("A", extra, sig=sig, params=params)))
