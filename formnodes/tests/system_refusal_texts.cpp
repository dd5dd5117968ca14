// Refusals that said nothing or the wrong thing, through the installed C functions of a
// started system: each is message 107 with a text that names the function, the argument and
// the reason, read as the newest record (ZERetrieveError).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "SpellChecker.h"
#include "WSDLFactory.h"
#include "WSIFServiceFactory.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"

namespace {

using namespace nctest;

// The DOM registry given as the object of functions of interfaces whose modules are not
// loaded, at the slot the registry declares and leaves empty: refused as an object of
// another interface (naming the function, the interface it needs and the registry's class),
// not as an object too old for the method (749 with no text).
TEST(RefusalTexts, TheDomRegistryGivenForAnotherInterfaceIsRefusedNamingTheInterfaceAndItsClass) {
    VQSObject registry = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&registry), 0);
    ASSERT_NE(registry, nullptr);
    const struct Row {
        const char *function, *interface;
        std::function<void()> call;
    } rows[] = {
        {"SPELLCheckSpelling", "SpellChecker",
         [registry] {
             int16_t result = 0;
             EXPECT_EQ(SPELLCheckSpelling(registry, 1, 2, -1, &result), -1);
         }},
        {"SPELLInit", "SpellChecker", [registry] { EXPECT_EQ(SPELLInit(registry, "/tmp"), -1); }},
        {"WSDLFactory_NewPopulatedExtensionRegistry", "WSDLFactory",
         [registry] {
             VQSObject out = nullptr;
             EXPECT_NE(WSDLFactory_NewPopulatedExtensionRegistry(registry, &out), 0);
             EXPECT_EQ(out, nullptr);
         }},
        {"WSIFServiceFactory_GetServiceFromDef", "WSIFServiceFactory",
         [registry] {
             VQSObject out = nullptr;
             EXPECT_NE(WSIFServiceFactory_GetServiceFromDef(registry, nullptr, &out), 0);
             EXPECT_EQ(out, nullptr);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.function);
        ZEClearError(0);
        r.call();
        const LastError e = last_error();
        EXPECT_EQ(e.message, TB_MSG_INVALID_PARAMETERS) << e.text;
        EXPECT_EQ(e.text.rfind(std::string(r.function) + ": ", 0), 0u) << e.text;
        EXPECT_NE(e.text.find(std::string(".") + r.interface + ","), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("DOMImplementationRegistry"), std::string::npos) << e.text;
    }
    VQSObject_ReleaseRef(registry);
}

