// Enclosures of form nodes: a file enclosed into a "data" item comes back byte for byte,
// only the last component of a path becomes the "filename", the search by file name
// stops where a reference leads back, and the refusals of the form level and of a
// mismatched identifier; data-model instances without a data model.
#include "literals_fixture.h"
#include "formNodeP_impl.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace nctest;
namespace fs = std::filesystem;

namespace {

// A private folder for the files of one test, removed with the object.
struct Folder {
    fs::path path;
    Folder() {
        char tmpl[] = "/tmp/tb_nc_enc_XXXXXX";
        if (::mkdtemp(tmpl)) path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string write(const std::string &name, const std::string &bytes) const {
        fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

TEST(NodeCompatEnclosures, TheFormLevelNeedsAGroup) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    Folder folder;
    const std::u16string path = wide(folder.write("a.txt", "abc"));
    clear_errors();
    EXPECT_EQ(ZFLEncloseFileW(form.node, path.c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(find_error(thread_errors(), 6209), nullptr);
    clear_errors();
}

// Bytes that are not text, enclosed into an existing item (named by the item itself: the
// item holding an option is found by the reference engine, which these tests lack) and
// extracted to another file;
// the "filename" keeps only the last component of the path, whichever separator it uses.
TEST(NodeCompatEnclosures, AnEnclosedFileComesBackByteForByte) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject option = node_at(form, u"PAGE1.DATA1");
    ASSERT_NE(option, nullptr);
    ASSERT_FALSE(other_areas_missing(option)) << "the attribute and reference methods are not joined";
    Folder folder;
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>((i * 31 + i / 7) % 256);
    const std::string source = folder.write("report.pdf", bytes);
    VQSObject item = ZFLEncloseFileW(option, wide(source).c_str(), u"application/pdf", nullptr, nullptr);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, node_at(form, u"PAGE1.DATA1"));
    VQSObject filename = element_at(form, u"PAGE1.DATA1.filename");
    EXPECT_EQ(value_of(filename), "report.pdf");
    VQSObject_ReleaseRef(filename);
    VQSObject mimedata = element_at(form, u"PAGE1.DATA1.mimedata");
    EXPECT_EQ(xfdl_attribute(mimedata, u"encoding"), "base64-gzip");
    EXPECT_TRUE(py_decode("base64-gzip", value_of(mimedata)) == bytes);
    VQSObject_ReleaseRef(mimedata);

    const std::string target = (folder.path / "out.bin").string();
    ASSERT_EQ(ZFLExtractFileW(item, wide(target).c_str()), 0);
    EXPECT_TRUE(read_file(target) == bytes);
    // Nothing but the caller's path was written.
    size_t files = 0;
    for (auto &entry : fs::directory_iterator(folder.path)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);

    // A path written with backslashes still gives only its last component.
    const std::string windowsLike = folder.write("C:\\docs\\scan.png", "png");
    ASSERT_NE(ZFLEncloseFileW(option, wide(windowsLike).c_str(), u"image/png", nullptr, nullptr), nullptr);
    filename = element_at(form, u"PAGE1.DATA1.filename");
    EXPECT_EQ(value_of(filename), "scan.png");
    VQSObject_ReleaseRef(filename);
}

TEST(NodeCompatEnclosures, AnItemNameMustMatchTheEnclosingItem) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject option = node_at(form, u"PAGE1.DATA2");
    ASSERT_NE(option, nullptr);
    ASSERT_FALSE(other_areas_missing(option)) << "the attribute and reference methods are not joined";
    Folder folder;
    const std::u16string path = wide(folder.write("a.txt", "abc"));
    clear_errors();
    VQSObject item = ZFLEncloseFileW(option, path.c_str(), nullptr, nullptr, u"IMAGE2");
    EXPECT_EQ(find_error(thread_errors(), 144), nullptr) << "the information method is not joined";
    EXPECT_EQ(item, nullptr);
    EXPECT_NE(find_error(thread_errors(), 5994), nullptr);
    clear_errors();
}

// An enclosure in the groups A and B: removing it from B takes the argument B, from A
// then the whole item; a group it is not in changes nothing.
TEST(NodeCompatEnclosures, RemovingFromItsLastGroupRemovesTheEnclosure) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject item = node_at(form, u"PAGE1.DATA3");
    ASSERT_NE(item, nullptr);
    auto groups = [&] {
        std::string names;
        VQSObject datagroup = node_at(form, u"PAGE1.DATA3.datagroup");
        for (VQSObject a = datagroup ? ZFLGetChildren(datagroup) : nullptr; a; a = ZFLGetNext(a)) {
            TBWChar *literal = nullptr;  // kept by the argument
            ZFLGetLiteralW(a, &literal);
            names += narrow(literal);
        }
        return names;
    };
    ASSERT_EQ(ZFLRemoveEnclosureW(item, u"C"), 0);
    EXPECT_EQ(groups(), "AB");
    ASSERT_EQ(ZFLRemoveEnclosureW(item, u"B"), 0);
    EXPECT_EQ(groups(), "A");
    ASSERT_EQ(ZFLRemoveEnclosureW(item, u"A"), 0);
    VQSObject gone = element_at(form, u"PAGE1.DATA3");
    EXPECT_EQ(gone, nullptr);
    if (gone) VQSObject_ReleaseRef(gone);
}

// The search by file name steps through the members of a datagroup (a datagroup search
// run again from each member) and gives the one whose "filename" names the file; a file
// that no member carries ends the search with none.
TEST(NodeCompatEnclosures, TheSearchByFileNameStepsThroughTheDatagroup) {
    const std::string ns = "http://www.tamberly.example/XFDL/6.5";
    const std::string xml = "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"" + ns + "\">\n<page sid=\"PAGE1\">\n"
                            "<data sid=\"D1\"><datagroup><ae>A</ae></datagroup><filename>one.txt</filename></data>\n"
                            "<data sid=\"D2\"><datagroup><ae>B</ae></datagroup><filename>two.txt</filename></data>\n"
                            "<data sid=\"D3\"><datagroup><ae>B</ae><ae>A</ae></datagroup>"
                            "<filename>three.txt</filename></data>\n"
                            "<data sid=\"D4\"><datagroup><ae>PAGE1.A</ae></datagroup><filename>four.txt</filename>"
                            "</data>\n"
                            "</page>\n</XFDL>\n";
    Form form;
    ASSERT_TRUE(read_form(xml, form));
    const struct {
        const char16_t *group, *path;
        const char *expected; // sid of the item found, or null
    } cases[] = {
        {u"PAGE1.A", u"C:\\files\\one.txt", "D1"},
        {u"PAGE1.A", u"/home/x/three.txt", "D3"},
        {u"PAGE1.A", u"four.txt", "D4"},
        {u"PAGE1.A", u"two.txt", nullptr},
        {u"PAGE1.B", u"two.txt", "D2"},
        {u"PAGE1.B", u"missing.txt", nullptr},
        {u"PAGE1.NOGROUP", u"one.txt", nullptr},
    };
    for (const auto &c : cases) {
        clear_errors();
        VQSObject found = ZFLFindByEnclosureW(form.node, c.group, c.path);
        EXPECT_TRUE(thread_errors().empty()) << narrow(c.path);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << narrow(c.path);
            continue;
        }
        ASSERT_NE(found, nullptr) << narrow(c.path);
        TBWChar *sid = nullptr;
        ASSERT_EQ(ZFLGetIdentifierW(found, &sid), 0);
        EXPECT_EQ(narrow(sid), c.expected);
        cp_freeW(sid);
    }
}

