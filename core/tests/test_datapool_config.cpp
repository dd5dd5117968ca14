// The data-pool options that come from the current configuration, in a started core: the
// decompression limit of the filters (after the environment's) and the threshold of
// their temporary pools.
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "datapool/datapool.h"
#include "dict_fixture.h"

namespace dicttest {
namespace {

// Runs each test on a core started with its own temporary folder and a new configuration made
// current, so that set() changes what the pool functions look up. The encode and decode helpers
// work over memory pools, which leaves the filters' temporary pools as the source of files to
// count.
class PoolOptions : public DictTest {
  protected:
    VQSObject config = nullptr, configManager = nullptr;
    fs::path tmp;
    std::string oldTmp;
    bool hadTmp = false;

    void SetUp() override {
        // The start-up takes the temporary folder from TMPDIR: a private one, to count the
        // files the pools leave there.
        char tmpl[] = "/tmp/tb_dpopt_XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = fs::canonical(tmpl);
        const char *old = std::getenv("TMPDIR");
        // An unset TMPDIR and one set to nothing both leave oldTmp empty; this flag lets TearDown
        // tell them apart.
        hadTmp = old != nullptr;
        oldTmp = old ? old : "";
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("TAMBERLY_DECOMPRESS_LIMIT");
        // The environment has to be ready before this call, because the start-up reads it. A fatal
        // failure inside the base SetUp leaves only that function, so the macro is needed to stop
        // here too.
        ASSERT_NO_FATAL_FAILURE(DictTest::SetUp());
        int16_t match = -1;
        ASSERT_EQ(core::VQXLookupInterface(core::VQXGetGlobalVQX(), u"com.vexo.util.ConfigManager", 0x01000300u, 0,
                                           nullptr, 0, &match, &configManager),
                  0);
        ASSERT_NE(configManager, nullptr);
        config = core::new_config();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(core::VQS_ConfigManager_SetCurrentConfig(configManager, config), 0);
    }
    void TearDown() override {
        ::unsetenv("TAMBERLY_DECOMPRESS_LIMIT");
        if (hadTmp) ::setenv("TMPDIR", oldTmp.c_str(), 1);
        else ::unsetenv("TMPDIR");
        // TearDown also runs after a SetUp that stopped half way, hence the null checks. The
        // references are released while the core is still up.
        if (config) core::VQS_VQSObject_ReleaseRef(config);
        if (configManager) core::VQS_VQSObject_ReleaseRef(configManager);
        DictTest::TearDown();
        fs::remove_all(tmp);
    }

    void set(const char16_t *key, const char16_t *value) { ASSERT_EQ(core::VQS_Config_Set(config, key, value), 0); }

    size_t temp_files() const {
        size_t n = 0;
        for ([[maybe_unused]] auto &e : fs::directory_iterator(tmp)) ++n;
        return n;
    }

