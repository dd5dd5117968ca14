// A map dictionary computing a section on the form library's scratch form, with the
// system started: formulas (in the form language, whose constants are quoted) over each
// other and over input values, the computed values coming back into a string dictionary.
#include <string>

#include "DictionaryManager.h"
#include "MapDictionary.h"
#include "StringDictionary.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

struct Ref {
    VQSObject o = nullptr;
    ~Ref() {
        if (o) VQSObject_ReleaseRef(o);
    }
};

std::string item(VQSObject dictionary, const char *key) {
    char *value = nullptr;
    if (StringDictionary_GetStringItem(dictionary, key, &value) != 0 || !value) return "<absent>";
    std::string text = value;
    cp_freeA(value);
    return text;
}

TEST(MapDictionaryOnForms, ASectionIsComputedOnTheFormLibrarysScratchForm) {
    Ref manager, map, input, result;
    ASSERT_EQ(DictionaryManager_GetSingleton(&manager.o), 0);
    const std::string text = "[prefs]\n"
                             "total = first + second\n"
                             "twice = total * '2'\n"
                             "label = 'sum ' +. total\n"
                             "hidden = '1'\nhidden__visible = off\n";
    void *bytes = const_cast<char *>(text.data());
    VQSObject pool = DPOpenMem(&bytes, static_cast<int32_t>(text.size()), "rb");
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(DictionaryManager_ReadW(manager.o, u"application/x-mapdictionary", pool, &map.o), 0);
    DPClose(&pool);
    ASSERT_EQ(DictionaryManager_CreateW(manager.o, u"application/x-stringdictionary", &input.o), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(input.o, "first", "4"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(input.o, "second", "5"), 0);
    ASSERT_EQ(MapDictionary_Map(map.o, input.o, nullptr, "prefs", &result.o), 0);
    ASSERT_NE(result.o, nullptr);
    EXPECT_EQ(item(result.o, "total"), "9");
    EXPECT_EQ(item(result.o, "twice"), "18");
    EXPECT_EQ(item(result.o, "label"), "sum 9");
    EXPECT_EQ(item(result.o, "hidden"), "<absent>");
    EXPECT_EQ(item(result.o, "first"), "<absent>");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