// The form-node class's dereference method made to lead back from one node: a search for
// the next match (flag 0x40000) from `g_loopNode` answers that node itself and is counted;
// every other dereference goes to the class's own method. Past a generous count the
// counter ends the walk itself, so a search that does not stop fails here instead of
// running for ever.
constexpr uint32_t kFindNext = 0x40000;
int g_nextSearches = 0;
VQSObject g_loopNode = nullptr;
formNodeP_ZFLDereference_SlotW g_classDereference = nullptr;
VQSObject leads_back(VQSObject self, const TBWChar *reference, int16_t code, uint32_t flags) {
    if (self != g_loopNode || !(flags & kFindNext)) return g_classDereference(self, reference, code, flags);
    return ++g_nextSearches > 50 ? nullptr : self;
}

// A search whose next match leads back to a node it has seen ends with none after one
// step from that node; the node itself is still found by its file name.
TEST(NodeCompatEnclosures, TheSearchStopsWhereTheReferenceLeadsBack) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">\n"
                            "<page sid=\"PAGE1\">\n"
                            "<data sid=\"D1\"><datagroup><ae>A</ae></datagroup><filename>one.txt</filename></data>\n"
                            "<data sid=\"D2\"><datagroup><ae>A</ae></datagroup><filename>two.txt</filename></data>\n"
                            "</page>\n</XFDL>\n";
    Form form;
    ASSERT_TRUE(read_form(xml, form));
    g_loopNode = ZFLDereferenceW(form.node, u"PAGE1.A", 0, kFindNext);
    ASSERT_NE(g_loopNode, nullptr);
    ASSERT_GT(g_loopNode->vepv->levelCount, formNodeP_LEVEL);
    // The class's method, put back when the test ends however it ends.
    VQSProc *slot = &g_loopNode->vepv->levels[formNodeP_LEVEL]->slots[formNodeP_Slot_ZFLDereference];
    g_classDereference = reinterpret_cast<formNodeP_ZFLDereference_SlotW>(*slot);
    ASSERT_NE(g_classDereference, nullptr);
    struct Restore {
        VQSProc *slot;
        VQSProc proc;
        ~Restore() { __atomic_store_n(slot, proc, __ATOMIC_RELEASE); }
    } restore{slot, *slot};
    __atomic_store_n(slot, reinterpret_cast<VQSProc>(&leads_back), __ATOMIC_RELEASE);
    g_nextSearches = 0;
    clear_errors();
    EXPECT_EQ(ZFLFindByEnclosureW(form.node, u"PAGE1.A", u"missing.txt"), nullptr);
    EXPECT_EQ(g_nextSearches, 1);
    EXPECT_TRUE(thread_errors().empty());
    g_nextSearches = 0;
    EXPECT_EQ(ZFLFindByEnclosureW(form.node, u"PAGE1.A", u"/x/one.txt"), g_loopNode);
    EXPECT_EQ(g_nextSearches, 0);
    g_loopNode = nullptr;
}

