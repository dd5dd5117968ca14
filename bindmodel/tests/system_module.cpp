// The module started with the system: the data-model interfaces are registered, and an
// object of a default class answers every method as unimplemented.
#include "formnodes_fixture.h"

#include "BindModel.h"
#include "BindModelElement.h"
#include "Binding.h"
#include "DataFragment.h"
#include "DataFragments.h"
#include "Instances.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "Submission.h"
#include "Submissions.h"

using namespace nctest;

namespace {

// Checks the registration of the data-model interfaces and how objects of a default class answer
// calls. Versions are looked up by interface name first; then objects allocated by name are called
// through their C functions, and the thread's error records show why a call failed. A table drives
// the broad test: a row supplies the interface, the numbers behind the expected error location,
// and a lambda that makes the call and judges its result. The system has to be started before the
// tests run, which main arranges through a global environment.
TEST(BindModelModule, InterfacesAreRegisteredWithTheirVersions) {
    struct Case {
        const char16_t *name;
        uint32_t version;
    } const cases[] = {
        {u"com.Tamberly.bindmodel.BindModel", 0x01010300u},
        {u"com.Tamberly.bindmodel.DataFragment", 0x01010300u},
        {u"com.Tamberly.bindmodel.Binding", 0x01000300u},
        {u"com.Tamberly.bindmodel.BindModelElement", 0x01000300u},
    };
    for (const Case &c : cases) {
        // Zero equals no expected version in the table, so a lookup that leaves the variable alone
        // fails the second check as well.
        uint32_t version = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(c.name, &version), 0);
        EXPECT_EQ(version, c.version);
    }
}

TEST(BindModelModule, DefaultClassReportsUnimplementedAndLeavesNo) {
    VQSObject binding = VQSObject_AllocateObjectW(u"com.Tamberly.bindmodel.Binding", 0x01000300u, -1, 0);
    ASSERT_NE(binding, nullptr);
    xdomtest::clear_errors();
    // Starts at 0 so that the -1 expected below can only have been written by the call.
    int32_t enabled = 0;
    EXPECT_NE(Binding_IsEnabled(binding, &enabled), 0);
    EXPECT_EQ(enabled, -1);
    // The record has to carry the method's own location: 120600 + 10 + 3 * 7 = 120631, from the
    // same base and slot as the IsEnabled row of Binding in kDefaultCalls.
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 144, 120600 + 10 + 3 * 7), nullptr);
    VQSObject_ReleaseRef(binding);
}

// One method of a default class, called with or without its result pointer. The result
// is "neutral" when the method left null (or -1 for a yes/no answer) in it.
struct DefaultCall {
    const char16_t *interfaceName;
    uint32_t version;
    // Together they give the error location, base + 10 + 3 * slot. DataFragment_Load, with base
    // 129500 and slot 12, is expected at 129546.
    int32_t base, slot;
    // False for the two Load calls, which take no result pointer; the test then skips the pass
    // without one.
    bool hasResult;
    // A plain function pointer, so the lambdas of the table cannot capture and get what they need
    // as arguments. It returns the method's own status.
    int32_t (*call)(VQSObject object, bool withResult, bool *neutral);
};

// Runs a getter that yields an object. The variable starts as the object itself, which is not
// null, so a null afterwards shows that the method cleared it. Without a result pointer there is
// nothing to inspect and neutral is true.
int32_t object_out(int32_t (*fn)(VQSObject, VQSObject *), VQSObject o, bool with, bool *neutral) {
    VQSObject out = o;
    int32_t st = fn(o, with ? &out : nullptr);
    *neutral = !with || out == nullptr;
    return st;
}

int32_t string_out(int32_t (*fn)(VQSObject, TBWChar **), VQSObject o, bool with, bool *neutral) {
    // The object's address serves only as a non-null marker: it is compared with null, and neither
    // read as text nor freed.
    TBWChar *out = reinterpret_cast<TBWChar *>(o);
    int32_t st = fn(o, with ? &out : nullptr);
    *neutral = !with || out == nullptr;
    return st;
}

