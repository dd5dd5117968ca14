// The RozUr engine in a started system over a stand-in capture library built by the tests:
// inert without the library; with it, capture, verification, images, identities and the
// factory that the old-engine adapter makes for it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Certificate.h"
#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "engine/imaging.h"
#include "formNodeP.h"
#include "library/binding.h"
#include "modulekit/classes.h"
#include "penseal.h"
#include "started_system.h"
#include "tamberly/legacy_forms.h"

namespace {

using xdomtest::clear_errors;
using xdomtest::find_error;
using xdomtest::thread_errors;

// Drives the engine through the old signature interface, and once through the factory made by the
// adapter, while a test library returns the results each test chooses. The suite set-up first
// records that nothing was registered, then binds the library and registers the engine for the
// rest of the process, so that order can't change. All fixture tests share one engine and two
// forms, only one of which has a window. Library results, the prompter and the error list are
// process-wide too, so they are reset before each test or by the test that sets them. Strings
// returned by the engine pass through a helper that copies and frees them and turns null into an
// empty string.
std::u16string take(TBWChar *s) {
    std::u16string r = s ? std::u16string(s) : std::u16string();
    cp_freeW(s);
    return r;
}

// Searches the security manager's current list of factories by name. Without a manager the answer
// is false, the same as for a name that isn't listed.
bool factory_exists(const std::u16string &name) {
    VQSObject manager = nullptr;
    if (SecurityManager_GetSingleton(&manager) != 0) return false;
    VQSObject *list = nullptr;
    int32_t count = 0;
    SecurityManager_GetSecurityEngineFactories(manager, &list, &count);
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        TBWChar *n = nullptr;
        SecurityEngineFactory_GetNameW(list[i], &n);
        found = found || take(n) == name;
    }
    // The list call hands over a reference for each factory, so these go back together with the
    // array, and the manager's own reference after them.
    VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(manager);
    return found;
}

// The old engines' interface class, when no module of this system registered it.
void ensure_interface_class() {
    // A version already registered by a module is kept; the bare definition below is only for a
    // system that has none.
    uint32_t have = 0;
    if (VQSObject_LookupHighestClassVersionW(tb::penseal::kInterface, &have) == 0 && have != 0) return;
    // Static because the class definition holds a pointer into the table, which must outlive this
    // call.
    static tb::modulekit::Table<DigitalSignature_SlotCount> empty;
    empty.version = tb::penseal::kInterfaceVersion;
    tb::modulekit::ClassDefinition i{};
    i.name = tb::penseal::kInterface;
    i.version = tb::penseal::kInterfaceVersion;
    i.minVersion = 0x01000300u;
    i.base = u"com.vexo.GenericInterface";
    i.baseVersion = 0x01010300u;
    // Only the last of the three levels gets a table, and no slot in it is set: the interface
    // needs to exist as a class, not to do anything.
    i.levelCount = 3;
    i.levels[2] = {empty.epv()};
    tb::modulekit::register_class_now(i);
}

