// The canonicalizer classes of XFDL forms in the started system: the object model
// manager's election over method URIs, each class's votes, and WriteDOM through the
// Canonicalizer interface.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Canonicalizer.h"
#include "Document.h"
#include "ObjectModelManager.h"
#include "VotingMember.h"
#include "system_dom.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

#define XFDL_C14N TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/"
#define W3C_C14N "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"

// The four classes, in the order of the vote columns below.
const std::array<const char16_t *, 4> kClasses = {
    u"com.Tamberly.parsers.xfdl44.XFDL44Canonicalizer",
    u"com.Tamberly.parsers.xfdl60.XFDL60Canonicalizer",
    u"com.Tamberly.parsers.xfdl61.XFDL61Canonicalizer",
    u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer",
};

// Which of the four classes an object is (its record under the class name), or -1.
int class_of(VQSObject object) {
    for (size_t i = 0; i < kClasses.size(); ++i) {
        void *data = nullptr;
        if (object && VQSObject_GetDataW(object, kClasses[i], &data) == 0 && data) return static_cast<int>(i);
    }
    return -1;
}

VQSObject manager() {
    VQSObject m = nullptr;
    ObjectModelManager_GetSingleton(&m);
    return m;
}

struct Election {
    const char16_t *uri;
    int elected; // index into kClasses; -1: none of the four
};

