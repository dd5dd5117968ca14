// The API library's legacy functions reaching the core end to end: the core is started,
// its procedure table registered by the start-up, and the library's forwarders (narrow
// and wide, converting or passing through) call the core's functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "legacy_link_fixture.h"
#include "registry/registry.h"
#include "startup/procedure_table.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_util.h"
#include "util/globals.h"
#include "util/util_misc.h"
#include "util/util_path.h"

namespace fs = std::filesystem;

// The tables pass these records and entries to core functions declared with the core's
// own types; the two sides must agree byte for byte.
static_assert(sizeof(ZUTimeVal) == sizeof(tb::core::ZUTimeval));
static_assert(offsetof(ZUTimeVal, microseconds) == offsetof(tb::core::ZUTimeval, microseconds));
static_assert(sizeof(ZGStaticEntry) == sizeof(tb::core::ZGStaticEntry));
static_assert(offsetof(ZGStaticEntry, string) == offsetof(tb::core::ZGStaticEntry, string));
static_assert(sizeof(tb::core::ZUPlatformInfo) == 4 * sizeof(char *));
static_assert(offsetof(tb::core::ZUPlatformInfo, shortSystem) == 3 * sizeof(char *));

namespace {

std::u16string w(const TBWChar *s) { return s ? std::u16string(s) : std::u16string(); }
std::string a(const char *s) { return s ? std::string(s) : std::string(); }

using tbtest::LegacyLink;

// Every id of the tables reaches a core function, except those whose subsystems install
// their own: the forms object model's.
std::set<int32_t> pending_ids() {
    std::set<int32_t> ids;
    for (int32_t id : {757, 758}) ids.insert(id); // installed by the forms object model
    return ids;
}

TEST(LegacyTable, EveryEntryHasItsCoreFunction) {
    const std::set<int32_t> pending = pending_ids();
    for (int32_t i = 0; i < tb::core::kLegacyProcedureCount; ++i) {
        const tb::core::LegacyProcedure &p = tb::core::kLegacyProcedures[i];
        EXPECT_EQ(p.proc == nullptr, pending.count(p.id) == 1) << "id " << p.id;
    }
}

TEST_F(LegacyLink, EachStartUpRegistersTheTableAgain) {
    int16_t match = -1;
    VQSObject found = nullptr;
    ASSERT_EQ(tb::core::VQXLookupInterface(tb::core::VQXGetGlobalVQX(), u"com.vexo.VQS_API", 0x01020300u, 0, nullptr, 0,
                                 &match, &found),
              0);
    ASSERT_NE(found, nullptr);
    VQSObject_ReleaseRef(found);
    // A start-up after a shutdown registers the class and both objects anew.
    EXPECT_EQ(ZUStrlen("four"), 4);
    tb::legacy::reset_for_tests();
    tb::core::shutdown_core_startup();
    ASSERT_EQ(tb::core::VQXInitialize(0), 0);
    VQSSetGlobalVQX(tb::core::VQXGetGlobalVQX());
    EXPECT_EQ(ZUStrlen("four"), 4);
}

TEST_F(LegacyLink, ColourNamesAndErrorFormsReachTheCore) {
    tb::core::ZURGBFreeTable();
    // This installation has no message bundles: the colours come from the list their table
    // is built from, given as a colour file.
    const std::u16string list = u"" TB_SOURCE_DIR "/msgs/resources/colours.txt";
    ASSERT_EQ(ZURGBInitW(list.c_str()), 0);
    uint8_t r = 1, g = 2, b = 3;
    ASSERT_EQ(ZURGBFindW(u"Navy", &r, &g, &b), 0);
    EXPECT_EQ(b, 128);
    EXPECT_EQ(r + g, 0);
    EXPECT_EQ(ZURGBFind("no such colour", &r, &g, &b), -1);
    char *version = ZURGBGetLibVersion();
    EXPECT_EQ(a(version), "sarvekRGB library v24");
    cp_freeA(version);
    tb::core::ZURGBFreeTable();
    intptr_t form = 5;
    EXPECT_EQ(FEGetErrorFormBySystem(0, 1, nullptr), -1);
    EXPECT_EQ(FEGetErrorForm(0, &form), 212); // no builder, and no bundle form yet
    EXPECT_EQ(form, 0);
    ZEClearError(0);
}

TEST_F(LegacyLink, GlobalsThroughBothForms) {
    intptr_t value = 0;
    EXPECT_EQ(ZGRegisterGlobal(nullptr, 52001, 4242), 0);
    EXPECT_EQ(ZGLookUpGlobalW(nullptr, 52001, &value), 0);
    EXPECT_EQ(value, 4242);
    EXPECT_EQ(ZGIsValidGlobal(nullptr, 52001), 0);
    EXPECT_EQ(ZGDeRegisterGlobalW(nullptr, 52001), 0);
    EXPECT_NE(ZGIsValidGlobal(nullptr, 52001), 0);

    static const ZGStaticEntry table[] = {{52101, "first"}, {52102, "second"}};
    ASSERT_EQ(ZGRegisterStaticTableW(nullptr, table, 2), 0);
    TBWChar *text = nullptr;
    ASSERT_EQ(ZGLookUpStringW(nullptr, 52102, &text), 0);
    EXPECT_EQ(w(text), u"second");
    cp_freeW(text);
}

TEST_F(LegacyLink, RegisteredErrorReadBackInBothKinds) {
    ZEClearError(0);
    ZERegisterStrErrorExW(nullptr, u"src/widget.c", u"Jan 1 2024", 77, 8, 0, 52301, 107, u"caf\u00e9 extra");
    EXPECT_EQ(ZEIsErrorW(), 0);
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    TBWChar *text = nullptr;
    ZERetrieveErrorW(0, &line, &kind, &cause, &location, &message, &text);
    EXPECT_EQ(line, 77);
    EXPECT_EQ(location, 52301);
    EXPECT_EQ(message, 107);
    EXPECT_EQ(w(text), u"caf\u00e9 extra");
    cp_freeW(text);
    const TBWChar *stack = ZEGetErrorStackW(0);
    ASSERT_NE(stack, nullptr);
    EXPECT_NE(w(stack).find(u"caf\u00e9 extra"), std::u16string::npos);

    // The wide variable-argument entry reaches the wide implementation of its own id.
    ZEClearError(0);
    ZERegisterErrorW(nullptr, 5, 8, 0, 52302, 107, u"%ls=%d", u"value", 7);
    char *narrow = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &narrow);
    EXPECT_EQ(location, 52302);
    EXPECT_EQ(a(narrow), "value=7");
    cp_freeA(narrow);
    ZEClearError(0);
}