    // The bytes the filter writes for the plain data.
    std::string encode(const char *encoding, const std::string &plain) {
        void *var = nullptr;
        VQSObject under = core::DPOpenMem(&var, 0, "wb");
        VQSObject f = nullptr;
        EXPECT_EQ(core::dp_open_filter(encoding, under, "wb", &f, 1), 0);
        EXPECT_EQ(core::dp_big_write(f, plain.data(), static_cast<int32_t>(plain.size())), 0);
        EXPECT_EQ(core::dp_close(&f), 0);
        // The position is read after the filter is closed, since a gzip trailer can only be
        // written once all the data is known. It then equals the encoded length.
        int32_t n = core::dp_tell(under);
        EXPECT_EQ(core::dp_close(&under), 0);
        std::string out(static_cast<const char *>(var), static_cast<size_t>(n));
        zt_free(var);
        return out;
    }
    // Opens the filter for reading over the bytes; whether it opened, the plain data and
    // the temporary files while it was open.
    bool decode(const char *encoding, const std::string &encoded, std::string *plain, size_t *files = nullptr) {
        // The extra byte keeps the allocation above zero size when there is nothing to decode.
        void *var = zt_malloc(static_cast<ptrdiff_t>(encoded.size() + 1));
        std::memcpy(var, encoded.data(), encoded.size());
        VQSObject under = core::DPOpenMem(&var, static_cast<int32_t>(encoded.size()), "rb");
        VQSObject f = nullptr;
        bool ok = core::dp_open_filter(encoding, under, "rb", &f, 1) == 0;
        if (files) *files = temp_files();
        if (ok) {
            // Seeking to the end and asking for the position gives the plain length; the second
            // seek rewinds for the read.
            EXPECT_EQ(core::dp_seek(f, 0, 2), 0);
            int32_t n = core::dp_tell(f);
            EXPECT_EQ(core::dp_seek(f, 0, 0), 0);
            plain->assign(static_cast<size_t>(n), '\0');
            if (n > 0) {
                EXPECT_EQ(core::dp_big_read(f, plain->data(), n), 0);
            }
            EXPECT_EQ(core::dp_close(&f), 0);
        }
        EXPECT_EQ(core::dp_close(&under), 0);
        zt_free(var);
        return ok;
    }
};

TEST_F(PoolOptions, TheConfiguredLimitHoldsUnlessTheEnvironmentGivesOne) {
    // Three million equal bytes shrink to a few thousand, so the encoded input is far below the
    // limit and only the plain size can exceed it.
    std::string plain(3000000, 'z'), out;
    std::string member = encode("gzip2", plain), blocks = encode("gzip", plain);
    set(u"DPOption Decompression Limit", u"1000000");
    EXPECT_EQ(core::dp_decompression_limit(), 1000000);
    for (const char *encoding : {"gzip2", "gzip"}) {
        clear_records();
        // The character at index 4 is '2' in "gzip2" and the terminating zero in "gzip", which
        // selects the matching input.
        EXPECT_FALSE(decode(encoding, encoding[4] ? member : blocks, &out)) << encoding;
        EXPECT_TRUE(has_message(TB_MSG_CALL_FAILED)) << encoding;
    }
    ::setenv("TAMBERLY_DECOMPRESS_LIMIT", "3000000", 1); // the environment wins
    // The configuration still says 1000000 here. The limit equals the plain size, and the decode
    // below succeeds, so the limit itself is allowed.
    EXPECT_EQ(core::dp_decompression_limit(), 3000000);
    EXPECT_TRUE(decode("gzip2", member, &out));
    EXPECT_EQ(out, plain);
    ::unsetenv("TAMBERLY_DECOMPRESS_LIMIT");
    set(u"DPOption Decompression Limit", u"lots"); // no number: the default
    EXPECT_EQ(core::dp_decompression_limit(), 268435456);
    EXPECT_TRUE(decode("gzip", blocks, &out));
    EXPECT_EQ(out, plain);
}

TEST_F(PoolOptions, TheConfiguredThresholdMovesPlainDataToAFile) {
    std::string plain(5000, 'q'), out;
    std::string member = encode("gzip2", plain);
    // The 5000 plain bytes exceed 1000, which gives one file, but stay below 25000000, which gives
    // none. A missing value, trailing letters and a number beyond 32 bits fall back to the
    // default.
    struct Case {
        const char16_t *threshold;
        const char *used;
        size_t files; // while the filter is open
    } cases[] = {{u"1000", "1000", 1}, {nullptr, "25000000", 0}, {u"12x", "25000000", 0}, {u"99999999999", "25000000", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        set(u"DPOption Temporary Threshold", c.threshold);
        EXPECT_EQ(core::dp_filter_threshold(), c.used);
        // Starts at a count that no case expects, so a value left unset would show.
        size_t files = 99;
        ASSERT_TRUE(decode("gzip2", member, &out, &files));
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(out, plain);
    }
    EXPECT_EQ(temp_files(), 0u);
}

} // namespace
} // namespace dicttest
