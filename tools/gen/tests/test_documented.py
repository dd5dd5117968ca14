"""The interfaces a C program of the form library uses first carry a text of their own
for every method: the form nodes and the XFDL library. Their public headers then say what
each call does, and never fall back on the generated sentence."""
import glob
import os
import unittest

from tbgen import emit, resolve

IDL = os.path.join(os.path.dirname(__file__), "..", "..", "..", "idl")


class Documented(unittest.TestCase):
    def test_every_form_node_and_library_method_says_what_it_does(self):
        profiles = resolve.load_profiles(os.path.join(IDL, "profiles.toml"))
        files = [os.path.join(IDL, "xfdl", n) for n in ("formNodeP.toml", "XFDL.toml")]
        bases = glob.glob(os.path.join(IDL, "vqs", "*.toml"))
        interfaces = resolve.load_definitions(files, profiles, root=IDL, bases=bases)
        self.assertEqual(sorted(i.name for i in interfaces), ["XFDL", "formNodeP"])
        for it in interfaces:
            self.assertEqual(it.out_objects, "tree")
            self.assertIn("tamberly/formnode_constants.h", it.includes)
            for m in it.methods:
                with self.subTest(method=m.name):
                    self.assertTrue(m.doc, f"{m.name} has no doc")
            header = emit.public_header(it)
            self.assertNotIn(f": Calls {it.name}.", header)


if __name__ == "__main__":
    unittest.main()
