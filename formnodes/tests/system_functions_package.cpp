// The "system" package of form functions as a whole, with the system started: its start-up
// (the package object in the registry, its 85 functions with the manager), the evaluation
// procedure's checks (package, function id, reason, argument count, no result node), the
// help procedure and its records, the standard number format of results, FCITruncateZeros
// and the bulk registration of a table. The package's procedures are also called directly
// (a copy of the module's objects is linked in), with stand-alone form nodes as arguments.
#include "formnodes_fixture.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "VQX.h"
#include "function_table.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "functioncalls/functioncalls.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/number_format.h"
#include "sysfunctions/call.h"
#include "sysfunctions/package.h"
#include "tamberly/function_call_functions.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace sysfn = tb::nodecompat::sysfn;

namespace {

using Ref = tb::formmodel::OwnedRef;

std::string u8(const std::u16string &s) { return narrow(s.c_str()); }

VQSObject new_node(const char16_t *literal) {
    VQSObject node = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    if (node && literal) {
        EXPECT_EQ(ZFLSetLiteralW(node, literal), 0);
    }
    return node;
}

std::u16string literal_of(VQSObject node) {
    TBWChar *text = nullptr;
    EXPECT_EQ(ZFLGetLiteralW(node, &text), 0);
    return text ? std::u16string(text) : std::u16string(u"<null>");
}

// One call of the evaluation procedure with stand-alone nodes holding `args`; the result
// node starts as "untouched" so that a call that stores nothing shows.
struct Outcome {
    int16_t status = 0;
    std::u16string result;
};
Outcome evaluate(const char16_t *package, const char16_t *name, uint32_t id, int16_t reason,
                 const std::vector<std::u16string> &args, bool withResult = true) {
    std::vector<Ref> nodes;
    std::vector<VQSObject> raw;
    for (const std::u16string &a : args) {
        nodes.emplace_back(new_node(a.c_str()));
        raw.push_back(nodes.back().o);
    }
    Ref result(new_node(u"untouched"));
    VQSObject functionData = nullptr, instanceData = nullptr;
    Outcome out;
    out.status = sysfn::FCISimpleFunctions(nullptr, package, name, id, 1, reason, nullptr, nullptr, &functionData,
                                           &instanceData, raw.empty() ? nullptr : raw.data(),
                                           static_cast<int32_t>(raw.size()), withResult ? result.o : nullptr);
    out.result = literal_of(result.o);
    return out;
}

const sysfn::HelpRecord *help_record(uint32_t id) {
    for (const sysfn::HelpRecord &r : sysfn::kHelp)
        if (r.id == id) return &r;
    return nullptr;
}

const FunctionCallRecordW *function_record(const std::u16string &name) {
    for (const FunctionCallRecordW &f : sysfn::kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

class SystemPackage : public ::testing::Test {
  protected:
    void SetUp() override { clear_errors(); }
    void TearDown() override { clear_errors(); }
};

// ---- start-up ----

TEST_F(SystemPackage, StartUpRegistersAllFunctionsAndPublishesThePackage) {
    TBWChar **names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(FCMGetFunctionCallListW(u"system", &names, &count), 0);
    std::set<std::string> listed;
    for (int32_t i = 0; i < count; ++i) listed.insert(narrow(names[i]));
    cp_freelistW(&names, count);
    std::set<std::string> table;
    for (const FunctionCallRecordW &f : sysfn::kFunctions) table.insert(narrow(f.name));
    EXPECT_EQ(count, 85);
    EXPECT_EQ(table.size(), 85u);
    EXPECT_EQ(listed, table);

    TBWChar **packages = nullptr;
    int32_t packageCount = 0;
    ASSERT_EQ(FCMGetFunctionCallPackageListW(&packages, &packageCount), 0);
    bool system = false;
    for (int32_t i = 0; i < packageCount; ++i) system = system || narrow(packages[i]) == "system";
    cp_freelistW(&packages, packageCount);
    EXPECT_TRUE(system);

    // The package object is an implementation of com.vexo.xfdl.FunctionCall in the registry.
    VQSObject *instances = nullptr;
    int32_t instanceCount = 0;
    ASSERT_EQ(VQXGetInterfaceInstancesW(VQSGetGlobalVQXW(), u"com.vexo.xfdl.FunctionCall", 0x01010300u, &instances,
                                        &instanceCount),
              0);
    EXPECT_GE(instanceCount, 1);
    if (instances) VQSObject_ReleaseRefList(instances, instanceCount);
}

// A call through the manager reaches the package: by plain name and with the package name.
TEST_F(SystemPackage, ManagerEvaluatesThroughThePackage) {
    VQSObject form = read_form_node(sample_form());
    ASSERT_NE(form, nullptr);
    for (const char16_t *name : {u"strlen", u"system.strlen"}) {
        Ref arg(new_node(u"hello"));
        Ref result(new_node(nullptr));
        VQSObject args[] = {arg.o};
        ASSERT_EQ(FCMEvaluateFunctionCallW(nullptr, name, 1, 1, form, form, args, 1, result.o), 0) << u8(name);
        EXPECT_EQ(u8(literal_of(result.o)), "5") << u8(name);
        int32_t exists = -1;
        EXPECT_EQ(FCMFunctionExistsW(nullptr, name, &exists), 0);
        EXPECT_EQ(exists, 1) << u8(name); // 1: registered
    }
    // Too few arguments are refused by the manager before the package runs.
    Ref result(new_node(u"untouched"));
    clear_errors();
    EXPECT_EQ(FCMEvaluateFunctionCallW(u"system", u"substr", 1, 1, form, form, nullptr, 0, result.o), -1);
    EXPECT_NE(find_error(thread_errors(), 13708), nullptr);
    EXPECT_EQ(u8(literal_of(result.o)), "untouched");
    ZFLDestroy(form);
}

TEST_F(SystemPackage, RegisteredRecordsCarryTheTableValues) {
    struct Case {
        const char16_t *name;
        uint32_t flags, version;
    };
    const Case cases[] = {
        {u"strlen", 0x20, 0x01000300u},   {u"set", 0x20, 0x02000300u},     {u"get", 0x20, 0x02000300u},
        {u"toggle", 0x36, 0x01000300u},   {u"isAvailable", 0xa0, 0x01000300u}, {u"empty", 0xa0, 0x01000300u},
        {u"getDataByPath", 0x20, 0x01000300u},
    };
    for (const Case &c : cases) {
        uint32_t flags = 0, version = 0;
        TBWChar *description = nullptr;
        ASSERT_EQ(FCMGetFunctionCallHelpW(u"system", c.name, &flags, &version, &description, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0)
            << u8(c.name);
        EXPECT_EQ(flags, c.flags) << u8(c.name);
        EXPECT_EQ(version, c.version) << u8(c.name);
        // The help procedure leaves the description to the manager: the registered one.
        EXPECT_EQ(narrow(description), narrow(function_record(c.name)->description)) << u8(c.name);
        cp_freeW(description);
    }
    // Through the manager the help text and example are the package's.
    TBWChar *helpText = nullptr, *example = nullptr;
    ASSERT_EQ(FCMGetFunctionCallHelpW(u"system", u"substr", nullptr, nullptr, nullptr, &helpText, &example, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(narrow(helpText), narrow(help_record(102)->text));
    EXPECT_EQ(narrow(example), narrow(help_record(102)->example));
    cp_freeW(helpText);
    cp_freeW(example);
}

TEST_F(SystemPackage, ExtensionInitRefusesMissingArguments) {
    EXPECT_EQ(sysfn::FCISystemExtensionInit(nullptr, VQSGetGlobalVQXW()), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 13604), nullptr);
    clear_errors();
    EXPECT_EQ(tb::nodecompat::start_system_package(nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 13604), nullptr);
}

// ---- evaluation: checks before any function runs ----

TEST_F(SystemPackage, WrongPackageFunctionOrReasonIsRefused) {
    struct Case {
        const char *what;
        const char16_t *package, *name;
        uint32_t id;
        int16_t reason;
        int16_t status;
        int32_t message; // 0: no record
        const char *extra;
    };
    const Case cases[] = {
        {"another package", u"other", u"strlen", 101, 1, -1, 13701, "other"},
        {"package compared exactly", u"System", u"strlen", 101, 1, -1, 13701, "System"},
        {"unknown id", u"system", u"nosuch", 999, 1, -1, 13703, "nosuch"},
        {"reason 3 does nothing", u"system", u"strlen", 101, 3, 0, 0, ""},
        {"reason 4 does nothing", u"system", u"strlen", 101, 4, 0, 0, ""},
        {"reason 3 even for an unknown id", u"system", u"nosuch", 999, 3, 0, 0, ""},
        {"instance notices only serve toggle", u"system", u"strlen", 101, 2, 0, 0, ""},
        {"reason 7", u"system", u"strlen", 101, 7, -1, 13704, ""},
        {"reason 0", u"system", u"strlen", 101, 0, -1, 13704, ""},
    };
    for (const Case &c : cases) {
        clear_errors();
        Outcome out = evaluate(c.package, c.name, c.id, c.reason, {u"abc"});
        EXPECT_EQ(out.status, c.status) << c.what;
        // Nothing is stored unless a function was evaluated.
        EXPECT_EQ(u8(out.result), "untouched") << c.what;
        const auto errors = thread_errors();
        if (c.message == 0) {
            EXPECT_TRUE(errors.empty()) << c.what;
        } else {
            const ErrorRec *r = find_error(errors, c.message, 13605);
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_EQ(r->kind, 8) << c.what;
            EXPECT_NE(u8(r->text).find(c.extra), std::string::npos) << c.what << ": " << u8(r->text);
        }
    }
    // A null name is the empty one: a null package is another package, refused as the
    // empty name is, and a null function name leaves the function to its id.
    clear_errors();
    Outcome out = evaluate(nullptr, u"strlen", 101, 1, {u"abc"});
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(u8(out.result), "untouched");
    EXPECT_NE(find_error(thread_errors(), 13701, 13605), nullptr);
    EXPECT_EQ(find_error(thread_errors(), 107, 13605), nullptr);
    clear_errors();
    out = evaluate(u"system", nullptr, 101, 1, {u"abc"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(u8(out.result), "3");
    EXPECT_TRUE(thread_errors().empty());
}

// The evaluation procedure is reachable without the manager (FunctionCallEvaluateW), so it
// checks the number of required arguments itself: too few is refused with 13708 before
// the function reads a missing argument; optional and repeating parameters may be absent.
TEST_F(SystemPackage, TooFewRequiredArgumentsAreRefused) {
    struct Case {
        const char16_t *name;
        size_t given;
        bool refused;
    };
    const Case cases[] = {
        {u"substr", 0, true},  {u"substr", 2, true},   {u"replace", 3, true},   {u"duplicate", 4, true},
        {u"sum", 0, true},     {u"log", 1, false},     {u"pi", 0, false},       {u"time", 0, false},
        {u"set", 2, false},    {u"getGroupedItem", 1, false}, {u"getGroupedItem", 0, true},
        {u"getDataByPath", 2, true},
    };
    for (const Case &c : cases) {
        clear_errors();
        const FunctionCallRecordW *f = function_record(c.name);
        ASSERT_NE(f, nullptr);
        std::vector<std::u16string> args(c.given, u"1");
        Outcome out = evaluate(u"system", c.name, f->id, 1, args);
        const auto errors = thread_errors();
        const ErrorRec *r = find_error(errors, 13708, 13605);
        if (c.refused) {
            EXPECT_EQ(out.status, -1) << u8(c.name) << " " << c.given;
            ASSERT_NE(r, nullptr) << u8(c.name) << " " << c.given;
            EXPECT_NE(u8(r->text).find(u8(c.name)), std::string::npos) << u8(r->text);
            EXPECT_EQ(u8(out.result), "untouched");
        } else {
            // The function itself ran (without a form it may fail on its own account).
            EXPECT_EQ(r, nullptr) << u8(c.name) << " " << c.given;
        }
    }
}

TEST_F(SystemPackage, NullResultNodeDiscardsTheResult) {
    for (const FunctionCallRecordW &f : sysfn::kFunctions) {
        if (std::u16string(f.name) != u"pi" && std::u16string(f.name) != u"strlen") continue;
        std::vector<std::u16string> args;
        if (std::u16string(f.name) == u"strlen") args.push_back(u"hello");
        Outcome out = evaluate(u"system", f.name, f.id, 1, args, false);
        EXPECT_EQ(out.status, 0) << u8(f.name);
        EXPECT_EQ(u8(out.result), "untouched") << u8(f.name);
    }
    EXPECT_TRUE(thread_errors().empty());
}

// A null result node discards only the result: a function with a side effect still has it.
TEST_F(SystemPackage, NullResultNodeKeepsSideEffects) {
    VQSObject form = read_form_node(sample_form());
    ASSERT_NE(form, nullptr);
    VQSObject name = nullptr;
    for (VQSObject page = ZFLGetChildren(form); page && !name; page = ZFLGetNext(page))
        for (VQSObject item = ZFLGetChildren(page); item && !name; item = ZFLGetNext(item)) {
            TBWChar *sid = nullptr;
            ZFLGetIdentifierW(item, &sid);
            if (sid && std::u16string(sid) == u"NAME") name = item;
            cp_freeW(sid);
        }
    ASSERT_NE(name, nullptr);
    Ref reference(new_node(u"NAME.value"));
    Ref value(new_node(u"Grace"));
    VQSObject args[] = {reference.o, value.o};
    VQSObject functionData = nullptr, instanceData = nullptr;
    EXPECT_EQ(sysfn::FCISimpleFunctions(nullptr, u"system", u"set", 301, 1, 1, form, name, &functionData,
                                        &instanceData, args, 2, nullptr),
              0);
    TBWChar *literal = nullptr; // kept by the node
    ASSERT_EQ(ZFLGetLiteralByRefW(name, u"value", 0, &literal), 0);
    EXPECT_EQ(narrow(literal), "Grace");
    ZFLDestroy(form);
}

// ---- help ----

struct Help {
    int32_t status = 0;
    TBWChar *description = reinterpret_cast<TBWChar *>(1);
    TBWChar *helpText = reinterpret_cast<TBWChar *>(1);
    TBWChar *example = reinterpret_cast<TBWChar *>(1);
    TBWChar **names = reinterpret_cast<TBWChar **>(1);
    TBWChar **descriptions = reinterpret_cast<TBWChar **>(1);
    int16_t *kinds = reinterpret_cast<int16_t *>(1);
    int32_t nameCount = -1, descriptionCount = -1, kindCount = -1;
    TBWChar *result = reinterpret_cast<TBWChar *>(1);
    int16_t resultKind = -1;
    explicit Help(uint32_t id, VQSObject package = reinterpret_cast<VQSObject>(1)) {
        VQSObject functionData = nullptr;
        status = sysfn::FCISimpleFunctionsHelp(package, u"system", u"f", id, &functionData, &description,
                                               &helpText, &example, &names, &nameCount, &descriptions,
                                               &descriptionCount, &kinds, &kindCount, &result, &resultKind);
    }
    ~Help() {
        if (status != 0) return;
        cp_freeW(description);
        cp_freeW(helpText);
        cp_freeW(example);
        cp_freeW(result);
        if (names) cp_freelistW(&names, nameCount);
        if (descriptions) cp_freelistW(&descriptions, descriptionCount);
        zt_free(kinds);
    }
};

TEST_F(SystemPackage, HelpWithoutRecordIsEmpty) {
    // isAvailable, versionStringToNumber, versionNumberToString, getUniqueID and
    // bindmodelValidate have no help record; neither has an unknown id.
    for (uint32_t id : {519u, 520u, 521u, 522u, 533u, 999u}) {
        Help h(id);
        EXPECT_EQ(h.status, 0) << id;
        EXPECT_EQ(h.description, nullptr) << id;
        EXPECT_EQ(h.helpText, nullptr) << id;
        EXPECT_EQ(h.example, nullptr) << id;
        EXPECT_EQ(h.names, nullptr) << id;
        EXPECT_EQ(h.descriptions, nullptr) << id;
        EXPECT_EQ(h.kinds, nullptr) << id;
        EXPECT_EQ(h.nameCount + h.descriptionCount + h.kindCount, 0) << id;
        EXPECT_EQ(h.result, nullptr) << id;
        EXPECT_EQ(h.resultKind, 0) << id;
    }
}

TEST_F(SystemPackage, HelpOfCountGroupedItemsGivesItsSevenParameters) {
    Help h(525);
    ASSERT_EQ(h.status, 0);
    // The help record names seven parameters although the registration lists six.
    const std::vector<std::string> expected = {"group",           "option",        "literal", "groupContext",
                                               "groupContextType", "referenceType", "scheme"};
    ASSERT_EQ(h.nameCount, 7);
    EXPECT_EQ(h.descriptionCount, 7);
    EXPECT_EQ(h.kindCount, 7);
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(narrow(h.names[i]), expected[static_cast<size_t>(i)]);
        EXPECT_FALSE(narrow(h.descriptions[i]).empty());
        EXPECT_EQ(h.kinds[i], 0x10);
    }
    EXPECT_EQ(h.description, nullptr); // the manager supplies the registered description
    EXPECT_FALSE(narrow(h.helpText).empty());
    EXPECT_NE(narrow(h.example).find("countGroupedItems("), std::string::npos);
    EXPECT_FALSE(narrow(h.result).empty());
    EXPECT_EQ(h.resultKind, 0x10);
}

TEST_F(SystemPackage, HelpWithoutParametersAndWithOnlySomeOutputs) {
    {
        Help h(218); // pi
        ASSERT_EQ(h.status, 0);
        EXPECT_EQ(h.nameCount, 0);
        EXPECT_EQ(h.names, nullptr);
        EXPECT_EQ(h.kinds, nullptr);
        EXPECT_NE(narrow(h.example).find("pi()"), std::string::npos);
    }
    // Only the outputs asked for are touched; a count comes without its list.
    TBWChar *example = nullptr;
    int32_t count = -1;
    VQSObject functionData = nullptr;
    ASSERT_EQ(sysfn::FCISimpleFunctionsHelp(reinterpret_cast<VQSObject>(1), u"system", u"substr", 102, &functionData,
                                            nullptr, nullptr, &example, nullptr, &count, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(count, 3);
    EXPECT_NE(narrow(example).find("substr("), std::string::npos);
    cp_freeW(example);
    // A null package object is refused.
    clear_errors();
    Help refused(101, nullptr);
    EXPECT_EQ(refused.status, -1);
    EXPECT_NE(find_error(thread_errors(), 107, 13714), nullptr);
}

// Every help record: its function is registered, its parameter names are the table's, and
// its texts are written: a help text, an XFDL fragment calling the function followed by a
// line that explains it, a description of the result and of every parameter.
TEST_F(SystemPackage, EveryHelpRecordIsWritten) {
    EXPECT_EQ(sysfn::kHelpCount, 80);
    std::set<uint32_t> ids;
    for (const sysfn::HelpRecord &r : sysfn::kHelp) {
        ids.insert(r.id);
        const FunctionCallRecordW *f = nullptr;
        for (const FunctionCallRecordW &g : sysfn::kFunctions)
            if (g.id == r.id) f = &g;
        ASSERT_NE(f, nullptr) << r.id;
        const std::string name = narrow(f->name);
        EXPECT_FALSE(narrow(r.text).empty()) << name;
        const std::string example = narrow(r.example);
        EXPECT_EQ(example.rfind("<value compute=\"", 0), 0u) << name;
        EXPECT_NE(example.find(name + "("), std::string::npos) << name;
        const size_t nl = example.find('\n');
        ASSERT_NE(nl, std::string::npos) << name;
        EXPECT_GT(example.size(), nl + 1) << name;
        EXPECT_FALSE(narrow(r.result).empty()) << name;
        EXPECT_EQ(r.resultKind, 0x10) << name;
        ASSERT_LE(r.paramCount, 8) << name;
        for (int16_t i = 0; i < r.paramCount; ++i) {
            EXPECT_FALSE(narrow(r.params[i].name).empty()) << name;
            EXPECT_FALSE(narrow(r.params[i].description).empty()) << name << " " << i;
            EXPECT_EQ(r.params[i].kind, 0x10) << name;
        }
    }
    EXPECT_EQ(ids.size(), 80u);
    for (uint32_t missing : {519u, 520u, 521u, 522u, 533u}) EXPECT_EQ(ids.count(missing), 0u) << missing;
    EXPECT_EQ(help_record(525)->paramCount, 7);
}

// The examples of the functions that depend on nothing but their arguments say what the
// call gives ("The value becomes X." or "The value becomes X, ..."): each is evaluated
// through the manager and must give exactly that.
TEST_F(SystemPackage, ExamplesOfPureFunctionsGiveWhatTheySay) {
    const std::set<std::string> pure = {
        "strlen", "substr",  "strstr", "strrstr", "strpbrk",  "toupper", "tolower", "strmatch", "replace",
        "URLEncode", "URLDecode", "sin", "cos",   "tan",      "asin",    "acos",    "atan",     "rad2deg",
        "deg2rad", "round",   "log",    "exp",     "abs",      "compound", "annuity", "fact",    "sqrt",
        "pi",      "mod",     "power",  "ceiling", "floor",    "ln",      "decimal",
    };
    VQSObject form = read_form_node(sample_form());
    ASSERT_NE(form, nullptr);
    size_t checked = 0;
    for (const sysfn::HelpRecord &r : sysfn::kHelp) {
        const FunctionCallRecordW *f = nullptr;
        for (const FunctionCallRecordW &g : sysfn::kFunctions)
            if (g.id == r.id) f = &g;
        ASSERT_NE(f, nullptr);
        const std::string name = narrow(f->name);
        if (!pure.count(name)) continue;
        // <value compute="name('a', 'b')"></value>\nThe value becomes X.
        const std::string example = narrow(r.example);
        const std::string open = "<value compute=\"" + name + "(";
        ASSERT_EQ(example.rfind(open, 0), 0u) << example;
        const size_t close = example.find(")\"></value>\n");
        ASSERT_NE(close, std::string::npos) << example;
        std::vector<std::u16string> args;
        std::string list = example.substr(open.size(), close - open.size());
        for (size_t at = 0; at < list.size();) {
            const size_t q1 = list.find('\'', at);
            if (q1 == std::string::npos) break;
            const size_t q2 = list.find('\'', q1 + 1);
            ASSERT_NE(q2, std::string::npos) << example;
            args.push_back(tb::platform::utf8_to_utf16(list.substr(q1 + 1, q2 - q1 - 1)));
            at = q2 + 1;
        }
        const std::string said = example.substr(close + 12);
        const std::string lead = "The value becomes ";
        ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
        std::vector<Ref> nodes;
        std::vector<VQSObject> raw;
        for (const std::u16string &a : args) {
            nodes.emplace_back(new_node(a.c_str()));
            raw.push_back(nodes.back().o);
        }
        Ref result(new_node(nullptr));
        ASSERT_EQ(FCMEvaluateFunctionCallW(u"system", f->name, 1, 1, form, form, raw.empty() ? nullptr : raw.data(),
                                           static_cast<int32_t>(raw.size()), result.o),
                  0)
            << example;
        const std::string got = u8(literal_of(result.o));
        const std::string rest = said.substr(lead.size());
        EXPECT_EQ(rest.rfind(got, 0), 0u) << name << ": gives '" << got << "'; the example says: " << said;
        EXPECT_TRUE(rest.size() > got.size() && (rest[got.size()] == '.' || rest[got.size()] == ','))
            << name << ": gives '" << got << "'; the example says: " << said;
        ++checked;
    }
    EXPECT_EQ(checked, pure.size());
    ZFLDestroy(form);
}

// ---- the standard number format ----

// Expected texts from Python: the format written out ('%.14g' between 0.0001 and 1e14,
// else '%.*f' with |14 - d| decimals, zeros and point trimmed, '-0' as '0'), computed when
// the test runs, beside the constants that the format's own description states.
TEST_F(SystemPackage, StandardNumberFormatAgainstPython) {
    struct Case {
        double value;
        const char *stated; // nullptr: Python's text only
    };
    const Case cases[] = {
        {1e14, "100000000000000"},  {0.0001, "0.0001"},   {123.4500, "123.45"}, {-0.0000001, "-0.0000001"},
        {2.5, "2.5"},               {-2.5, "-2.5"},       {0, "0"},             {0.00001, "0.00001"},
        {1e15, "1000000000000000"}, {1e200, nullptr},     {-1e200, nullptr},    {3.1415926535898, "3.1415926535898"},
        {99999999999.25, nullptr}, {-0.0, "0"},         {-123456789.125, nullptr}, {1.0 / 3.0, nullptr},
        {2432902008176640000.0, "2432902008176640000"},
    };
    std::ostringstream values;
    values.precision(17);
    for (const Case &c : cases) values << "'" << std::hexfloat << c.value << "' ";
    const std::string py = run_python(R"PY(
import sys, math
def fmt(v):
    if 0.0001 <= v < 1e14:
        s = '%.14g' % v
    else:
        w = math.trunc(v)
        if w == 0: s = '%.14f' % v
        else: s = '%.*f' % (abs(14 - math.ceil(math.log10(abs(w) + 1))), v)
    if '.' in s: s = s.rstrip('0 \t').rstrip('.')
    return '0' if s == '-0' else s
for a in sys.argv[1:]:
    print(fmt(float.fromhex(a)))
)PY",
                                      values.str());
    std::istringstream lines(py);
    for (const Case &c : cases) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << c.value;
        if (c.stated) {
            EXPECT_EQ(expected, c.stated) << "Python's text for " << c.value;
        }
        sysfn::Call call;
        call.set_number(c.value);
        const std::u16string got(call.result());
        EXPECT_EQ(u8(got), expected) << c.value;
        EXPECT_EQ(u8(tb::modulekit::format_number(c.value)), expected) << c.value;
    }
    // Large values keep all their integer digits: 1e200 fits the 256-unit buffer, 1e300
    // does not and takes the allocated result.
    sysfn::Call big;
    big.set_number(1e200);
    EXPECT_EQ(big.result().size(), 200u); // the double nearest 1e200 is below it: 200 digits
    sysfn::Call bigger;
    bigger.set_number(1e300);
    EXPECT_EQ(bigger.result().size(), 301u);
    // Values that are not finite give the empty result.
    for (double v : {INFINITY, -INFINITY, NAN}) {
        sysfn::Call call;
        call.set_result(u"x");
        call.set_number(v);
        EXPECT_TRUE(call.result().empty()) << v;
    }
}

TEST_F(SystemPackage, TruncateZerosInPlace) {
    struct Case {
        const char16_t *in, *out;
    };
    const Case cases[] = {
        {u"123.4500", u"123.45"}, {u"1.000", u"1"},   {u"-0.000", u"0"},      {u"100", u"100"},
        {u"2.50  ", u"2.5"},      {u"10.0\t", u"10"}, {u"0.00001", u"0.00001"}, {u"", u""},
        {u"-0", u"0"},            {u"1e5", u"1e5"},
    };
    for (const Case &c : cases) {
        std::u16string text(c.in);
        EXPECT_EQ(FCITruncateZeros(text.data()), 0) << u8(c.in);
        EXPECT_EQ(u8(text.c_str()), u8(c.out)) << u8(c.in);
    }
    clear_errors();
    EXPECT_EQ(FCITruncateZeros(nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 13715), nullptr);
}

// ---- the pseudo-random generator of rand ----

TEST_F(SystemPackage, GeneratorStaysInRangeAndReseedsReproducibly) {
    sysfn::seed_random(12345);
    std::vector<int32_t> first;
    std::set<int32_t> distinct;
    for (int i = 0; i < 1000; ++i) {
        int32_t v = sysfn::next_random();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        first.push_back(v);
        distinct.insert(v);
    }
    EXPECT_GT(distinct.size(), 900u); // not stuck on a few values
    sysfn::seed_random(12345);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(sysfn::next_random(), first[static_cast<size_t>(i)]);
}

// ---- bulk registration of a table ----

int16_t test_evaluate(VQSObject, const TBWChar *, const TBWChar *, uint32_t, intptr_t, int16_t, VQSObject, VQSObject,
                      VQSObject *, VQSObject *, const VQSObject *, int32_t, VQSObject) {
    return 0;
}

TEST_F(SystemPackage, BulkRegistrationStopsAtTheFirstFailure) {
    Ref package(VQSObject_AllocateObjectW(u"com.vexo.xfdl.FunctionCall", 0x01010300u, -1, 0));
    ASSERT_NE(package.o, nullptr);
    ASSERT_EQ(FunctionCall_SetObjectProcW(package.o, reinterpret_cast<VQSProc>(&test_evaluate), 12521), 0);
    ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), package.o, u"com.vexo.xfdl.FunctionCall", 0x01010300u,
                                    0x01010300u, 0x01000300u, 0, nullptr, 0, nullptr),
              0);
    Ref manager(nullptr);
    ASSERT_EQ(FunctionCallManager_GetSingleton(&manager.o), 0);

    // A count of 0 is refused.
    const FunctionCallRecordW good[] = {
        {u"first", 1, 0x20, u"S", 0x01000300u, u"The first"},
        {u"second", 2, 0x20, u"X", 0x01000300u, u"A bad parameter letter"},
        {u"third", 3, 0x20, u"S", 0x01000300u, u"Never reached"},
    };
    clear_errors();
    EXPECT_EQ(FCMBulkRegisterFunctionCallsW(manager.o, package.o, u"bulktest", good, 0), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    EXPECT_EQ(FCMBulkRegisterFunctionCallsW(nullptr, package.o, u"bulktest", good, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);

    // The second record's bad parameter types stops the loop: the first stays registered.
    clear_errors();
    EXPECT_NE(FCMBulkRegisterFunctionCallsW(manager.o, package.o, u"bulktest", good, 3), 0);
    EXPECT_NE(find_error(thread_errors(), 13707), nullptr);
    TBWChar **names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(FCMGetFunctionCallListW(u"bulktest", &names, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(narrow(names[0]), "first");
    cp_freelistW(&names, count);
    clear_errors();
    // Package objects are not reference counted: the registry deletes this one as it lets it go.
    EXPECT_EQ(VQXDeregisterInterface(VQSGetGlobalVQXW(), package.o), 0);
    package.o = nullptr;
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
