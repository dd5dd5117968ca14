// What the installed headers say of a call holds when a program makes it: each case makes
// the call as the header describes it and reads the header's comment of the function,
// which must say what the call did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "NodeIterator.h"
#include "TreeWalker.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace nctest;

// The comment above the declaration of `function` in the generated header `header`, its
// lines joined by single blanks.
std::string comment_of(const std::string &header, const std::string &function) {
    // A header that can't be opened leaves the text empty, so the search below finds nothing and
    // the result is "", the same answer as for a function without a comment.
    std::ifstream in(std::string(TB_GEN_HEADERS "/") + header);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // The colon and blank after the name keep a longer name that begins the same way from
    // matching: a search for DPOpen does not stop at the comment of DPOpenFile.
    const size_t at = text.find("/* " + function + ": ");
    if (at == std::string::npos) return "";
    const size_t end = text.find("*/", at);
    std::string joined;
    for (char c : text.substr(at + 3, end - at - 3)) {
        // Asterisks and line ends turn into blanks and runs of blanks shrink to one, so a phrase
        // wrapped as "at its", newline, " * end" reads "at its end". An asterisk inside the prose
        // is lost too, so an expected phrase must not contain one.
        if (c == '*' || c == '\n') c = ' ';
        if (c == ' ' && (joined.empty() || joined.back() == ' ')) continue;
        joined += c;
    }
    return joined;
}

void expect_said(const std::string &header, const std::string &function, const std::vector<std::string> &words) {
    const std::string comment = comment_of(header, function);
    // A fatal assertion here ends only this helper; the test that called it goes on.
    ASSERT_FALSE(comment.empty()) << function << " has no comment in " << header;
    // Each phrase must stand in the joined comment unbroken and in the same case, so rewording a
    // header's comment means changing the phrases here with it.
    for (const std::string &w : words) EXPECT_NE(comment.find(w), std::string::npos) << w << " | " << comment;
}

// Owns one reference and gives it back once, so it must not be copied: both copies would release
// the same object. Declared in this namespace, it is the one found here ahead of the Ref of
// nctest. out() hands over the bare slot without releasing what it holds, so it is meant for an
// empty Ref.
struct Ref {
    VQSObject o = nullptr;
    ~Ref() { reset(); }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    VQSObject *out() { return &o; }
};

class DocumentedCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        form = ZFLReadForm(source_path("examples/forms/sample.xfdl").c_str(), 0);
        ASSERT_NE(form, nullptr);
        // Needed only to reach the document; it is released when SetUp returns, while the document
        // stays held for the test.
        Ref element;
        ASSERT_EQ(OMUtils_ConvertToNode(form, element.out()), 0);
        ASSERT_NE(element.o, nullptr);
        ASSERT_EQ(Node_GetOwnerDocument(element.o, document.out()), 0);
        ASSERT_NE(document.o, nullptr);
    }
    void TearDown() override {
        // Released by hand because the member's destructor runs only after TearDown, when the form
        // has already been destroyed.
        document.reset();
        // TearDown also runs after a fatal failure in SetUp, when there may be no form.
        if (form) ZFLDestroy(form);
    }
    // Every node below the document, by a walk of its children.
    size_t nodes_below_document() {
        // Each node is reached once, as its parent's first child or as the next sibling of the one
        // before it. The document itself is not counted, nor are attributes, which are no children
        // in the DOM.
        size_t count = 0;
        std::vector<VQSObject> pending;
        VQSObject child = nullptr;
        Node_GetFirstChild(document.o, &child);
        if (child) pending.push_back(child);
        while (!pending.empty()) {
            VQSObject node = pending.back();
            pending.pop_back();
            ++count;
            VQSObject next = nullptr, first = nullptr;
            Node_GetNextSibling(node, &next);
            Node_GetFirstChild(node, &first);
            if (next) pending.push_back(next);
            if (first) pending.push_back(first);
            // The stack owns a reference to each node on it; this one is given up only after both
            // neighbours have been fetched through it.
            VQSObject_ReleaseRef(node);
        }
        return count;
    }
    VQSObject form = nullptr;
    Ref document;
};