using SetResults = void (*)(int32_t, int32_t);
SetResults fake_results() {
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so the results
    // are set in the very copy the engine has bound. Before binding, the function returns null.
    void *h = dlopen(TB_FAKEPEN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    return h ? reinterpret_cast<SetResults>(dlsym(h, "fakepen_set_results")) : nullptr;
}

// What the prompter will answer (1 for OK, 0 for Cancel) and type, and the label it was last
// shown. The label stays until the next call, so a test can read it after its loop.
int32_t g_promptAnswer = 1;
std::string g_promptName, g_promptLabel;
int32_t prompter(void *, const char *label, char *name, int32_t capacity) {
    g_promptLabel = label ? label : "(standard)";
    // Cuts the name to the capacity and always terminates it. The name is written for a Cancel as
    // well, so a test can see that the engine goes by the answer and not by what stands in the
    // buffer.
    std::snprintf(name, static_cast<size_t>(capacity), "%s", g_promptName.c_str());
    return g_promptAnswer;
}

// Runs a command and returns its standard output without the line ends at its close. The exit
// status isn't looked at: a command that fails shows up as output that differs from the expected
// text.
std::string shell(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Only the address matters; the test library checks that it isn't null and never reads through it.
int g_window = 0; // stands for the application's window

// The engine's parameters as the old-engine interface passes them.
struct Params {
    // These vectors own the text, while n and v hold pointers into it for the C interface. A
    // Params object must therefore outlive the call that uses it, and is passed by reference
    // because a copied pointer list would still lead to the source's strings.
    std::vector<std::u16string> names, values;
    std::vector<const TBWChar *> n, v;
    Params(std::initializer_list<std::pair<const char16_t *, const char16_t *>> items) {
        for (auto &[a, b] : items) {
            names.push_back(a);
            values.push_back(b);
        }
        // The pointers are taken in a second pass, once both vectors have their final size. A
        // push_back may move the strings, and a short string keeps its characters inside the
        // object, so pointers taken earlier could dangle.
        for (size_t i = 0; i < names.size(); ++i) {
            n.push_back(names[i].c_str());
            v.push_back(values[i].c_str());
        }
    }
    int32_t count() const { return static_cast<int32_t>(n.size()); }
};

class RozUr : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The verification text shows the signing time as local time, so the zone is fixed before
        // anything is formatted; in another zone the expected 22:13:20 would not match.
        setenv("TZ", "UTC", 1);
        tzset();
        // The test system names no capture library: the module registered nothing.
        inertAtStart = !factory_exists(u"RozUr") && tb::penseal::library() == nullptr;
        // The engine is registered as an implementation of this interface, so the interface has to
        // exist first.
        ensure_interface_class();
        bound = tb::penseal::bind_library(TB_FAKEPEN_LIBRARY);
        // Registers only over a bound library. If binding failed, the flag stays false and SetUp
        // stops each test at its first assertion.
        if (bound) registered = tb::penseal::register_rozur_engine() == 0;
        // An object of the class made directly, which lets the tests call the old interface
        // without going through a factory.
        engine = VQSObject_AllocateObjectW(tb::penseal::kClass, tb::penseal::kClassVersion, -1, 0);
        ZFLCreateFormW(u"6.5.0", u"page1", &form);
        ZFLCreateFormW(u"6.5.0", u"page1", &windowless);
        // The window is given to this form alone; the other one stays without it so that a test
        // can provoke the error for an absent window.
        if (form) ZFLSetFormDataW(form, tb::penseal::kWindowDataItem, &g_window);
    }
    static void TearDownTestSuite() {
        if (engine) VQSObject_ReleaseRef(engine);
        if (form) ZFLDestroy(form);
        if (windowless) ZFLDestroy(windowless);
    }
    void SetUp() override {
        ASSERT_TRUE(bound);
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(form, nullptr);
        // Needs the library to be loaded, which the first assertion has established; otherwise
        // this would call through a null pointer. The reset undoes results left by the test
        // before, and clearing the errors makes later searches see only this test's own.
        fake_results()(0, 0);
        clear_errors();
    }

    // Signs with the shared form unless another is given, and returns the blob as a vector. The
    // call's result goes to lastStatus, since an empty vector alone doesn't tell a cancelled
    // capture from a failed one.
    std::vector<uint8_t> sign(const std::string &data, const char16_t *signer, const Params &p,
                              VQSObject on = nullptr) {
        uint8_t *blob = nullptr;
        int32_t length = 0;
        int16_t st = DSSignMessageW(engine, on ? on : form, reinterpret_cast<const uint8_t *>(data.data()),
                                    static_cast<int32_t>(data.size()), signer, p.n.data(), p.count(), p.v.data(),
                                    p.count(), &blob, &length);
        lastStatus = st;
        // With the blob still null and the length 0 this is an empty range, so failure and
        // cancellation need no branch of their own.
        std::vector<uint8_t> out(blob, blob + length);
        cp_freeW(blob);
        return out;
    }

    static bool inertAtStart, bound, registered;
    static VQSObject engine, form, windowless;
    int16_t lastStatus = 0;
};
bool RozUr::inertAtStart = false, RozUr::bound = false, RozUr::registered = false;
VQSObject RozUr::engine = nullptr, RozUr::form = nullptr, RozUr::windowless = nullptr;

