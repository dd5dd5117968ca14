#!/usr/bin/env python3
"""The location scan on a small source tree: what it finds, evaluates and refuses."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import location_names  # noqa: E402

TREE = {
    "mod/src/report.h": """
#define MOD_ERROR(kind, cause, loc, msg) register_error(kind, cause, (loc), msg)
#define MOD_INVALID(loc) MOD_ERROR(8, 0, (loc), 107)
inline constexpr int32_t kLocShared = 40;
#define Thing_BASE_ID 104500
""",
    "mod/src/a.cpp": """
#include "report.h"
// MOD_INVALID(999) in a comment is no report
#if defined(FRENCH)
constexpr int32_t kLocBase = 11505;
#else
constexpr int32_t kLocBase = 11600;
#endif
constexpr int32_t kLocGet = kLocBase + 1, kLocPut = Thing_BASE_ID + 11;
enum : int32_t { kLocEnum = 7 };
int f(int loc) {
    MOD_INVALID(kLocGet);
    MOD_ERROR(8, 0, kLocPut, 107);
    MOD_INVALID(12u);
    MOD_INVALID(mod::kLocEnum);
    MOD_INVALID(kLocShared);
    MOD_INVALID(loc);              /* a parameter: checked at its callers */
    MOD_INVALID(NC_LOC(Method));   /* a generated id */
    MOD_INVALID(0);                /* no location */
    const char *s = "MOD_INVALID(998)";
    return 0;
}
""",
    "mod/tests/t.cpp": "#include \"../src/report.h\"\nvoid t() { MOD_INVALID(555); }\n",
}


class Scan(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for name, text in TREE.items():
            path = os.path.join(self.dir.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def tearDown(self):
        self.dir.cleanup()

    def test_located_reports(self):
        sites, problems = location_names.scan(self.dir.name)
        self.assertEqual(problems, [])
        # Both builds' values of a constant defined twice; tests and text are not scanned.
        self.assertEqual(sorted({i for i, _ in sites}), [7, 12, 40, 11506, 11601, 104511])
        self.assertIn((12, "mod/src/a.cpp:14"), sites)

    def test_unknown_location_constant_is_a_problem(self):
        with open(os.path.join(self.dir.name, "mod/src/b.cpp"), "w") as f:
            f.write('#include "report.h"\nvoid g() { MOD_INVALID(kLocNowhere); }\n')
        _, problems = location_names.scan(self.dir.name)
        self.assertEqual(len(problems), 1)
        self.assertIn("mod/src/b.cpp:2", problems[0])

    def test_tables_of_locations_count_each_entry(self):
        # A filter's locations picked by field: each entry is a location, whatever the
        # macro's argument looks like; a constant of another kind (a lock) is no table.
        with open(os.path.join(self.dir.name, "mod/src/c.cpp"), "w") as f:
            f.write('#include "report.h"\nstruct Locs { int32_t open, decode; };\n'
                    'constexpr Locs kFilterLoc{3455, kLocShared + 1};\n'
                    'constexpr Lock kLockForWrite{u"name", 0, false};\n'
                    'void h(const Locs &l) { MOD_INVALID(pick(l).decode); }\n')
        sites, problems = location_names.scan(self.dir.name)
        self.assertEqual(problems, [])
        self.assertIn((3455, "mod/src/c.cpp:3"), sites)
        self.assertIn((41, "mod/src/c.cpp:3"), sites)

    def test_unnamed_ids_fail(self):
        table = os.path.join(self.dir.name, "en.txt")
        generated = os.path.join(self.dir.name, "gen.cpp")
        with open(generated, "w") as f:
            f.write('const LocationName kLocations[] = {\n    {104511, "Thing_Get"},\n};\n')
        cases = [("7\tA\n12\tB\n40\tC\n11506\tD\n11601\tE\n", [], 0), ("7\tA\n12\t\n", [], 1),
                 ("12\tB\n40\tC\n11506\tD\n11601\tE\n", [], 1), ("12\tB\n40\tC\n11506\tD\n11601\tE\n", ["7"], 0)]
        for text, unnamed, want in cases:
            with self.subTest(table=text, unnamed=unnamed):
                with open(table, "w") as f:
                    f.write(text)
                rc = location_names.main(["--root", self.dir.name, "--table", table, "--generated", generated,
                                          "--unnamed", *unnamed])
                self.assertEqual(rc, want)


if __name__ == "__main__":
    unittest.main()
