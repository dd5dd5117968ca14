"""The layering check on small planted trees: clean ones pass, and each kind of wrong
include (a higher layer, another library's private sources, a core folder not listed, a
cycle of components) makes it fail and names the file."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")

# A clean tree: each file uses only what its layer may use.
CLEAN = {
    "include/tamberly/api.h": "",
    "platform/text.h": '#include "tamberly/api.h"\n',
    "capilib/src/charp/text.h": "",
    "capilib/src/charp/text.cpp": '#include "charp/text.h"\n#include "platform/text.h"\n#include <vector>\n',
    "core/src/util/util.h": "",
    "core/src/util/util.cpp": '#include "util/util.h"\n#include "tamberly/api.h"\n',
    "core/src/startup/startup.cpp": '#include "util/util.h"\n#include "generated_stub.h"\n',
    "core/tests/test_object.cpp": '#include "objects/object.h"\n#include "util/util.h"\n',
    "modulekit/include/modulekit/report.h": "",
}


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout


def planted(path, line):
    tree = dict(CLEAN)
    tree[path] = tree.get(path, "") + line
    return tree


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_include_from_a_higher_layer_fails(self):
        # The API library sits below the module kit.
        code, out = run(planted("capilib/src/charp/text.cpp", '#include "modulekit/report.h"\n'))
        self.assertEqual(code, 1)
        self.assertIn("capilib/src/charp/text.cpp:4:", out)
        self.assertIn("layer capilib/ may not use modulekit/", out)

    def test_include_of_another_librarys_private_sources_fails(self):
        code, out = run(planted("core/src/startup/startup.cpp", '#include "charp/text.h"\n'))
        self.assertEqual(code, 1)
        self.assertIn("core/src/startup/startup.cpp:3:", out)
        self.assertIn("private sources of capilib/", out)

    def test_core_folder_not_listed_fails(self):
        # The utilities may not reach the object system's users such as the toolkit.
        tree = planted("core/src/util/util.cpp", '#include "toolkit/toolkit.h"\n')
        tree["core/src/toolkit/toolkit.h"] = ""
        code, out = run(tree)
        self.assertEqual(code, 1)
        self.assertIn("core/src/util/util.cpp:3:", out)
        self.assertIn("may not use core/src/toolkit/", out)

    def test_same_library_and_listed_folders_pass(self):
        tree = dict(CLEAN)
        tree["core/src/objects/object.h"] = ""
        tree["core/src/toolkit/toolkit.cpp"] = '#include "objects/object.h"\n#include "util/util.h"\n'
        self.assertEqual(run(tree), (0, ""))

    def test_components_that_include_each_other_fail(self):
        tree = dict(CLEAN)
        tree["core/src/containers/list.h"] = ""
        tree["core/src/containers/list.cpp"] = '#include "containers/list.h"\n#include "containers/index.h"\n'
        tree["core/src/containers/index.h"] = ""
        tree["core/src/containers/index.cpp"] = '#include "containers/index.h"\n#include "containers/list.h"\n'
        code, out = run(tree)
        self.assertEqual(code, 1)
        self.assertIn("include cycle: core/src/containers/index <-> core/src/containers/list", out)
        # A private header of a component is part of it: no cycle.
        del tree["core/src/containers/index.cpp"]
        tree["core/src/containers/list_internal.h"] = '#include "containers/list.h"\n'
        tree["core/src/containers/list.cpp"] = '#include "containers/list.h"\n#include "containers/list_internal.h"\n'
        tree["core/src/containers/records.cpp"] = '#include "containers/list_internal.h"\n'
        self.assertEqual(run(tree), (0, ""))


if __name__ == "__main__":
    unittest.main()