TEST(NodeCompatEnclosures, InstancesNeedTheFormsDataModel) {
    Folder folder;
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject pool = make_pool("<data/>");
    clear_errors();
    EXPECT_EQ(ZFLExtractInstanceToPoolW(form.node, u"INSTANCE", nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr),
              -1);
    // No "bindmodel" in the form.
    EXPECT_NE(find_error(thread_errors(), 11678), nullptr);
    clear_errors();
    EXPECT_EQ(ZFLEncloseInstanceFromPoolW(form.node, u"INSTANCE", pool, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_NE(find_error(thread_errors(), 118), nullptr);
    clear_errors();
    DPClose(&pool);
    EXPECT_EQ(ZFLExtractInstanceW(form.node, u"INSTANCE", nullptr, nullptr, u"/nonexistent-folder/x.xml", 0, nullptr,
                                  nullptr, nullptr),
              -1);
    clear_errors();
    const std::string target = (folder.path / "instance.xml").string();
    EXPECT_EQ(ZFLExtractInstanceW(form.node, u"INSTANCE", nullptr, nullptr, wide(target).c_str(), 0, nullptr, nullptr,
                                  nullptr),
              -1);
    clear_errors();
    EXPECT_FALSE(fs::exists(target)) << "a failed extraction leaves no file";
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