TEST_F(DocumentedCalls, WhatToShowAboveTheDomBitsSelectsFiltersThatAllApply) {
    Ref traversal;
    ASSERT_EQ(VQSObject_QueryInterface(document.o, "com.Tamberly.dom.traversal.DocumentTraversal", traversal.out()), 0);
    ASSERT_NE(traversal.o, nullptr);
    // Counts the nodes until a call fails or gives none, releasing each. The checks are EXPECT
    // because a fatal assertion cannot be used in a lambda that returns a value; the test of
    // walker.o then skips the loop when no walker was made.
    auto walked = [&](uint32_t whatToShow) {
        Ref walker;
        EXPECT_EQ(DocumentTraversal_CreateTreeWalker(traversal.o, document.o, whatToShow, nullptr, -1, walker.out()), 0);
        size_t n = 0;
        for (VQSObject node = nullptr; walker.o && TreeWalker_NextNode(walker.o, &node) == 0 && node; ++n)
            VQSObject_ReleaseRef(node);
        return n;
    };
    auto iterated = [&](uint32_t whatToShow) {
        Ref iterator;
        EXPECT_EQ(
            DocumentTraversal_CreateNodeIterator(traversal.o, document.o, whatToShow, nullptr, -1, iterator.out()), 0);
        size_t n = 0;
        for (VQSObject node = nullptr; iterator.o && NodeIterator_NextNode(iterator.o, &node) == 0 && node; ++n)
            VQSObject_ReleaseRef(node);
        return n;
    };
    const size_t all = nodes_below_document();
    ASSERT_GT(all, 100u);
    ZEClearError(0);
    // Read after the clear, so a later difference can come only from the calls under test.
    const int32_t seed = ZEGetErrorSeed();
    // The W3C SHOW_ALL selects every filter of the system too: no node, and no error.
    EXPECT_EQ(walked(0xFFFFFFFFu), 0u);
    EXPECT_EQ(iterated(0xFFFFFFFFu), 0u);
    EXPECT_EQ(ZEGetErrorSeed(), seed);
    // Bits 0 to 15: every DOM node kind (the iterator gives its root as well).
    EXPECT_EQ(walked(0xFFFFu), all);
    EXPECT_EQ(iterated(0xFFFFu), all + 1);
    // Bit 0 is the DOM's SHOW_ELEMENT: a mask that is really applied must leave out the text nodes
    // and so count fewer.
    EXPECT_LT(walked(0x1u), all);
    for (const char *function : {"DocumentTraversal_CreateNodeIterator", "DocumentTraversal_CreateTreeWalker"})
        expect_said("DocumentTraversal.h", function,
                    {"0xFFFF every DOM node kind", "each bit above 0xFFFF selects one of the system's XFDL filters",
                     "0xFFFFFFFF, the W3C SHOW_ALL, selects them all and shows no node, without an error"});
}

TEST_F(DocumentedCalls, AWorkOfNoNameDoesNothing) {
    ZEClearError(0);
    const int32_t seed = ZEGetErrorSeed();
    VQSObject stale = nullptr;
    VQSObject *results = &stale; // a value the call must clear
    // Starts at something other than 0, so that the 0 expected below has to be written by the
    // call.
    int32_t count = 7;
    EXPECT_EQ(Document_PerformWork(document.o, "NoSuchWork", nullptr, 0, &results, &count), 0);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ZEGetErrorSeed(), seed);
    expect_said("Document.h", "Document_PerformWork",
                {"A name of no work (names are compared exactly, case and all) does nothing and returns 0, with no "
                 "result and no error record"});
}

TEST_F(DocumentedCalls, AFilePoolIsAtItsEndOnlyAfterAReadPastIt) {
    // A writable array, since mkdtemp puts the name it chose in place of the X's.
    char dir[] = "/tmp/tb-documented-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/three.bin";
    {
        // The inner block closes the stream, which flushes the three bytes before the pool opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out << "abc";
    }
    VQSObject file = DPOpenFile(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DPSeek(file, 0, 2), 0);
    EXPECT_EQ(DPEof(file), 0) << "a seek to the end";
    ASSERT_EQ(DPSeek(file, 0, 0), 0);
    char bytes[3] = {};
    ASSERT_EQ(DPRead(bytes, 1, 3, file), 3);
    EXPECT_EQ(DPEof(file), 0) << "a read that stops at the end";
    // The three bytes are used up, so this asks for a fourth: the failed read, not the position,
    // is what changes the next answer from 0 to 16.
    EXPECT_EQ(DPGetc(file), -1);
    EXPECT_EQ(DPEof(file), 16) << "a read past the end";
    // Back to the same position 3 as before, yet the answer is 0 again: a seek clears the mark the
    // failed read left.
    ASSERT_EQ(DPSeek(file, 0, 2), 0);
    EXPECT_EQ(DPEof(file), 0) << "a seek after it";
    DPClose(&file);
    // The file goes first because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
    VQSObject memory = nullptr;
    EXPECT_EQ(DPOpenTemporary("w+b", &memory), -1) << "the mode's other spelling";
    EXPECT_EQ(memory, nullptr);
    ZEClearError(0);
    ASSERT_EQ(DPOpenTemporary("wb+", &memory), 0) << last_error().stack;
    ASSERT_EQ(DPWrite("abc", 1, 3, memory), 3);
    ASSERT_EQ(DPSeek(memory, 0, 0), 0);
    EXPECT_EQ(DPEof(memory), 0);
    // The same seek that left the file pool at 0 makes this pool answer -1, with no read tried.
    ASSERT_EQ(DPSeek(memory, 0, 2), 0);
    EXPECT_EQ(DPEof(memory), -1) << "another pool, after a seek to its end";
    DPClose(&memory);
    expect_said("DataPool.h", "DPEof",
                {"A file pool (DPOpenFile) answers 16 only once a read has tried to go past its end",
                 "after a seek to the end, or a read that stops exactly at it, it still answers 0",
                 "every other pool answers -1 whenever its position is at its end, after a seek too"});
    expect_said("DataPoolManager.h", "DPOpenTemporary", {"\"wb+\"", "another spelling, such as \"w+b\", is refused"});
}