TEST_F(RozUr, WithoutTheLibraryTheModuleRegistersNothingWithItTheAdapterMakesAFactory) {
    // Checks the value recorded before binding. Asking again here would be too late, because the
    // library stays bound for the whole run.
    EXPECT_TRUE(inertAtStart);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(factory_exists(u"RozUr"));
}

TEST_F(RozUr, ACaptureVerifiesAgainstTheSameDataSignerAndText) {
    Params p{{u"SignatureType", u"Sign"}, {u"SignatureText", u"I agree"}};
    std::vector<uint8_t> blob = sign("form bytes", u"Ann", p);
    ASSERT_EQ(lastStatus, 0);
    ASSERT_FALSE(blob.empty());
    // The status is a set of bits: 0x1 for changed data or text, 0x4 for a different signer.
    // Changing both data and signer gives 0x1 + 0x4 = 0x5, and 0x20000 stands only where neither
    // of them is set.
    struct Case {
        std::string data;
        const char16_t *signer, *text;
        uint32_t status;
    } cases[] = {
        {"form bytes", u"Ann", u"I agree", 0x20000},  // clean, but the name is only claimed
        {"form bytez", u"Ann", u"I agree", 0x1},      // other bytes
        {"form bytes", u"Ann", u"I object", 0x1},     // another capture text
        {"form bytes", u"Bob", u"I agree", 0x4},      // another signer
        {"form bytez", u"Bob", u"I agree", 0x5},
    };
    for (const Case &c : cases) {
        Params q{{u"SignatureType", u"Sign"}, {u"SignatureText", c.text}};
        TBWChar *text = nullptr;
        int32_t status = -1;
        // The call returns 0 even for a signature that doesn't match: its result says that the
        // check ran, and the verdict is in status.
        ASSERT_EQ(DSVerifySignatureW(engine, form, reinterpret_cast<const uint8_t *>(c.data.data()),
                                     static_cast<int32_t>(c.data.size()), c.signer, blob.data(),
                                     static_cast<int32_t>(blob.size()), q.n.data(), q.count(), q.v.data(), q.count(),
                                     &text, &status),
                  0);
        EXPECT_EQ(static_cast<uint32_t>(status), c.status) << c.data;
        // The signing time of the stand-in is 1700000000, which Python's
        // time.strftime("%A, %B %d, %Y %H:%M:%S", time.gmtime(1700000000)) writes so.
        EXPECT_EQ(take(text), u"Time Signed:   Tuesday, November 14, 2023 22:13:20\r\n\r\nAdditional "
                              u"Information:\r\n\r\nGravity Prompt:   " +
                                  std::u16string(c.text) + u"\r\n\r\nComplexity:   42\r\n\r\n");
    }
    // A signature made without a capture text carries the standard one.
    Params none{{u"SignatureType", u"Sign"}};
    // Neither the signing nor the verification names a text here, so the status is clean only if
    // both fill in the same default. The null text argument also shows that the description is
    // optional.
    std::vector<uint8_t> plain = sign("x", u"Ann", none);
    int32_t status = -1;
    ASSERT_EQ(DSVerifySignatureW(engine, form, reinterpret_cast<const uint8_t *>("x"), 1, u"Ann", plain.data(),
                                 static_cast<int32_t>(plain.size()), none.n.data(), none.count(), none.v.data(),
                                 none.count(), nullptr, &status),
              0);
    EXPECT_EQ(static_cast<uint32_t>(status), 0x20000u);
}

