// The second half of the utility family end to end: the core runs, its procedure table is
// registered, and the library's forwarders reach the core's utilities; the wide forms
// convert for the narrow implementations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "legacy_link_fixture.h"
#include "platform/utf.h"
#include "startup/procedure_table.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_util_system.h"

namespace fs = std::filesystem;

namespace {

// Null comes back as the text "<null>", so a call that wrongly gave no string fails its comparison
// with readable output instead of crashing. The wide overload converts to UTF-8, which lets narrow
// and wide results be compared as the same type.
std::string a(const char *s) { return s ? std::string(s) : std::string("<null>"); }
std::string a(const TBWChar *s) { return s ? tb::platform::utf16_to_utf8(s) : std::string("<null>"); }
std::u16string w(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

// The check runs one way only: the 5 single ids and the 47 from 138 to 184 must have a procedure,
// while other filled ids are collected but not objected to. Filling more of the table therefore
// doesn't break this test.
TEST(LegacyUtilitiesTable, IdsWhoseCoreFunctionsExistAreFilled) {
    std::set<int32_t> want = {639, 583, 587, 807, 808};
    for (int32_t id = 138; id <= 184; ++id) want.insert(id);
    std::set<int32_t> filled;
    for (int32_t i = 0; i < tb::core::kLegacyProcedureCount; ++i)
        if (tb::core::kLegacyProcedures[i].proc) filled.insert(tb::core::kLegacyProcedures[i].id);
    for (int32_t id : want) EXPECT_EQ(filled.count(id), 1u) << "id " << id;
}

class LegacyUtilities : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        // A failed ASSERT inside the base SetUp returns only from that function. The macro passes
        // the stop on, so no folder is made for a core that did not start.
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        // The process id keeps test processes running at the same time out of each other's folder.
        // Removing the folder first clears what an earlier process with the same id may have left,
        // which the exact listing comparison below depends on.
        dir = fs::temp_directory_path() / ("tb_legacy_util_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        LegacyLink::TearDown();
    }
    fs::path dir;
};

// Wide text results equal the wide conversion of the narrow results.
TEST_F(LegacyUtilities, WideTextsMatchTheNarrowForms) {
    uint32_t number = 0;
    ASSERT_EQ(ZUConvertVersionStringToNumberW(u"4.5.1", &number), 0);
    TBWChar *text = nullptr;
    // Both forms format the same number, so the test needs no fixed spelling of the version text;
    // it only requires the two results to agree.
    ASSERT_EQ(ZUConvertVersionNumberToStringW(number, &text), 0);
    char *narrow = nullptr;
    ASSERT_EQ(ZUConvertVersionNumberToString(number, &narrow), 0);
    EXPECT_EQ(a(text), a(narrow));
    cp_freeW(text);
    cp_freeA(narrow);

    TBWChar *wrapped = nullptr;
    int16_t lines = 0;
    ASSERT_EQ(ZUWordWrapW(u"one two three", 4, u"\n", &wrapped, &lines, 0), 0);
    EXPECT_GT(lines, 1);
    EXPECT_NE(a(wrapped).find('\n'), std::string::npos);
    cp_freeW(wrapped);
    // The count is reset so that the value left by the first call cannot satisfy the check on the
    // second one.
    lines = 0;
    ASSERT_EQ(ZUWordWrapW(u"one two three", 4, nullptr, nullptr, &lines, -1), 0); // count only
    EXPECT_GT(lines, 1);

    // The path is a writable array because the delimiters are cut off in place: all three trailing
    // slashes go and "/tmp/x" remains in the same buffer.
    TBWChar path[] = u"/tmp/x///";
    ASSERT_EQ(ZURemoveTrailingDelimitersW(path), 0); // a wide implementation of its own
    EXPECT_EQ(a(path), "/tmp/x");
}

// The in/out name: the wide form stores a new string and leaves the caller's alone.
TEST_F(LegacyUtilities, FixFileNameStoresANewWideString) {
    // The pointer is kept twice because the call overwrites name. The old and the new string are
    // separate blocks, and each is freed once at the end.
    TBWChar *original = cp_strdupW(u"a b/c.txt");
    TBWChar *name = original;
    ASSERT_EQ(ZUFixFileNameW(nullptr, &name), 0);
    EXPECT_NE(name, original);
    EXPECT_EQ(a(original), "a b/c.txt");
    // The narrow form gets its own heap copy, and whatever pointer it leaves in fixed is the one
    // freed. Its result serves as the expected text for the wide form.
    char *fixed = cp_strdupA("a b/c.txt");
    ASSERT_EQ(ZUFixFileName(nullptr, &fixed), 0);
    EXPECT_EQ(a(name), a(fixed));
    cp_freeA(fixed);
    cp_freeW(name);
    cp_freeW(original);
    // No pointer: null reaches the core, which refuses it.
    EXPECT_EQ(ZUFixFileNameW(nullptr, nullptr), -1);
}

// Configuration and temporary files through wide names.
TEST_F(LegacyUtilities, ConfigurationAndTemporaryFiles) {
    fs::path conf = dir / "t\xc3\xa9st.cfg";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. The line also sets up two rules: the key is found as "colour"
    // although written "Colour", and the spaces after "blue" are dropped from the value.
    std::ofstream(conf) << "# comment\nColour = blue  \n";
    TBWChar *value = ZUReadConfigByFileNameW(w(conf.string()).c_str(), u"colour");
    EXPECT_EQ(a(value), "blue");
    cp_freeW(value);
    EXPECT_EQ(ZUReadConfigByFileNameW(w(conf.string()).c_str(), u"none"), nullptr);

    // No folder is passed, so the file need not lie inside the test's own folder and TearDown
    // cannot be relied on to delete it; the test removes it itself. The suffix is given without a
    // dot, and the last four characters of the result show that one is added.
    TBWChar *temp = ZUCreateTempFileWithSuffixW(nullptr, u"xfd");
    ASSERT_NE(temp, nullptr);
    std::string t = a(temp);
    EXPECT_EQ(t.substr(t.size() - 4), ".xfd");
    EXPECT_EQ(ZUPathExistsW(temp), 0);
    EXPECT_EQ(ZUIsDirW(temp), -1);
    fs::remove(t);
    cp_freeW(temp);
    EXPECT_EQ(ZUIsDirW(w(dir.string()).c_str()), 0);
    EXPECT_EQ(ZUPathExistsW(u"/no/such/place/at/all"), -1);
}

// Folder listings: wide names of any length, kept per thread until the next call.
TEST_F(LegacyUtilities, ListingsWithWideEntries) {
    // 255 bytes is the usual upper limit for one file name on Linux, so this entry tests the
    // longest conversion a listing normally needs.
    const std::string longName(255, 'n');
    std::ofstream(dir / longName) << "x";
    std::ofstream(dir / "\xc3\xa4.txt") << "x";
    ZUDir *listing = ZUOpendirW(w(dir.string()).c_str());
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    // Each entry is copied into the set at once because the next read replaces the text behind the
    // pointer. A set is used since a folder listing promises no order.
    for (const TBWChar *e; (e = ZUReaddirW(listing)) != nullptr;) names.insert(a(e));
    EXPECT_EQ(names, (std::set<std::string>{".", "..", longName, "\xc3\xa4.txt"}));
    EXPECT_EQ(ZUReaddirW(listing), nullptr); // the end stays the end
    ZURewinddirW(listing);
    const TBWChar *first = ZUReaddirW(listing);
    ASSERT_NE(first, nullptr);
    std::string kept = a(first);
    // The second thread reads its own listing to the end, replacing its entry several times. If
    // the entry's storage were shared between threads, first would now show other text. The ASSERT
    // inside the lambda ends only the lambda, so the join is still reached.
    std::thread other([&] {
        ZUDir *second = ZUOpendirW(w(dir.string()).c_str());
        ASSERT_NE(second, nullptr);
        while (ZUReaddirW(second)) {
        }
        EXPECT_EQ(ZUClosedirW(second), 0);
    });
    other.join();
    EXPECT_EQ(a(first), kept); // another thread's listing did not replace this thread's entry
    EXPECT_EQ(ZUClosedirW(listing), 0);
    EXPECT_EQ(ZUOpendirW(u"/no/such/folder"), nullptr);
}

// Form types and their lists.
TEST_F(LegacyUtilities, FormTypes) {
    EXPECT_EQ(ZUIsXFDLMIMETypeW(u"application/vnd.xfdl"), 0);
    EXPECT_EQ(ZUIsXFDLMIMETypeW(u"text/plain"), -1);
    EXPECT_EQ(ZUIsUFDLMIMETypeW(u"application/vnd.ufdl"), 0);
    EXPECT_EQ(ZUIsFormMIMETypeW(u"application/vnd.ufdl"), 0);
    TBWChar *type = nullptr;
    // Only the kind of the default type is checked, not its spelling: it must be one that the XFDL
    // test accepts.
    ASSERT_EQ(ZUGetDefaultFormMIMETypeW(&type), 0);
    EXPECT_EQ(ZUIsXFDLMIMETypeW(type), 0);
    cp_freeW(type);

    char **narrow = nullptr;
    int32_t narrowCount = 0;
    ASSERT_EQ(ZUGetFormMIMETypes(&narrow, &narrowCount), 0);
    TBWChar **wide = nullptr;
    int32_t wideCount = 0;
    ASSERT_EQ(ZUGetFormMIMETypesW(&wide, &wideCount), 0);
    ASSERT_EQ(wideCount, narrowCount);
    // An empty list would let the loop below pass without comparing anything. The entries are
    // compared index by index, so both forms must also give the same order.
    ASSERT_GT(wideCount, 0);
    for (int32_t i = 0; i < wideCount; ++i) EXPECT_EQ(a(wide[i]), a(narrow[i]));
    cp_freelistA(&narrow, narrowCount);
    cp_freelistW(&wide, wideCount);

    TBWChar **ext = nullptr;
    int32_t extCount = 0;
    ASSERT_EQ(ZUGetFormExtensionsW(&ext, &extCount), 0);
    ASSERT_GT(extCount, 0);
    EXPECT_EQ(ZUIsFormExtensionW(ext[0]), 0);
    cp_freelistW(&ext, extCount);
}

// Mutexes, thread ids, the lock time-out and callbacks pass through unchanged.
int16_t count_calls(int32_t, intptr_t a1, intptr_t, intptr_t userData) {
    *reinterpret_cast<int32_t *>(userData) += static_cast<int32_t>(a1) + 1;
    // The function adds a1 + 1 to the counter behind userData, so a call counts even when a1 is 0
    // and the size of the step shows which value arrived.
    return 0;
}

TEST_F(LegacyUtilities, MutexesAndCallbacks) {
    ZUMutex *m = nullptr;
    ASSERT_EQ(ZUCreateMutexW(&m), 0);
    EXPECT_EQ(ZUWaitForMutex(m, 0), 0);
    EXPECT_EQ(ZUReleaseMutexW(m), 0);
    // The first slot is a copy of m and the second is filled by the create call. Each mutex is
    // later removed through one pointer only: the second through both[1], the first through m,
    // after which both[0] must not be used.
    ZUMutex *both[] = {m, nullptr};
    ASSERT_EQ(ZUCreateMutex(&both[1]), 0);
    EXPECT_EQ(ZUWaitForNMutexes(both, 2, 0), 0);
    EXPECT_EQ(ZUReleaseMutex(both[0]), 0);
    EXPECT_EQ(ZUReleaseMutex(both[1]), 0);
    EXPECT_EQ(ZURemoveMutex(&both[1]), 0);
    EXPECT_EQ(ZURemoveMutexW(&m), 0);
    uint32_t me = 0;
    ASSERT_EQ(ZUGetCurrentThreadID(&me), 0);
    EXPECT_EQ(ZUCompareThreadIDs(me, me), 0);
    int32_t timeout = 0;
    // The current time-out is read first so that it can be put back after 1234 has been set and
    // read through the other form.
    ASSERT_EQ(ZUGetDefaultLockTimeout(&timeout), 0);
    EXPECT_EQ(ZUSetDefaultLockTimeoutW(1234), 0);
    int32_t now = 0;
    EXPECT_EQ(ZUGetDefaultLockTimeoutW(&now), 0);
    EXPECT_EQ(now, 1234);
    EXPECT_EQ(ZUSetDefaultLockTimeout(timeout), 0);
    int16_t flag = 5;
    EXPECT_EQ(ZUGetThreadSafeFlag(&flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ZUSetThreadSafeFlag(7), -1); // only on or off

    int32_t calls = 0;
    int32_t id = 0;
    // The address of calls goes along as user data, so the callback must be deregistered before
    // this function returns. The idle call passes 0 and adds 1; the direct call passes 9 and adds
    // 10, which gives 11.
    ASSERT_EQ(ZURegisterCallbackW(1, &count_calls, &id, reinterpret_cast<intptr_t>(&calls), 0), 0);
    EXPECT_EQ(ZUIsIdleNeeded(), 0);
    EXPECT_EQ(ZUIdleW(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ZUCallCallback(id, 9, 0), 0);
    EXPECT_EQ(calls, 11);
    int32_t *ids = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZUGetCallbacks(1, &ids, &count), 0);
    EXPECT_EQ(count, 1);
    zt_free(ids);
    EXPECT_EQ(ZUDeRegisterCallback(id), 0);
    // An id is good for one removal; the second attempt answers -1 rather than passing silently.
    EXPECT_EQ(ZUDeRegisterCallback(id), -1);
    ZUDestroyCallbacksW();
}

} // namespace