TEST(CanonicalizerElection, TheManagerElectsOneClassPerUri) {
    Ref m(manager());
    ASSERT_NE(m.o, nullptr);
    const Election cases[] = {
        {u"" XFDL_C14N "vnd.xfdl/6.2?write_comments=off", 3},
        {u"" XFDL_C14N "x-xfdl/6.5", 3},
        {u"" XFDL_C14N "vnd.xfdl/6.10", 3}, // not 6.1
        {u"" XFDL_C14N "vnd.xfdl/10.0", 3},
        {u"" W3C_C14N, 3},
        {u"" W3C_C14N "#WithComments", 3},
        {u"" XFDL_C14N "vnd.xfdl/6.1", 2},
        {u"" XFDL_C14N "x-xfdl/6.0", 1},
        {u"" XFDL_C14N "vnd.xfdl/5.1", 0},
        {u"" XFDL_C14N "x-xfdl/4.4?remove_cval=on", 0},
        // No version, other media types: none of the four.
        {u"" XFDL_C14N "vnd.xfdl", -1},
        {u"" XFDL_C14N "vnd.xfdl?encoding=UTF-8&", -1},
        {u"" XFDL_C14N "xml/6.2", -1},
        {u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/text/plain/6.2", -1},
        {u"http://www.w3.org/2001/10/xml-exc-c14n#", -1},
    };
    for (const Election &c : cases) {
        const std::u16string uri = c.uri;
        SCOPED_TRACE(std::string(uri.begin(), uri.end()));
        Ref elected;
        ASSERT_EQ(ObjectModelManager_LookupCanonicalizerW(m, c.uri, elected.out()), 0);
        EXPECT_EQ(class_of(elected), c.elected);
    }
    // A version text that is no version fails the election.
    clear_errors();
    Ref elected;
    EXPECT_NE(ObjectModelManager_LookupCanonicalizerW(m, u"" XFDL_C14N "vnd.xfdl/six", elected.out()), 0);
    EXPECT_EQ(elected.o, nullptr);
    EXPECT_NE(find_error(thread_errors(), 118), nullptr);
}

// The votes of each class: 96 or 0, status 0; an empty ballot abstains; letters fail.
TEST(CanonicalizerElection, EachClassVotes96ForItsVersions) {
    struct Votes {
        const char16_t *uri;
        std::array<int32_t, 4> votes;
        int16_t status;
    };
    const Votes cases[] = {
        {u"" XFDL_C14N "vnd.xfdl/6.2?encoding=UTF-8", {0, 0, 0, 96}, 0},
        {u"" XFDL_C14N "vnd.xfdl/5.1", {96, 0, 0, 0}, 0},
        {u"" XFDL_C14N "x-xfdl/4.4", {96, 0, 0, 0}, 0},
        {u"" XFDL_C14N "x-xfdl/6.5", {0, 0, 0, 96}, 0},
        {u"" XFDL_C14N "x-xfdl/6.0", {0, 96, 0, 0}, 0},
        {u"" XFDL_C14N "x-xfdl/6.1", {0, 0, 96, 0}, 0},
        {u"" W3C_C14N, {0, 0, 0, 96}, 0},
        {u"" W3C_C14N "#WithComments", {0, 0, 0, 96}, 0},
        {u"" XFDL_C14N "html/6.2", {0, 0, 0, 0}, 0},
        {u"" XFDL_C14N "vnd.xfdl/abc", {0, 0, 0, 0}, -1},
    };
    for (size_t k = 0; k < kClasses.size(); ++k) {
        Ref canonicalizer(VQSObject_AllocateObjectW(kClasses[k], 0x01000300u, -1, 0));
        ASSERT_NE(canonicalizer.o, nullptr);
        Ref member;
        ASSERT_EQ(Canonicalizer_GetVotingMember(canonicalizer, member.out()), 0);
        ASSERT_NE(member.o, nullptr);
        Ref electable;
        ASSERT_EQ(VMGetElectableObject(member, electable.out()), 0);
        EXPECT_EQ(electable.o, canonicalizer.o);
        for (const Votes &c : cases) {
            const std::u16string uri = c.uri;
            SCOPED_TRACE(std::string(uri.begin(), uri.end()));
            Ref ballot(typed_string(c.uri));
            VQSObject values[] = {ballot.o};
            int32_t vote = -7;
            EXPECT_EQ(VMCastVoteW(member, 1, u"Canonicalizer.vote", values, 1, &vote), c.status);
            EXPECT_EQ(vote, c.votes[k]);
        }
        int32_t vote = -7;
        EXPECT_EQ(VMCastVoteW(member, 1, u"Canonicalizer.vote", nullptr, 0, &vote), 0);
        EXPECT_EQ(vote, 0);
    }
}

std::string take_pool(VQSObject *pool, void *buffer) {
    const int32_t length = DPTell(*pool);
    DPClose(pool);
    std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : std::string();
    zt_free(buffer);
    return bytes;
}

constexpr char kOldForm[] = "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/5.0\" version=\"5.0.0\">"
                            "<page sid=\"P\"><field sid=\"F\"><value compute=\"a+b\">3</value></field></page></XFDL>";

class CanonicalizerWrite : public BuilderTest {};

// WriteDOM of the 4.4 class: the old layout into the pool, and the written content type.
TEST_F(CanonicalizerWrite, TheElectedClassWritesThroughTheInterface) {
    Result parsed;
    parse_with(builder, kOldForm, parsed);
    ASSERT_EQ(parsed.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    Ref m(manager());
    const char16_t *uri = u"" XFDL_C14N "vnd.xfdl/5.0?remove_cval=on";
    Ref canonicalizer;
    ASSERT_EQ(ObjectModelManager_LookupCanonicalizerW(m, uri, canonicalizer.out()), 0);
    ASSERT_EQ(class_of(canonicalizer), 0);
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    ASSERT_NE(pool, nullptr);
    TBWChar *written = nullptr;
    ASSERT_EQ(Canonicalizer_WriteDOMW(canonicalizer, root, pool, uri, u"application/x-xfdl", 0, &written), 0);
    EXPECT_EQ(take(written), "application/vnd.xfdl");
    EXPECT_EQ(take_pool(&pool, buffer),
              "<XFDL version=\"5.0.0\">\r\n\t<page sid=\"P\">\r\n\t\t<field sid=\"F\">\r\n\t\t\t<value "
              "content=\"compute\">\r\n\t\t\t\t<compute>\r\n\t\t\t\t\ta+b</compute>\r\n\t\t\t</value>\r\n\t\t</"
              "field>\r\n\t</page>\r\n</XFDL>");
}

// With "ufl_sign_filter" (or the caller's flag 0x20) the compute is the compute engine's
// print of it; the rest of the layout stays.
TEST_F(CanonicalizerWrite, TheSignFilterPrintsComputesThroughTheEngine) {
    Result parsed;
    parse_with(builder, kOldForm, parsed);
    ASSERT_EQ(parsed.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    Ref canonicalizer(VQSObject_AllocateObjectW(kClasses[0], 0x01000300u, -1, 0));
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        const char16_t *uri = i == 0 ? u"" XFDL_C14N "vnd.xfdl/5.0?ufl_sign_filter=on" : u"" XFDL_C14N "vnd.xfdl/5.0";
        ASSERT_EQ(Canonicalizer_WriteDOMW(canonicalizer, root, pool, uri, nullptr, i == 0 ? 0 : 0x20, nullptr), 0);
        outputs[i] = take_pool(&pool, buffer);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    const std::string &out = outputs[0];
    // The compute at depth 4: its text on its own line one deeper, the end tag after it.
    const std::string before = "<compute>\r\n\t\t\t\t\t", after = "\r\n\t\t\t\t</compute>";
    const size_t open = out.find(before), close = out.find(after);
    ASSERT_NE(open, std::string::npos) << out;
    ASSERT_NE(close, std::string::npos) << out;
    const std::string printed = out.substr(open + before.size(), close - open - before.size());
    std::string squeezed;
    for (char ch : printed)
        if (ch != ' ') squeezed += ch;
    EXPECT_EQ(squeezed, "a+b") << printed;
}

// A supplementary character: unit by unit (two three-byte sequences, or two references
// in ISO-8859-1) for a signature, whose bytes old signatures fix; one character in every
// other write, so that saved and submitted forms stay well-formed. Expected bytes from
// Python: '\U0001D11E'.encode('utf-8') and .encode('utf-16-be') split into its halves,
// each half encoded by itself with 'surrogatepass'.
TEST_F(CanonicalizerWrite, SupplementaryCharactersAreOneCharacterOutsideSignatures) {
    Result parsed;
    parse_with(builder, "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.5\"><v>\xF0\x9D\x84\x9E</v></XFDL>", parsed);
    ASSERT_EQ(parsed.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    Ref canonicalizer(VQSObject_AllocateObjectW(kClasses[3], 0x01000300u, -1, 0));
    struct Case {
        const char16_t *options;
        uint32_t flags;
        std::string value;
    };
    const Case cases[] = {
        {u"", 0x20, "\xED\xA0\xB4\xED\xB4\x9E"},
        {u"", 0, "\xF0\x9D\x84\x9E"},
        {u"", 0x4, "\xF0\x9D\x84\x9E"},
        {u"?encoding=ISO-8859-1", 0x20, "&#xD834;&#xDD1E;"},
        {u"?encoding=ISO-8859-1", 0, "&#x1D11E;"},
    };
    for (const Case &c : cases) {
        const std::u16string uri = std::u16string(u"" XFDL_C14N "vnd.xfdl/6.5") + c.options;
        SCOPED_TRACE(std::string(uri.begin(), uri.end()) + " flags " + std::to_string(c.flags));
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_EQ(Canonicalizer_WriteDOMW(canonicalizer, root, pool, uri.c_str(), nullptr, c.flags, nullptr), 0);
        EXPECT_EQ(take_pool(&pool, buffer),
                  "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.5\"><v>" + c.value + "</v></XFDL>");
    }
}

TEST_F(CanonicalizerWrite, MissingArgumentsAreRefused) {
    for (const char16_t *name : kClasses) {
        Ref canonicalizer(VQSObject_AllocateObjectW(name, 0x01000300u, -1, 0));
        clear_errors();
        EXPECT_EQ(Canonicalizer_WriteDOMW(canonicalizer, nullptr, nullptr, u"" W3C_C14N, nullptr, 0, nullptr), -1);
        EXPECT_NE(find_error(thread_errors(), 107), nullptr);
        EXPECT_EQ(Canonicalizer_GetVotingMember(canonicalizer, nullptr), -1);
    }
}

} // namespace
