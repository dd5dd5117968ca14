// Every example form and every test form that reads today is written, after the read,
// byte for byte as the writer wrote it before it declared namespaces and refused what no
// reader of XML takes (the files in tests/written/, each the bytes that writer gave for
// the form of its name): signatures depend on these bytes. A form that does not read is
// not written; the set of forms that read is the set of the files kept.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

const fs::path kWritten = fs::path(TB_TEST_FORMS).parent_path() / "written";

std::string bytes_of(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example forms and the test forms, by the name their written bytes are kept under.
std::vector<std::pair<std::string, fs::path>> forms() {
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto &[folder, tag] : {std::pair{fs::path(TB_EXAMPLE_FORMS), "example-"}, {fs::path(TB_TEST_FORMS), "test-"}})
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".xfdl") out.emplace_back(tag + entry.path().filename().string(), entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WrittenBytes, EveryFormThatReadsIsWrittenAsBefore) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    // TB_KEEP_WRITTEN=<folder>: the bytes are kept there instead of compared (how the kept
    // files were made, by the writer before the change).
    const char *keep = std::getenv("TB_KEEP_WRITTEN");
    const auto all = forms();
    ASSERT_GE(all.size(), 10u) << "the example and test forms were not found";
    size_t read = 0;
    for (const auto &[name, path] : all) {
        SCOPED_TRACE(name);
        const fs::path kept = kWritten / name;
        VQSObject root = ZFLReadForm(path.string().c_str(), 0);
        if (!root) {
            EXPECT_FALSE(fs::exists(kept)) << "the form read before and does not now:\n" << ZEGetErrorStack(0);
            ZEClearError(0);
            continue;
        }
        const fs::path out = folder.path / name;
        const bool written = ZFLWriteForm(root, out.string().c_str(), nullptr, 0) == 0;
        ZFLDestroy(root);
        ASSERT_TRUE(written) << ZEGetErrorStack(0);
        // Only a form whose written file reads back was kept: the bytes of one that does not
        // are no one's to keep.
        VQSObject again = ZFLReadForm(out.string().c_str(), 0);
        if (!again) {
            ZEClearError(0);
            EXPECT_FALSE(fs::exists(kept)) << "the written form read back before and does not now";
            continue;
        }
        ZFLDestroy(again);
        if (keep) {
            fs::copy_file(out, fs::path(keep) / name, fs::copy_options::overwrite_existing);
            continue;
        }
        if (!fs::exists(kept)) continue; // read back only since the change
        ++read;
        EXPECT_EQ(bytes_of(out), bytes_of(kept)) << "the written bytes changed";
    }
    if (keep) return;
    // Every kept file was compared.
    size_t keptCount = 0;
    for (const auto &entry : fs::directory_iterator(kWritten)) keptCount += entry.path().extension() == ".xfdl";
    EXPECT_EQ(read, keptCount);
    EXPECT_GE(read, 10u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
