// Objects of an earlier start in every object argument: each C function of the definitions
// (the object system's, the forms library's, the DOM's, the object model's, the security and
// web-service families'), given an object a program kept across ShutdownVQS as one of its
// object arguments after the first, in each position in turn, refuses it with message 107
// and a text that names the function and the argument, before anything reads it; so does
// every form of the flat legacy functions (idl/legacy) in each of its object arguments, the
// first included. The tables are written from the definitions and the legacy tables
// (gen_argument_tables.py), so a function that gains an object argument gains a row. The run is in a child process (a start and a stop touch the whole
// process); each row's name goes to the standard error before its call, so a crash names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "argument_calls.h"
#include "argument_headers.inc"
#include "legacy_argument_headers.inc"
#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
using namespace argtest;

namespace {

using tb::testing::in_child;

const Row kRows[] = {
#include "object_arguments.inc"
};

const Row kLegacyRows[] = {
#include "legacy_object_arguments.inc"
};

// The base object functions are written by hand outside the definitions: their second
// object argument is refused the same way.
void equals(const Given &g) {
    int32_t same = 0;
    VQSObject_Equals(g.live, g.given, &same);
}
void add_relationship(const Given &g) { VQSObject_AddRelationship(g.live, g.given, 0); }
void remove_relationship(const Given &g) { VQSObject_RemoveRelationship(g.live, g.given); }
const Row kObjectFunctions[] = {
    {"VQSObject", "VQSObject_Equals",
     "VQSObject_Equals: the other object (its second argument) ended with ShutdownVQS: it is an object of an "
     "earlier start of the system",
     1, false, &equals},
    {"VQSObject", "VQSObject_AddRelationship",
     "VQSObject_AddRelationship: the other object (its second argument) ended with ShutdownVQS: it is an object "
     "of an earlier start of the system",
     1, false, &add_relationship},
    {"VQSObject", "VQSObject_RemoveRelationship",
     "VQSObject_RemoveRelationship: the other object (its second argument) ended with ShutdownVQS: it is an "
     "object of an earlier start of the system",
     1, false, &remove_relationship},
};

// Starts the system and reads a small form: its root and its first page.
bool start_and_read(VQSObject &root, VQSObject &page) {
    if (VQSInitialize("tb_earlier_arguments", "6.5.0", "6.5") != 0) return false;
    root = read_form_node(sample_form());
    page = root ? ZFLGetChildren(root) : nullptr;
    return page != nullptr;
}

// Each row's call with the kept page in its place and the new form's root elsewhere: the
// rows whose record is not the refusal, one line each.
template <size_t N> std::string run(const Row (&rows)[N], VQSObject live, VQSObject kept) {
    std::string wrong;
    for (const Row &r : rows) {
        std::fprintf(stderr, "row %s %zu\n", r.function, r.at);
        Given g;
        g.at = r.at;
        g.list = r.list;
        g.live = live;
        g.given = kept;
        ZEClearError(0);
        r.call(g);
        const LastError e = last_error();
        if (e.message != TB_MSG_INVALID_PARAMETERS || e.text != r.text)
            wrong += std::string(r.function) + " argument " + std::to_string(r.at) + ": " + std::to_string(e.message) +
                     " \"" + e.text + "\", wanted \"" + r.text + "\"\n";
        // The record's location has its name in the English bundle (the stack reads "at
        // <location>(source:line ...)").
        else if (r.where && e.stack.find(std::string("at ") + r.where + "(") == std::string::npos)
            wrong += std::string(r.function) + " argument " + std::to_string(r.at) + ": not at " + r.where + ": " +
                     e.stack + "\n";
    }
    return wrong;
}

TEST(EarlierArguments, EveryObjectArgumentOfAnEarlierStartIsRefusedNamingTheFunctionAndTheArgument) {
    ASSERT_GT(sizeof kRows / sizeof kRows[0], 100u);
    const std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        VQSObject oldRoot = nullptr, oldPage = nullptr;
        if (!start_and_read(oldRoot, oldPage)) return std::string("first start failed\n");
        if (ShutdownVQS() != 0) return std::string("shutdown failed\n");
        VQSObject root = nullptr, page = nullptr;
        if (!start_and_read(root, page)) return std::string("second start failed\n");
        std::string wrong =
            run(kRows, root, oldPage) + run(kObjectFunctions, root, oldPage) + run(kLegacyRows, root, oldPage);
        // The new form still serves: nothing of it was changed by the refused calls.
        char *sid = nullptr;
        if (ZFLGetIdentifier(page, &sid) != 0 || !sid) wrong += "the new page lost its identifier\n";
        cp_freeA(sid);
        if (ZFLDestroy(root) != 0) wrong += "the new form did not end\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

} // namespace
