// Schema lists split as Python's str.split(" ") does (empty parts dropped), "xsf:" paths
// placed inside the schema folder as os.path.realpath resolves them, and the listing of
// the schema folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_fixture.h"
#include "schema/schema_paths.h"

using namespace tb::formmodel;
using namespace parsetest;

namespace {

// Holds the schema path functions against a real Python interpreter: the same input goes to a
// short script and to the C++ code, and the two outputs must match as text. The list and
// containment tests work this way and therefore need Python to run, while the absolute-path and
// listing tests use fixed expectations. Files and links are made in a scratch folder, and names
// are narrowed to bytes for comparison, which suits their ASCII text.
std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

TEST(SchemaList, SplitsAtSpacesOnlyAsPythonDoes) {
    ScratchDir scratch;
    // The tab case must stay one part, since only the space character separates.
    const std::vector<std::string> lists = {
        "xsf:a.xsd xsf:b.xsd",  "   xsf:a.xsd    xsf:sub/b.xsd  ", "xsf:a.xsd\txsf:b.xsd", "", "     ",
        "#model1 xsf:x.XSD #2", " single",
    };
    for (const std::string &list : lists) {
        std::string expected;
        ASSERT_TRUE(run_python("import sys\nfor p in sys.stdin.read().split(' '):\n    if p: print(p)\n", list,
                               &expected, scratch.path));
        std::string got;
        for (const std::u16string &part : split_schema_list(std::u16string(list.begin(), list.end())))
            got += narrow(part) + "\n";
        EXPECT_EQ(got, expected) << "[" << list << "]";
    }
}

TEST(SchemaPaths, ContainmentFollowsLinksAndComparesWholeComponents) {
    ScratchDir scratch;
    const fs::path folder = scratch.path / "schemas";
    write_file(folder / "x.xsd", "<x/>");
    write_file(folder / "sub" / "y.xsd", "<y/>");
    write_file(scratch.path / "schemas-old" / "x.xsd", "<x/>");
    write_file(scratch.path / "outside" / "z.xsd", "<z/>");
    fs::create_directory_symlink(scratch.path / "outside", folder / "out");
    fs::create_directory_symlink(folder / "sub", folder / "in");
    // "out/z.xsd" looks inside but its link leads out, and "../schemas-old/x.xsd" merely shares
    // the folder's leading letters. "../schemas/x.xsd" leaves and comes back, so it is inside, as
    // is "missing/n.xsd", which need not exist.
    const std::vector<std::string> references = {
        "x.xsd", "sub/../x.xsd", "../x.xsd", "../schemas-old/x.xsd", "out/z.xsd", "in/y.xsd",
        "sub/./y.xsd", "missing/n.xsd", "../schemas/x.xsd", "in/../../outside/z.xsd",
    };
    // The script resolves the joined path but not the folder itself, so the scratch path must
    // contain no links; otherwise inside references would be printed as "out".
    const std::string program =
        "import os, sys\n"
        "folder = sys.argv[1]\n"
        "for rel in sys.stdin.read().split('\\n'):\n"
        "    if not rel: continue\n"
        "    p = os.path.realpath(os.path.join(folder, rel))\n"
        "    print('in' if os.path.commonpath([folder, p]) == folder else 'out', p)\n";
    std::string input;
    for (const std::string &r : references) input += r + "\n";
    std::string expected;
    // The script goes into a file because standard input already carries the references.
    fs::path script = scratch.path / "contain.py";
    write_file(script, program);
    ASSERT_TRUE(run_tool(std::string(python_program()) + " '" + script.string() + "' '" + folder.string() + "'",
                         input, &expected, scratch.path));
    std::string got;
    for (const std::string &r : references) {
        fs::path resolved;
        bool inside = resolve_inside(folder, std::u16string(r.begin(), r.end()), &resolved);
        // The resolved path is compared for outside references too, so resolve_inside has to fill
        // it in even when it returns false.
        got += std::string(inside ? "in " : "out ") + resolved.string() + "\n";
    }
    EXPECT_EQ(got, expected);
}

TEST(SchemaPaths, AbsolutePathsAreOutside) {
    fs::path resolved;
    // The path lies under the folder by its text, yet is refused because it is absolute.
    EXPECT_FALSE(resolve_inside("/srv/schemas", u"/srv/schemas/x.xsd", &resolved));
}

TEST(SchemaPaths, ListingIsSortedAndKeepsToTheFolder) {
    ScratchDir scratch;
    const fs::path folder = scratch.path / "schemas";
    // The extension matches in either case but must come last, which rules out "sub/e.xsd.bak" and
    // "x.xsdx". A name with a space is left out; split_schema_list would cut it in two.
    for (const char *name : {"b.xsd", "A.XSD", "with space.xsd", "note.txt", "sub/c.xsd", "sub/deeper/d.Xsd",
                             "sub/e.xsd.bak", "x.xsdx"})
        write_file(folder / name, "<s/>");
    write_file(scratch.path / "outside" / "o.xsd", "<o/>");
    fs::create_directory_symlink(scratch.path / "outside", folder / "linked");
    fs::create_symlink(scratch.path / "outside" / "o.xsd", folder / "o.xsd");
    std::vector<std::string> got;
    for (const std::u16string &n : list_schema_files(folder)) got.push_back(narrow(n));
    // Capitals sort before small letters, so "A.XSD" leads. Neither the linked folder nor the
    // linked file appears.
    EXPECT_EQ(got, (std::vector<std::string>{"A.XSD", "b.xsd", "sub/c.xsd", "sub/deeper/d.Xsd"}));
    EXPECT_TRUE(list_schema_files(scratch.path / "none").empty());
}

} // namespace