TEST_F(RozUr, CaptureResultsAndMissingWindowAreReported) {
    Params p{{u"SignatureType", u"Sign"}};
    // Each library result has its own message, all reported at location 13576. Result 1 is left
    // out because it means Cancel and is tested on its own below.
    struct Case {
        int32_t result, message;
    } cases[] = {{2, 13565}, {3, 13566}, {4, 13567}, {5, 108}, {6, 13568}, {8, 13569}, {9, 13571}, {10, 13572}};
    for (const Case &c : cases) {
        fake_results()(c.result, 0);
        clear_errors();
        EXPECT_TRUE(sign("d", u"Ann", p).empty());
        EXPECT_NE(lastStatus, 0);
        EXPECT_NE(find_error(thread_errors(), c.message, 13576), nullptr) << c.result;
    }
    // Cancel gives an empty blob with status 0, so a caller has to look at the blob as well as the
    // status.
    fake_results()(1, 0);
    EXPECT_TRUE(sign("d", u"Ann", p).empty());
    EXPECT_EQ(lastStatus, 0) << "a cancelled capture is no failure";

    // Capture is set to succeed again, so the form without a window is the only cause left. The
    // expected message, 13564, is not among those for library results above.
    fake_results()(0, 0);
    clear_errors();
    EXPECT_TRUE(sign("d", u"Ann", p, windowless).empty());
    EXPECT_NE(find_error(thread_errors(), 13564, 13576), nullptr);

    // "Sign" is the one value the parameter offers, so any other type is refused with message 144.
    Params other{{u"SignatureType", u"Book"}};
    clear_errors();
    EXPECT_TRUE(sign("d", u"Ann", other).empty());
    EXPECT_NE(find_error(thread_errors(), 144, 13576), nullptr);
}

TEST_F(RozUr, TheImageIsAnEightBitBmpSizedFromTheExtent) {
    Params p{{u"SignatureType", u"Sign"}};
    std::vector<uint8_t> blob = sign("d", u"Ann", p);
    ASSERT_FALSE(blob.empty());
    uint8_t *image = nullptr;
    int32_t size = 0;
    // Width and height of 0 leave the size to the token's extent; the calls further down ask for
    // 10 by 10 instead.
    ASSERT_EQ(DSGetSignatureImageW(engine, form, blob.data(), static_cast<int32_t>(blob.size()), 0, 0, p.n.data(),
                                   p.count(), p.v.data(), p.count(), &image, &size),
              0);
    // 254 × 127 tenths of a millimetre at 96 pixels per inch: 97 × 49 pixels; rows of 100 bytes.
    EXPECT_EQ(size, 1078 + 100 * 49);
    // Must be a writable array, because mkstemp puts the chosen name in place of the X characters.
    char path[] = "/tmp/x3_rozur_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, image, static_cast<size_t>(size)), size);
    close(fd);
    cp_freeW(image);
    EXPECT_EQ(shell(std::string("file -b ") + path),
              "PC bitmap, Windows 3.x format, 97 x 49 x 8, cbSize 5978, bits offset 1078")
        << "as the file tool identifies it";
    // A reader in Python (struct only) takes the colours back through the colour table:
    // grey background, white frame, black ink in the middle row (row 24 from the top).
    EXPECT_EQ(shell(std::string("python3 ") + TB_PENSEAL_TESTS + "/read_bmp.py " + path + " 5,5 0,0 5,24"),
              "97x49 c0c0c0 ffffff 000000");
    std::remove(path);

    // Rendering has its own meanings for the numbers: 2 is message 13583 here but 13565 for a
    // capture, so the two tables can't be shared.
    struct Case {
        int32_t render, message;
    } cases[] = {{1, 13565}, {2, 13583}, {3, 13584}, {4, 13585}, {5, 13569}};
    for (const Case &c : cases) {
        fake_results()(0, c.render);
        clear_errors();
        EXPECT_NE(DSGetSignatureImageW(engine, form, blob.data(), static_cast<int32_t>(blob.size()), 10, 10,
                                       p.n.data(), p.count(), p.v.data(), p.count(), &image, &size),
                  0);
        EXPECT_NE(find_error(thread_errors(), c.message, 13582), nullptr) << c.render;
    }
    clear_errors();
    // Four bytes are not the length of a token, so the library refuses to load them. The render
    // result is still 5 from the loop, yet the message expected is 13574 for the blob and not
    // 13569 for rendering.
    const uint8_t junk[] = "junk";
    EXPECT_NE(DSGetSignatureImageW(engine, form, junk, 4, 10, 10, p.n.data(), p.count(), p.v.data(), p.count(),
                                   &image, &size),
              0);
    EXPECT_NE(find_error(thread_errors(), 13574, 13582), nullptr);
}

