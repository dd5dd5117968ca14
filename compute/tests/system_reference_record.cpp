// A reference's record found through its XFDLReference level word: the word names the
// holder in the object's own block from the start to the end, a word that names anything
// else is not believed (the record is looked up by the class's data as before), another
// class's object is refused, and a delete listener after the end finds neither the word nor
// a record.
#include <gtest/gtest.h>

#include <string>

#include "ComputeManager.h"
#include "Element.h"
#include "Reference.h"
#include "XFDLReference.h"
#include "XFDLReference_impl.h"
#include "compute_classes.h"
#include "formnodes_fixture.h"
#include "reference/reference.h"
#include "started_system.h"
#include "system_dom.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
using namespace tb::compute;
using Obj = xdomtest::Ref;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

constexpr int32_t kLocation = 4242;

VQSObject make_reference(const char16_t *text, VQSObject context) {
    Obj m;
    if (ComputeManager_GetSingleton(m.out()) != 0 || !m) return nullptr;
    VQSObject ref = nullptr;
    if (ComputeManager_CreateReferenceW(m, u"XFDL", text, context, nullptr, &ref) != 0) return nullptr;
    return ref;
}

// The record as the class's data names it: the holder's first word.
ReferenceRecord *record_by_name(VQSObject ref) {
    void *area = nullptr;
    if (VQSObject_GetDataW(ref, kXFDLReferenceClass, &area) != 0 || !area) return nullptr;
    return *static_cast<ReferenceRecord **>(area);
}

std::string string_of(VQSObject ref) {
    TBWChar *s = nullptr;
    if (Reference_GetReferenceStringW(ref, &s) != 0) return "<failed>";
    std::string out = s ? narrow(s) : "<none>";
    cp_freeW(s);
    return out;
}

// A holder outside any object's block that looks like one (its pointer names its room).
struct FakeHolder {
    ReferenceRecord *record;
    alignas(ReferenceRecord) unsigned char room[sizeof(ReferenceRecord)];
};

TEST(ReferenceRecordWord, NamesTheHolderInTheObjectsBlockWhileTheReferenceLives) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Obj ref(make_reference(u"global.global.version", form.root));
    ASSERT_NE(ref.o, nullptr);
    ReferenceRecord *byName = record_by_name(ref);
    ASSERT_NE(byName, nullptr);
    void *area = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(ref, kXFDLReferenceClass, &area), 0);
    EXPECT_EQ(ref.o->levelWords[XFDLReference_LEVEL], reinterpret_cast<uintptr_t>(area));
    xdomtest::clear_errors();
    EXPECT_EQ(ReferenceRecordOf(ref, kLocation), byName);
    EXPECT_TRUE(xdomtest::thread_errors().empty());
}

// Whatever else the word holds, the record is the one the class's data names, and the
// methods read and write it; the word is left as it was put.
TEST(ReferenceRecordWord, AWordThatNamesSomethingElseIsNotBelieved) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Obj ref(make_reference(u"global.global.version", form.root));
    ASSERT_NE(ref.o, nullptr);
    ReferenceRecord *real = record_by_name(ref);
    ASSERT_NE(real, nullptr);
    const uintptr_t kept = ref.o->levelWords[XFDLReference_LEVEL];

    FakeHolder fake{};
    fake.record = reinterpret_cast<ReferenceRecord *>(fake.room);
    // Words inside the block that do not name the holder (the record's room, whose first
    // word does not name the room beside it) and words at its edges.
    const uintptr_t roomWord = reinterpret_cast<uintptr_t>(real);
    struct Case {
        const char *name;
        uintptr_t word;
    } cases[] = {
        {"empty", 0},
        {"a look-alike outside the block", reinterpret_cast<uintptr_t>(&fake)},
        {"the record's room inside the block", roomWord},
        {"the object's own header", reinterpret_cast<uintptr_t>(ref.o)},
        {"the instance record", reinterpret_cast<uintptr_t>(ref.o->instance)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ref.o->levelWords[XFDLReference_LEVEL] = c.word;
        xdomtest::clear_errors();
        EXPECT_EQ(ReferenceRecordOf(ref, kLocation), real);
        EXPECT_TRUE(xdomtest::thread_errors().empty());
        EXPECT_EQ(Reference_SetReferenceStringW(ref, u"global.global.saveformat"), 0);
        EXPECT_EQ(string_of(ref), "global.global.saveformat");
        ASSERT_TRUE(real->text.has_value());
        EXPECT_EQ(*real->text, u"global.global.saveformat");
        EXPECT_EQ(Reference_SetReferenceStringW(ref, u"global.global.version"), 0);
        EXPECT_EQ(ref.o->levelWords[XFDLReference_LEVEL], c.word);
    }
    ref.o->levelWords[XFDLReference_LEVEL] = kept;
}

// An object of another class, even one whose word at the reference's level names a place in
// its own block, has no reference record: null, with a record at the location.
TEST(ReferenceRecordWord, AnotherClassesObjectHasNoRecord) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject element = form.root;
    ASSERT_GT(element->vepv->levelCount, XFDLReference_LEVEL);
    const uintptr_t kept = element->levelWords[XFDLReference_LEVEL];
    const uintptr_t inBlock = reinterpret_cast<uintptr_t>(&element->levelWords[0]);
    for (uintptr_t word : {kept, inBlock}) {
        element->levelWords[XFDLReference_LEVEL] = word;
        xdomtest::clear_errors();
        EXPECT_EQ(ReferenceRecordOf(element, kLocation), nullptr);
        const auto errors = xdomtest::thread_errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().location, kLocation);
    }
    element->levelWords[XFDLReference_LEVEL] = kept;
    xdomtest::clear_errors();
}

struct EndSeen {
    bool ran = false;
    uintptr_t word = 1;
    bool areaFound = false;
    ReferenceRecord *record = reinterpret_cast<ReferenceRecord *>(1);
    ReferenceRecord *recordOf = reinterpret_cast<ReferenceRecord *>(1);
};
EndSeen g_endSeen;

int16_t after_reference_end(VQSObject ref) {
    g_endSeen.ran = true;
    g_endSeen.word = ref->levelWords[XFDLReference_LEVEL];
    void *area = nullptr;
    g_endSeen.areaFound = VQSObject_GetDataW(ref, kXFDLReferenceClass, &area) == 0 && area;
    if (g_endSeen.areaFound) g_endSeen.record = *static_cast<ReferenceRecord **>(area);
    g_endSeen.recordOf = ReferenceRecordOf(ref, kLocation);
    return 0;
}

TEST(ReferenceRecordWord, ADeleteListenerAfterTheEndFindsNoWordAndNoRecord) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject ref = make_reference(u"global.global.version", form.root);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(Reference_Validate(ref), 0);
    g_endSeen = EndSeen{};
    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(ref, &after_reference_end, 1, 0), 0);
    ASSERT_EQ(VQSObject_ReleaseRef(ref), 0);
    EXPECT_TRUE(g_endSeen.ran);
    EXPECT_EQ(g_endSeen.word, 0u);
    ASSERT_TRUE(g_endSeen.areaFound);
    EXPECT_EQ(g_endSeen.record, nullptr);
    EXPECT_EQ(g_endSeen.recordOf, nullptr);
    xdomtest::clear_errors();
}

} // namespace