TEST_F(DocumentedCalls, ALiteralComesBackPlainOrAsBase64) {
    VQSObject value = ZFLDereference(form, "PAGE1.NAME.value", 0, ZFL_REFERENCE_OPTION);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(ZFLSetLiteral(value, "Ada"), 0);
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZFLGetLiteralWithEncoding(value, 0, &bytes, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), count), "Ada");
    ASSERT_EQ(ZFLGetLiteralWithEncoding(value, 1, &bytes, &count), 0);
    // The bytes 41 64 61 (hex) are the bits 010000 010110 010001 100001, that is 16, 22, 17 and
    // 33, which base64 writes as Q, W, R and h.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), count), "QWRh");
    expect_said("formNodeP.h", "ZFLGetLiteralWithEncoding",
                {"encoding: how the bytes come back: 1 as base64 text; any other value (0) as the plain bytes",
                 "XFDL attribute \"encoding\""});
}

// A narrow caller that names no character set reads Latin-1, as the hand-written header
// says; one that names "UTF-8" reads the text whole.
TEST_F(DocumentedCalls, ANarrowLiteralWithoutACharacterSetIsLatin1) {
    VQSObject value = ZFLDereference(form, "PAGE1.NAME.value", 0, ZFL_REFERENCE_OPTION);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(ZFLSetLiteral(value, "Congé d’été"), 0);
    // The eleven characters come back as eleven bytes in Latin-1: é is the single byte E9, and the
    // curly apostrophe (U+2019), which that set lacks, becomes "?". In UTF-8 the same text takes
    // 16 bytes, two for each é and three for the apostrophe.
    for (const auto &[charSet, expected] : {std::pair<const char *, std::string>{nullptr, "Cong\xE9 d?\xE9t\xE9"},
                                            {"UTF-8", "Congé d’été"}}) {
        char *text = nullptr;
        ASSERT_EQ(ZFLGetLiteralByRefEx(form, nullptr, "PAGE1.NAME.value", 0, charSet, nullptr, &text), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), expected) << (charSet ? charSet : "no character set");
        cp_freeA(text);
    }
    // Searched as a whole file: comment_of looks only among the generated headers.
    std::ifstream in(source_path("include/tamberly/formnode_functions.h"));
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("(null: ISO-8859-1 for the narrow form"), std::string::npos);
}

TEST_F(DocumentedCalls, VerifyingAllSignaturesTakesReportAndLockAsBooleans) {
    int16_t summary = 5;
    ZEClearError(0);
    // Here 0 means yes and -1 means no, so C's usual 1 is refused. Each refused call has one bad
    // argument beside a valid 0, which ties the 107 to that argument.
    EXPECT_EQ(ZFLVerifyAllSignaturesAndLock(form, 1, 0, &summary), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr) << "report 1 refused";
    // Without this clear, the 107 of the first refusal could satisfy the search after the second.
    ZEClearError(0);
    EXPECT_EQ(ZFLVerifyAllSignaturesAndLock(form, 0, 2, &summary), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr) << "lock 2 refused";
    ZEClearError(0);
    EXPECT_EQ(ZFLVerifyAllSignaturesAndLock(form, -1, -1, &summary), 0);
    EXPECT_EQ(summary, 0) << "the sample has no signature";
    EXPECT_EQ(ZFLVerifyAllSignaturesAndLock(form, 0, 0, &summary), 0);
    expect_said("formNodeP.h", "ZFLVerifyAllSignaturesAndLock",
                {"first: 0 to report the problems verification finds as error records, -1 not to; any other value "
                 "is refused (107)",
                 "second: 0 to lock what each signature covers", "-1 to verify only; any other value is refused (107)"});
}

} // namespace

// The environment is registered before RUN_ALL_TESTS, which sets it up ahead of the first test and
// tears it down after the last; GoogleTest owns and deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
