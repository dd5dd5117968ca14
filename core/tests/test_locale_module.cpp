// The resources that tb_resources compiles into a bundle module: the test bundle module's
// table holds the files' bytes exactly, and a bundle given the table's module handle hands
// them out as GetResource defines (raw data without its count, a bitmap as a file).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "locale_fixture.h"

using namespace localetest;

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LocaleModule : public LocaleTest {};

TEST_F(LocaleModule, CompiledInResourcesReachTheBundleExactly) {
    void *module = dlopen(TM_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto table = reinterpret_cast<const TBResourceTable *(*)()>(dlsym(module, "tm_bundle_table"));
    ASSERT_NE(table, nullptr);
    const TBResourceTable *t = table();
    ASSERT_EQ(t->count, 2u);
    const fs::path sources = fs::path(TB_SOURCE_DIR "/core") / "tests" / "testmodules" / "bundle";
    const std::string form = file_bytes(sources / "form.bin"), logo = file_bytes(sources / "logo.dib");
    EXPECT_EQ(t->entries[0].type, 0u);
    EXPECT_EQ(t->entries[0].id, 1068u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->entries[0].bytes), t->entries[0].size), form);
    EXPECT_EQ(t->entries[1].type, 2u);
    EXPECT_EQ(t->entries[1].id, 300u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->entries[1].bytes), t->entries[1].size), logo);

    const uint32_t handle = VQSRegisterResourceTable(t);
    ASSERT_NE(handle, 0u);
    VQSObject bundle = make_bundle({});
    ASSERT_EQ(LocaleBundle_SetResourceModuleHandle(bundle, handle), 0);
    VQSObject m = new_manager();
    ASSERT_EQ(LocalizationManager_RegisterLocaleByObject(m, "tt", bundle), 0);
    uint8_t *data = nullptr;
    int32_t n = 0;
    ASSERT_EQ(LocalizationManager_GetResourceByObject(m, "tt_XX", 1068, 0, &data, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), static_cast<size_t>(n)), form.substr(4, 11));
    zt_free(data);
    ASSERT_EQ(LocalizationManager_GetResourceByObject(m, "tt", 300, 2, &data, &n), 0);
    ASSERT_EQ(n, static_cast<int32_t>(14 + logo.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 2), "BM");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 14, logo.size()), logo);
    zt_free(data);
    uint32_t h = 0;
    ASSERT_EQ(LocalizationManager_GetResourceHandleByObject(m, "tt", 1068, 0, &h), 0);
    EXPECT_EQ(h, handle);
    VQSObject_ReleaseRef(m);
    // The table stays registered for the process, so the module stays loaded.
}

} // namespace