TEST_F(LegacyLink, UtilitiesConvertOrPassThrough) {
    // Narrow procedure, wide caller: text in and new text out converted.
    TBWChar *name = ZUExtrFileNameW(u"/srv/d\u00e9j\u00e0/r\u00e9sum\u00e9.txt");
    EXPECT_EQ(w(name), u"r\u00e9sum\u00e9.txt");
    cp_freeW(name);
    char *narrowName = ZUExtrFileName("/srv/a/b.txt");
    EXPECT_EQ(a(narrowName), "b.txt");
    cp_freeA(narrowName);
    // Wide procedures of their own ids.
    EXPECT_EQ(ZUStrlenW(u"\u00e9t\u00e9"), 3);
    EXPECT_EQ(ZUStrlen("\xc3\xa9t\xc3\xa9"), 5);
    EXPECT_LT(ZUStrcmpW(u"abc", u"abd"), 0);
    // 32-bit results of 16-bit core functions.
    EXPECT_EQ(ZUStrFreq("a,b,,c", ','), 3);
    EXPECT_EQ(ZUStrFreqW(u"a,b", u','), 1);
    EXPECT_EQ(ZUSwapLongByteOrder(0x01020304u), 0x04030201u);
    EXPECT_EQ(ZUSwapShortByteOrderW(0x0102), 0x0201);
    // Wide procedure, narrow caller: the program name comes back narrow.
    char *program = reinterpret_cast<char *>(1);
    EXPECT_EQ(ZUGetProgramName(&program), 0);
    EXPECT_NE(program, reinterpret_cast<char *>(1));
    cp_freeA(program);
    int32_t flag = 12345;
    EXPECT_EQ(ZUShouldInstallSecurityManager(&flag), 0);
    EXPECT_TRUE(flag == 0 || flag == -1) << flag;

    ZUTimeVal now{};
    EXPECT_EQ(ZUGettimeofday(&now), 0);
    EXPECT_GT(now.seconds, 1600000000u);
    EXPECT_LT(now.microseconds, 1000000u);

    TBWChar **info = nullptr;
    ASSERT_EQ(ZUGetPlatformInfoW(&info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(w(info[2]).empty());
    ZUFreePlatformInfoW(&info);
    EXPECT_EQ(info, nullptr);

    TBWChar **list = nullptr;
    int32_t n = ZUBuildListW(u"x,y\u00e9,z", u',', &list);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(w(list[1]), u"y\u00e9");
    cp_freelistW(&list, n);
}

TEST_F(LegacyLink, FilesThroughTheWideForms) {
    fs::path dir = fs::temp_directory_path() / ("tb_legacy_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::u16string file = u"" + fs::path(dir / "n\u00f6te.txt").u16string();
    int32_t written = 0;
    EXPECT_EQ(ZUSaveFileW(file.c_str(), "hello", 5, &written), 0);
    EXPECT_EQ(written, 5);
    char *buffer = nullptr;
    int32_t size = 0;
    EXPECT_EQ(ZULoadFileW(file.c_str(), &buffer, &size, 0), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), "hello");
    cp_freeA(buffer);
    // One failure value that no success can take, whichever form.
    std::u16string missing = file + u".none";
    EXPECT_EQ(ZULoadFileW(missing.c_str(), &buffer, &size, 0), -1);
    EXPECT_EQ(ZUCopyFileByNameW(missing.c_str(), file.c_str()), -1);

    uint64_t freeBytes = 0;
    uint32_t sector = 0;
    TBWChar *drive = nullptr;
    EXPECT_EQ(ZUDiskFreeW(file.c_str(), &freeBytes, &sector, &drive), 0);
    EXPECT_GT(freeBytes, 0u);
    EXPECT_EQ(w(drive), u"/");
    cp_freeW(drive);
    ZEClearError(0);
    fs::remove_all(dir);
}

// ---- flat handlers ----
std::vector<std::string> g_narrow;
std::vector<std::u16string> g_wide;
void print_narrow(int32_t zero, VQSObject, const char *text) {
    if (zero == 0) g_narrow.push_back(text ? text : "");
}
void print_wide(int32_t zero, VQSObject, const TBWChar *text) {
    if (zero == 0) g_wide.push_back(text ? text : u"");
}

TEST_F(LegacyLink, PrintHandlerGetsTheTextInTheKindItWasSetWith) {
    g_narrow.clear();
    g_wide.clear();
    intptr_t h = 0;
    ASSERT_EQ(ZERegisterErrorHandler(0, 0, nullptr, &print_narrow, 127, 0, 0, 0,
                                     &h),
              0);
    ASSERT_NE(h, 0);
    ZERegisterStrError(nullptr, 1, 8, 0, 52401, 107, "first record");
    ASSERT_EQ(g_narrow.size(), 1u);
    EXPECT_NE(g_narrow[0].find("first record"), std::string::npos);

    // The wide setter records a function that takes wide text.
    ASSERT_EQ(ZESetHandlerFunctionW(0, h, &print_wide), 0);
    ZERegisterStrError(nullptr, 2, 8, 0, 52402, 107, "second record");
    ASSERT_EQ(g_wide.size(), 1u);
    EXPECT_NE(g_wide[0].find(u"second record"), std::u16string::npos);

    // Disabled, it takes nothing; enabled again, it does.
    EXPECT_EQ(ZEDisableHandler(0, h), 0);
    EXPECT_EQ(ZEIsHandlerEnabled(0, h), -1);
    ZERegisterStrError(nullptr, 3, 8, 0, 52403, 107, "unseen");
    EXPECT_EQ(g_wide.size(), 1u);
    EXPECT_EQ(ZEEnableHandler(0, h), 0);
    EXPECT_EQ(ZEIsHandlerEnabled(0, h), 0);

    // Settings read back.
    struct Case {
        int16_t (*get)(intptr_t, intptr_t, int32_t *);
        int32_t want;
    } cases[] = {{&ZEGetHandlerType, 0}, {&ZEGetHandlerErrorType, 127}, {&ZEGetHandlerErrorCode, 0}};
    for (const Case &c : cases) {
        int32_t v = -99;
        EXPECT_EQ(c.get(0, h, &v), 0);
        EXPECT_EQ(v, c.want);
    }
    TBWChar *wildcard = nullptr;
    EXPECT_EQ(ZEGetHandlerWildcardStringW(0, h, &wildcard), 0);
    EXPECT_EQ(w(wildcard), u"*");
    cp_freeW(wildcard);
    int32_t a1 = 0, a2 = 0;
    EXPECT_EQ(ZEGetHandlerThreadInfo(0, h, &a1, &a2), -1);

    // Listed on the current system until deregistered; then its system id stays as it was.
    intptr_t *handlers = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZEGetErrorHandlerList(0, &handlers, &count), 0);
    EXPECT_NE(std::find(handlers, handlers + count, h), handlers + count);
    zt_free(handlers);
    int32_t sid = -7;
    EXPECT_EQ(ZEGetHandlerSystemIDW(h, &sid), 0);
    EXPECT_NE(sid, -7);
    int32_t id = sid;
    EXPECT_EQ(ZEDeRegisterErrorHandler(0, h), 0);
    ASSERT_EQ(ZEGetErrorHandlerListBySystem(id, &handlers, &count), 0);
    EXPECT_EQ(count, 0);
    zt_free(handlers);
    ZEClearError(0);
}

TEST_F(LegacyLink, WideRegistrationPrintsWideAndLogHandlerAppendsLines) {
    g_wide.clear();
    // A handler without settings tells the current system's id.
    intptr_t silent = 0;
    ASSERT_EQ(ZENewHandlerW(0, &silent), 0);
    int32_t sys = 0;
    ASSERT_EQ(ZEGetHandlerSystemID(silent, &sys), 0);
    ASSERT_EQ(ZEDeRegisterErrorHandler(0, silent), 0);

    intptr_t printer = 0;
    ASSERT_EQ(ZERegisterErrorHandlerBySystemW(sys, 0, nullptr, &print_wide, 127, 0,
                                              52501, 0, u"*", &printer),
              0);
    fs::path log = fs::temp_directory_path() / ("tb_legacy_log_" + std::to_string(::getpid()) + ".txt");
    fs::remove(log);
    std::u16string logW = log.u16string();
    intptr_t logger = 0;
    ASSERT_EQ(ZERegisterErrorHandlerBySystemW(sys, 2, logW.c_str(), nullptr, 127, 0, 0, 0, nullptr, &logger), 0);
    TBWChar *data = nullptr;
    EXPECT_EQ(ZEGetHandlerDataW(0, logger, &data), 0);
    EXPECT_EQ(w(data), logW);
    cp_freeW(data);

    ZERegisterStrError(nullptr, 1, 8, 0, 52501, 107, "to both");
    ZERegisterStrError(nullptr, 2, 8, 0, 52502, 107, "to the log only");
    // The wide registration records a print function that takes wide text.
    ASSERT_EQ(g_wide.size(), 1u);
    EXPECT_NE(g_wide[0].find(u"to both"), std::u16string::npos);
    std::ifstream in(log, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t first = content.find("to both"), second = content.find("to the log only");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
    EXPECT_NE(content.find("\r\n"), content.size() - 2); // one line end per record

    EXPECT_EQ(ZEDeRegisterAllErrorHandlersBySystem(sys), 0);
    intptr_t *handlers = nullptr;
    int32_t count = -1;
    ASSERT_EQ(ZEGetErrorHandlerListBySystem(sys, &handlers, &count), 0);
    EXPECT_EQ(count, 0);
    zt_free(handlers);
    ZEClearError(0);
    fs::remove(log);
}

} // namespace