// The data pools' refusals of a size, a limit or a length out of range, and the conversion of
// a narrow caller's line asked of a pool that reads bytes itself (it converted bytes read as
// UTF-16 units: garbled text).
TEST(RefusalTexts, DataPoolArgumentsOutOfRangeAreRefusedNamingTheFunctionTheArgumentAndWhy) {
    char text[] = "first line\nsecond\n";
    void *memory = text;
    VQSObject pool = DPOpenMem(&memory, static_cast<int32_t>(std::strlen(text)), "rb");
    ASSERT_NE(pool, nullptr);
    const struct Row {
        const char *what;
        std::function<bool()> refused;
        std::vector<std::string> said;
    } rows[] = {
        {"DPGets with a size of 1",
         [pool] {
             char b[4] = "xyz";
             return DPGets(b, 1, pool) == nullptr;
         },
         {"DPGets: ", "size (its second argument)", " 1,", "2 bytes or more"}},
        {"DPGets with a size of 0 and a buffer",
         [pool] {
             char b[4] = "xyz";
             return DPGets(b, 0, pool) == nullptr;
         },
         {"DPGets: ", "size (its second argument)", " 0,", "2 bytes or more"}},
        {"DPGetsW with a size of 1",
         [pool] {
             TBWChar b[4] = u"xyz";
             return DPGetsW(b, 1, pool) == nullptr;
         },
         {"DPGets", "size (its second argument)", " 1,", "2 units or more"}},
        {"DPMark with a limit of 0", [pool] { return DPMark(pool, 0) != 0; },
         {"DPMark: ", "read limit (its second argument) is 0", "1 byte or more"}},
        {"DPMark with a limit of -1", [pool] { return DPMark(pool, -1) != 0; },
         {"DPMark: ", "read limit (its second argument) is -1"}},
        {"B64EncodeToPool with a length of 0", [pool] { return B64EncodeToPool("abc", 0, pool, 0) != 0; },
         {"B64EncodeToPool", "length (its second argument) is 0", "1 byte or more"}},
        {"B64EncodeToPoolW with a length of 0", [pool] { return B64EncodeToPoolW("abc", 0, pool, 0) != 0; },
         {"B64EncodeToPool", "length (its second argument) is 0"}},
        {"B64EncodeToPool with a flag of 5", [pool] { return B64EncodeToPool("abc", 3, pool, 5) != 0; },
         {"B64EncodeToPool", "noBreak flag (its fourth argument) is 5", "neither 0", "nor -1"}},
        {"DPGetsAToW on a pool that reads bytes",
         [pool] {
             char b[32];
             char *line = b;
             return DPGetsAToW(pool, &line, sizeof b) == nullptr && b[0] == 0;
         },
         {"DPGetsAToW: ", "pool (its first argument)", "in bytes itself", "DPGets"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ZEClearError(0);
        EXPECT_TRUE(r.refused());
        const LastError e = last_error();
        EXPECT_EQ(e.message, TB_MSG_INVALID_PARAMETERS) << e.text;
        for (const std::string &s : r.said) EXPECT_NE(e.text.find(s), std::string::npos) << e.text;
    }
    // Nothing was read: the pool's first line is still there.
    char line[32];
    EXPECT_STREQ(DPGets(line, sizeof line, pool), "first line\n");
    ASSERT_EQ(DPClose(&pool), 0);
}

// A form of XFDL 6.5 whose global item holds `bindmodel` (none: no data model).
std::string form_65(const std::string &bindmodel) {
    return "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
           "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\">"
           "<global sid=\"global\">" +
           bindmodel +
           "</global></globalpage><page sid=\"PAGE1\"><global sid=\"global\"></global>"
           "<field sid=\"NAME\"><value>Ada</value></field></page></XFDL>\n";
}

// A submission with two instance ids is refused when the form is read, saying so; an extract
// of an instance from a form with no data model names the function, the node and why.
TEST(RefusalTexts, ADataModelsRefusalsSayWhatAndWhere) {
    const std::string twoIds = form_65(
        "<bindmodel><instances><instance id=\"a\"><a xmlns=\"\"><n>1</n></a></instance>"
        "<instance id=\"b\"><b xmlns=\"\"/></instance></instances>"
        "<submissions><submission id=\"send\" action=\"http://localhost/x\" mediatype=\"application/xml\">"
        "<instanceid>a</instanceid><instanceid>b</instanceid></submission></submissions></bindmodel>");
    ZEClearError(0);
    VQSObject form = ZFLReadFormFromString(twoIds.c_str(), 0);
    LastError e = last_error();
    if (form) {
        ADD_FAILURE() << "a submission with two instance ids was read";
        ZFLDestroy(form);
    } else {
        for (const char *said : {"Submission takes one <instanceid> element", "more than one"})
            EXPECT_NE(e.text.find(said), std::string::npos) << e.message << " \"" << e.text << "\"";
    }

    form = ZFLReadFormFromString(form_65("").c_str(), 0);
    ASSERT_NE(form, nullptr);
    void *memory = nullptr;
    VQSObject pool = DPOpenMem(&memory, 0, "wb");
    ASSERT_NE(pool, nullptr);
    ZEClearError(0);
    EXPECT_EQ(ZFLExtractInstanceToPool(form, "INSTANCE", nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr), -1);
    e = last_error();
    EXPECT_EQ(e.message, TB_MSG_INVALID_PARAMETERS) << e.text;
    for (const char *s : {"ZFLExtractInstanceToPool: ", "node (its first argument)", "6.5", "no data model",
                          "\"INSTANCE\""})
        EXPECT_NE(e.text.find(s), std::string::npos) << e.text;
    DPClose(&pool);
    zt_free(memory);
    const std::string path = ::testing::TempDir() + "/refusal_texts_" + std::to_string(::getpid()) + ".xml";
    ZEClearError(0);
    EXPECT_EQ(ZFLExtractInstance(form, "INSTANCE", nullptr, nullptr, path.c_str(), 0, nullptr, nullptr, nullptr), -1);
    e = last_error();
    EXPECT_EQ(e.message, TB_MSG_INVALID_PARAMETERS) << e.text;
    for (const char *s : {"ZFLExtractInstance: ", "node (its first argument)", "no data model"})
        EXPECT_NE(e.text.find(s), std::string::npos) << e.text;
    ::unlink(path.c_str());
    ZFLDestroy(form);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