// A new row needs the right base and slot, since the expected location is computed from them. The
// yes/no lambdas start at 0 and look for -1; the object and string ones start non-null and look
// for null.
const DefaultCall kDefaultCalls[] = {
    {u"com.Tamberly.bindmodel.Binding", 0x01000300u, 120600, 0, true,
     [](VQSObject o, bool w, bool *n) { return object_out(&Binding_GetInstance, o, w, n); }},
    {u"com.Tamberly.bindmodel.Binding", 0x01000300u, 120600, 7, true,
     [](VQSObject o, bool w, bool *n) {
         int32_t enabled = 0;
         int32_t st = Binding_IsEnabled(o, w ? &enabled : nullptr);
         *n = enabled == -1 || !w;
         return st;
     }},
    {u"com.Tamberly.bindmodel.Instances", 0x01000300u, 120900, 0, true,
     [](VQSObject o, bool w, bool *n) {
         VQSObject out = o;
         // The ID is a real string so that, in the pass without a result, the result pointer is
         // the only null pointer handed over.
         int32_t st = Instances_GetInstanceByIDW(o, -1, u"i", w ? &out : nullptr);
         *n = out == nullptr || !w;
         return st;
     }},
    {u"com.Tamberly.bindmodel.Submission", 0x01000300u, 120800, 0, true,
     [](VQSObject o, bool w, bool *n) { return string_out(&Submission_GetSubmissionIDW, o, w, n); }},
    {u"com.Tamberly.bindmodel.Submissions", 0x01000300u, 121100, 0, true,
     [](VQSObject o, bool w, bool *n) {
         VQSObject out = o;
         int32_t st = Submissions_GetSubmissionByIDW(o, u"s", w ? &out : nullptr);
         *n = out == nullptr || !w;
         return st;
     }},
    {u"com.Tamberly.bindmodel.DataFragment", 0x01010300u, 129500, 0, true,
     [](VQSObject o, bool w, bool *n) { return string_out(&DataFragment_GetNameW, o, w, n); }},
    {u"com.Tamberly.bindmodel.DataFragment", 0x01010300u, 129500, 12, false,
     [](VQSObject o, bool, bool *n) {
         *n = true;
         return DataFragment_Load(o);
     }},
    {u"com.Tamberly.bindmodel.DataFragments", 0x01000300u, 129400, 0, false,
     [](VQSObject o, bool, bool *n) {
         *n = true;
         return DataFragments_Load(o);
     }},
    {u"com.Tamberly.bindmodel.ModelSchema", 0x01000300u, 130200, 0, true,
     [](VQSObject o, bool w, bool *n) { return object_out(&ModelSchema_GetSchema, o, w, n); }},
    {u"com.Tamberly.bindmodel.ModelSchemas", 0x01000300u, 130100, 0, true,
     [](VQSObject o, bool w, bool *n) {
         VQSObject out = o;
         int32_t st = ModelSchemas_GetSchemaByIDW(o, u"s", w ? &out : nullptr);
         *n = out == nullptr || !w;
         return st;
     }},
    {u"com.Tamberly.bindmodel.BindModel", 0x01010300u, 120400, 1, true,
     [](VQSObject o, bool w, bool *n) { return object_out(&BindModel_GetInstances, o, w, n); }},
    {u"com.Tamberly.bindmodel.BindModel", 0x01010300u, 120400, 4, true,
     [](VQSObject o, bool w, bool *n) {
         int32_t enabled = 0;
         int32_t st = BindModel_IsEnabled(o, w ? &enabled : nullptr);
         *n = enabled == -1 || !w;
         return st;
     }},
    {u"com.Tamberly.bindmodel.BindModelElement", 0x01000300u, 120300, 0, true,
     [](VQSObject o, bool w, bool *n) { return object_out(&BindModelElement_GetBindModel, o, w, n); }},
};

TEST(BindModelModule, DefaultMethodsAnswerUnimplementedOrInvalidAtTheirLocation) {
    for (const DefaultCall &c : kDefaultCalls) {
        SCOPED_TRACE(narrow(c.interfaceName) + " slot " + std::to_string(c.slot));
        VQSObject object = VQSObject_AllocateObjectW(c.interfaceName, c.version, -1, 0);
        ASSERT_NE(object, nullptr);
        const int32_t location = c.base + 10 + 3 * c.slot;
        for (bool withResult : {true, false}) {
            if (!withResult && !c.hasResult) continue;
            // Without this the 144 record of the first pass would still be there in the second,
            // which expects none.
            xdomtest::clear_errors();
            bool neutral = false;
            // The status is -1 in both passes, so only the error records tell an unimplemented
            // method from a refused call.
            EXPECT_EQ(c.call(object, withResult, &neutral), -1);
            EXPECT_TRUE(neutral);
            // A missing result pointer is an invalid call, not an unimplemented one: the
            // function refuses it, naming the argument, before the default is reached.
            const auto records = xdomtest::thread_errors();
            if (withResult) {
                EXPECT_NE(xdomtest::find_error(records, 144, location), nullptr);
                EXPECT_EQ(xdomtest::find_error(records, 107, location), nullptr);
            } else {
                const xdomtest::ErrorRec *refused = xdomtest::find_error(records, 107);
                ASSERT_NE(refused, nullptr);
                const std::u16string &t = refused->text;
                const std::u16string end = u" argument) is null";
                // A text without an underscore makes find return npos, the largest value, and the
                // comparison fails. The size test comes before the subtraction, which would wrap
                // around on a text shorter than the ending.
                EXPECT_TRUE(t.find(u"_") < t.find(u": the ") && t.size() > end.size() &&
                            t.compare(t.size() - end.size(), end.size(), end) == 0)
                    << narrow(t.c_str());
                EXPECT_EQ(xdomtest::find_error(records, 144), nullptr);
            }
        }
        VQSObject_ReleaseRef(object);
    }
}

// Looks methods up by name. For a method that is found, the interface reported as declaring it has
// to be the one asked about, not another it builds on.
TEST(BindModelModule, MethodNamesOfTheInterfaces) {
    struct Case {
        const char16_t *interfaceName;
        uint32_t version;
        const char16_t *method;
        bool found;
    } const cases[] = {
        {u"com.Tamberly.bindmodel.BindModel", 0x01010300u, u"HandleMarkNodesForTransmit", true},
        {u"com.Tamberly.bindmodel.BindModel", 0x01010300u, u"GetSchemas", true},
        {u"com.Tamberly.bindmodel.Binding", 0x01000300u, u"GetAssociatedNode", true},
        {u"com.Tamberly.bindmodel.Binding", 0x01000300u, u"NoSuchMethod", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.interfaceName) + "." + narrow(c.method));
        TBWChar *declared = nullptr;
        uint32_t version = 0;
        const int32_t st = VQSObject_FindClassMethodW(c.interfaceName, c.version, c.method, &declared, &version);
        // A failing status and a null name both count as not found, so the NoSuchMethod row
        // accepts either answer.
        EXPECT_EQ(st == 0 && declared, c.found);
        if (c.found) {
            EXPECT_EQ(narrow(declared), narrow(c.interfaceName));
        }
        cp_freeW(declared);
    }
}

} // namespace

// The environment is added before RUN_ALL_TESTS, which sets it up ahead of the first test.
// GoogleTest takes ownership of the pointer, so it is not deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