TEST_F(RozUr, OnlyThePlaceholderIdentityIsAskedFor) {
    DSRozUr_SetIdentityPrompter(&prompter);
    Params p{{u"SignatureType", u"Sign"}, {u"IdentityPrompt", u"Who are you?"}};
    // A real name passes through unasked, and only the placeholder leads to the question. Cancel
    // and an empty name both give result 10 with no new signer.
    struct Case {
        const char16_t *signer;
        int32_t answer;
        const char *typed;
        int16_t result;
        const char16_t *updated; // null: none
    } cases[] = {
        {u"Somebody", 1, "Jane", 0, nullptr},
        {u"RozUr: Unknown User", 1, "Jane Roe", 0, u"Jane Roe"},
        {u"RozUr: Unknown User", 0, "Jane", 10, nullptr},
        {u"RozUr: Unknown User", 1, "", 10, nullptr},
    };
    for (const Case &c : cases) {
        g_promptAnswer = c.answer;
        g_promptName = c.typed;
        int16_t result = -1;
        TBWChar *updated = nullptr;
        // The return value is 0 in all four cases; whether there is a usable signer is told by
        // result.
        ASSERT_EQ(DSUpdateSignerW(engine, form, c.signer, p.n.data(), p.count(), p.v.data(), p.count(), &result,
                                  &updated),
                  0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(take(updated), c.updated ? c.updated : u"");
    }
    // The last case did ask, so the label is the one from the IdentityPrompt parameter and not the
    // standard wording.
    EXPECT_EQ(g_promptLabel, "Who are you?");
    // The prompter is process-wide, so it is removed before the test ends. With none set, the
    // placeholder can't be resolved and the call itself fails, unlike a Cancel.
    DSRozUr_SetIdentityPrompter(nullptr);
    clear_errors();
    int16_t result = 0;
    TBWChar *updated = nullptr;
    EXPECT_NE(DSUpdateSignerW(engine, form, u"RozUr: Unknown User", p.n.data(), p.count(), p.v.data(), p.count(),
                              &result, &updated),
              0);
    EXPECT_NE(find_error(thread_errors(), 13564, 13587), nullptr);
}

TEST_F(RozUr, InformationParametersIdentitiesAndTexts) {
    TBWChar *name = nullptr, *description = nullptr;
    int32_t count = 0;
    // Starts at a value that isn't expected, so the 0 checked below must have been written by the
    // call.
    uint32_t flags = 9;
    ASSERT_EQ(DSGetInfoW(engine, &name, &description, &count, &flags), 0);
    EXPECT_EQ(take(name), u"RozUr");
    EXPECT_EQ(take(description), u"Uses the CIC libraries and a digital tablet");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(flags, 0u);
    struct Row {
        const char16_t *name;
        int32_t type, values;
        const char16_t *def;
        uint32_t kind;
    } rows[] = {{u"SignatureType", 2, 1, u"Sign", 1}, {u"SignatureText", 1, 0, u"As per the form contents", 0},
                {u"IdentityPrompt", 1, 0, u"", 1}};
    // The row number is the parameter's index, so the table also fixes the order in which the
    // engine lists its parameters.
    for (int32_t i = 0; i < 3; ++i) {
        TBWChar *n = nullptr, *d = nullptr, *def = nullptr, **values = nullptr;
        int32_t type = 0, valueCount = 0;
        uint32_t kind = 9;
        ASSERT_EQ(DSGetParamInfoW(engine, i, &n, &d, &type, &values, &valueCount, &def, &kind), 0);
        EXPECT_EQ(take(n), rows[i].name);
        // The description is only freed; its wording isn't part of the check.
        take(d);
        EXPECT_EQ(type, rows[i].type);
        EXPECT_EQ(valueCount, rows[i].values);
        // The strings are freed one by one before the array that holds them.
        for (int32_t k = 0; k < valueCount; ++k) take(values[k]);
        cp_freeW(values);
        EXPECT_EQ(take(def), rows[i].def);
        EXPECT_EQ(kind, rows[i].kind);
    }
    clear_errors();
    TBWChar *n = nullptr;
    // There are three parameters, 0 to 2, so index 3 is the first one out of range.
    EXPECT_NE(DSGetParamInfoW(engine, 3, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(find_error(thread_errors(), 107, 13861), nullptr);

    Params sign{{u"SignatureType", u"Sign"}};
    TBWChar **ids = nullptr;
    // The signer passed in has no influence: the list still holds just the placeholder.
    ASSERT_EQ(DSGetIdentityListW(engine, form, u"ignored", sign.n.data(), sign.count(), sign.v.data(), sign.count(),
                                 &ids, &count),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(take(ids[0]), u"RozUr: Unknown User");
    cp_freeW(ids);

    // A given inner text follows the heading unchanged. With null the engine writes empty time and
    // information sections in its place.
    TBWChar *text = nullptr;
    ASSERT_EQ(DSGetSignatureDemographicsW(engine, form, u"inner", sign.n.data(), sign.count(), sign.v.data(),
                                          sign.count(), &text),
              0);
    EXPECT_EQ(take(text), u"Signature Type:   CIC Handwritten Digital Signature\r\n\r\ninner");
    ASSERT_EQ(DSGetSignatureDemographicsW(engine, form, nullptr, sign.n.data(), sign.count(), sign.v.data(),
                                          sign.count(), &text),
              0);
    EXPECT_EQ(take(text), u"Signature Type:   CIC Handwritten Digital Signature\r\n\r\nTime Signed:\r\n\r\n"
                          u"Additional Information:\r\n\r\n");
    clear_errors();
    // C++ has no arrays of length zero, so one unused byte supplies a valid pointer for a list of
    // length 0.
    static const uint8_t noList[1] = {0};
    EXPECT_NE(DSInstallCRL(engine, noList, 0), 0);
    EXPECT_NE(find_error(thread_errors(), 144, 13912), nullptr);
}

// The security engine "RozUr" that the adapter makes: its one identity asks for a name,
// signs by a capture and verifies against the form's signer.
TEST_F(RozUr, ThroughTheAdapterTheIdentitySignsAndTheSignatureVerifies) {
    VQSObject page = ZFLGetNext(ZFLGetChildren(form));
    VQSObject item = ZFLCreateW(page, 1, u"signature", nullptr, nullptr, u"sigRoz");
    ASSERT_NE(item, nullptr);
    // The same name as the prompter gives further down. Verification compares the signature with
    // this signer, so different names would add 0x4 to the status.
    ASSERT_EQ(ZFLSetLiteralByRefW(item, u"signer", 0, u"Jane Roe"), 0);

    VQSObject factory = nullptr;
    {
        VQSObject manager = nullptr;
        ASSERT_EQ(SecurityManager_GetSingleton(&manager), 0);
        VQSObject *list = nullptr;
        int32_t count = 0;
        SecurityManager_GetSecurityEngineFactories(manager, &list, &count);
        for (int32_t i = 0; i < count; ++i) {
            TBWChar *n = nullptr;
            SecurityEngineFactory_GetNameW(list[i], &n);
            if (take(n) == u"RozUr") {
                factory = list[i];
                // The list's references are released just below, so the factory needs one of its
                // own to outlive the loop.
                VQSObject_AddRef(factory);
            }
        }
        VQSObject_ReleaseRefList(list, count);
        VQSObject_ReleaseRef(manager);
    }
    ASSERT_NE(factory, nullptr);
    // Through the adapter the parameters travel in a dictionary, in place of the parallel name and
    // value arrays used by the other tests.
    VQSObject data = VQSObject_AllocateObjectW(u"com.vexo.StringDictionary", 0x01010300u, -1, 0);
    StringDictionary_SetStringItemW(data, u"SignatureType", u"Sign");
    StringDictionary_SetStringItemW(data, u"SignatureText", u"I agree");
    // Hides the fixture's engine: from here on the name means the one the factory made.
    VQSObject engine = nullptr;
    ASSERT_EQ(SecurityEngineFactory_CreateSecurityEngine(factory, data, &engine), 0);
    // Object data must be an object, so the form item is wrapped in a typed value. It is set
    // before signing and verifying, which both work for this item.
    VQSObject holder = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    ASSERT_EQ(VQUDSetInterface(holder, item), 0);
    ASSERT_EQ(SecurityEngine_SetObjectDataW(engine, u"formNodeP", holder), 0);

    VQSObject store = nullptr;
    ASSERT_EQ(SecurityEngine_GetStoreW(engine, u"DefaultStore", &store), 0);
    uint32_t handled = 0;
    VQSObject *certs = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Store_GetCertificatesEx(store, 0, &handled, &certs, &count), 0);
    ASSERT_EQ(count, 1);
    // The prompter is needed only while signing, where the placeholder is replaced by a name. It
    // is removed directly afterwards, so the verification below runs with no way to ask.
    DSRozUr_SetIdentityPrompter(&prompter);
    g_promptAnswer = 1;
    g_promptName = "Jane Roe";
    const std::string bytes = "the form's signed bytes";
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    uint32_t code = 9;
    ASSERT_EQ(Certificate_SignMessage(certs[0], reinterpret_cast<const uint8_t *>(bytes.data()),
                                      static_cast<int32_t>(bytes.size()), nullptr, &code, &blob, &blobLength),
              0);
    DSRozUr_SetIdentityPrompter(nullptr);
    EXPECT_EQ(code, 0u);
    ASSERT_GT(blobLength, 0);

    VQSObject sig = nullptr;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine, blob, blobLength, &sig), 0);
    // One signature object is verified twice. The extra "!" changes the signed bytes, so the
    // second verdict is 0x1 and not a repeat of the first.
    for (auto [text, status] : {std::pair<std::string, uint32_t>{bytes, 0x20000u}, {bytes + "!", 0x1u}}) {
        uint32_t verdict = 0;
        ASSERT_EQ(Signature_Verify(sig, reinterpret_cast<const uint8_t *>(text.data()),
                                   static_cast<int32_t>(text.size()), nullptr, &verdict),
                  0);
        EXPECT_EQ(verdict, status);
    }
    TBWChar *info = nullptr;
    Signature_GetInfoW(sig, 1, &info);
    // rfind with position 0 can match only at the start, so this tests the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(take(info).rfind(u"Signature Type:   CIC Handwritten Digital Signature\r\n\r\nTime Signed:   ", 0), 0u);
    cp_freeW(blob);
    for (VQSObject o : {sig, store, holder, engine, data, factory}) VQSObject_ReleaseRef(o);
    VQSObject_ReleaseRefList(certs, count);
}

TEST(RozUrImaging, PixelsForExtentAndBmpLayout) {
    // The size is the extent at 96 pixels per 254 tenths of a millimetre, plus one: 127 gives 48 +
    // 1 = 49 and 2540 gives 960 + 1 = 961. Zero and negative extents give 1, so an image always
    // has at least one pixel each way.
    struct Case {
        int32_t tenths, pixels;
    } cases[] = {{0, 1}, {254, 97}, {127, 49}, {2540, 961}, {-5, 1}};
    for (const Case &c : cases) EXPECT_EQ(tb::penseal::pixels_for_extent(c.tenths), c.pixels);
    std::vector<uint8_t> pixels = {0, 7, 255}; // one row of three
    std::vector<uint8_t> bmp = tb::penseal::write_bmp8(3, 1, pixels);
    // A row of three pixels is padded to four bytes.
    ASSERT_EQ(bmp.size(), 1078u + 4u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The offset of the pixels is stored low byte first, so 0x36 comes before 0x04.
    EXPECT_EQ(bmp[10], 0x36); // 1078 = 0x436
    EXPECT_EQ(bmp[11], 0x04);
    EXPECT_EQ(bmp[1078], 0);
    EXPECT_EQ(bmp[1079], 7);
    EXPECT_EQ(bmp[1080], 255);
    EXPECT_TRUE(tb::penseal::write_bmp8(0, 1, pixels).empty());
    // Four pixels are asked for and three supplied; the result is empty, as it is for a width of
    // 0.
    EXPECT_TRUE(tb::penseal::write_bmp8(4, 1, pixels).empty()) << "fewer pixels than the size needs";
}

} // namespace

// The environment is added before the tests run because googletest sets up environments ahead of
// any suite, and the fixture needs a started system. googletest owns and deletes the object.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
