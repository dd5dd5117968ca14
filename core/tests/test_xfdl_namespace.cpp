// The XFDL namespaces on the system's base URI and the version numbers they name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tamberly/xfdl_namespace.h"
#include "xfdlnamespace/xfdl_namespace.h"

namespace {

using namespace tb::core;

const std::u16string kBase = u"" TB_NAMESPACE_BASE_URI;

std::string narrow(const char16_t *s) {
    return s ? std::string(s, s + std::char_traits<char16_t>::length(s)) : "<null>";
}

// Each namespace with every version number it stands for, newest first; the first is the
// number the namespace names.
struct Namespace {
    const char16_t *version;
    std::vector<uint32_t> numbers;
};
const Namespace kKnown[] = {
    {u"6.5", {0x06050300}}, {u"6.4", {0x06040300}}, {u"6.2", {0x06020300}}, {u"6.1", {0x06010300}},
    {u"6.0", {0x06000300}}, {u"5.2", {0x05020300}}, {u"5.1", {0x05010300}}, {u"5.0", {0x05000300}},
    {u"4.6", {0x04060300}}, {u"4.5", {0x04050300}},
    {u"4.4", {0x04043300, 0x04042300, 0x04041300, 0x04040300}},
    {u"4.3", {0x04030300}}, {u"4.2", {0x04020300}}, {u"4.1", {0x04010300}},
    {u"4.0", {0x04004300, 0x04003300, 0x04002300, 0x04001300, 0x04000300}},
    {u"3.3", {0x03030300}}, {u"3.2", {0x03020300}}, {u"3.0", {0x03000300}}, {u"2.4", {0x02040300}},
    {u"2.3", {0x02030300}}, {u"2.2", {0x02020300}}, {u"2.1", {0x02010300}}, {u"2.0", {0x02000300}},
    {u"1.3", {0x01030300}}, {u"1.2", {0x01020300}}, {u"1.0", {0x01000300}},
};

TEST(XfdlNamespace, EveryKnownNumberMapsToItsNamespaceAndBack) {
    size_t rows = 0;
    for (const Namespace &n : kKnown) {
        const std::u16string uri = kBase + u"/XFDL/" + n.version;
        SCOPED_TRACE(narrow(uri.c_str()));
        EXPECT_EQ(XFDLUtils_GetVersionNumber(uri.c_str()), static_cast<int32_t>(n.numbers.front()));
        EXPECT_EQ(XFDLUtils_IsXFDLNamespace(uri.c_str()), 0);
        for (uint32_t number : n.numbers) {
            ++rows;
            char16_t *back = XFDLUtils_GetNamespaceURI(static_cast<int32_t>(number));
            EXPECT_EQ(narrow(back), narrow(uri.c_str())) << std::hex << number;
            std::free(back);
        }
    }
    EXPECT_EQ(rows, 33u);
}

TEST(XfdlNamespace, NumbersOutsideTheTableHaveNoNamespace) {
    for (uint32_t number : {0x04070300u, 0x06030300u, 0x04044300u, 0x04005300u, 0x06050301u, 0x06050000u,
                            0x09090300u, 0x00000300u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(XFDLUtils_GetNamespaceURI(static_cast<int32_t>(number)), nullptr);
    }
}

// The namespace test looks at the form of the URI only; the version lookup at the table.
TEST(XfdlNamespace, FormOfTheUriAgainstTheTable) {
    struct Case {
        std::u16string uri;
        int32_t isXfdl; // 0 yes, -1 no
        int32_t version;
    };
    const std::u16string x = kBase + u"/XFDL/";
    const Case cases[] = {
        {x + u"9.9", 0, 0},        // an XFDL namespace of a version the table lacks
        {x + u"0.0", 0, 0},
        {x + u"6.3", 0, 0},
        {x + u"6.5", 0, 0x06050300},
        {x + u"6.5/", -1, 0},      // anything after the version text
        {x + u"6.55", -1, 0},
        {x + u"6.5 ", -1, 0},
        {x + u"10.0", -1, 0},      // two digits before the point
        {x + u"65", -1, 0},
        {x + u"6,5", -1, 0},
        {x + u"a.5", -1, 0},
        {x + u"6.a", -1, 0},
        {x + u"\uff16.5", -1, 0},  // a digit of another script
        {x, -1, 0},
        {kBase + u"/xfdl/6.5", -1, 0}, // case matters
        {kBase + u"/XFDL/Custom", -1, 0},
        {u"https" + kBase.substr(4) + u"/XFDL/6.5", -1, 0},
        {kBase.substr(0, kBase.size() - 1) + u"/XFDL/6.5", -1, 0},
        {u"urn:x/XFDL/6.5", -1, 0},
        {u"", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.uri.c_str()));
        EXPECT_EQ(XFDLUtils_IsXFDLNamespace(c.uri.c_str()), c.isXfdl);
        EXPECT_EQ(XFDLUtils_GetVersionNumber(c.uri.c_str()), c.version);
    }
    EXPECT_EQ(XFDLUtils_IsXFDLNamespace(nullptr), -1);
    EXPECT_EQ(XFDLUtils_GetVersionNumber(nullptr), 0);
}

TEST(XfdlNamespace, CustomAndDesignerNamespacesAreNoXfdlVersions) {
    for (const char *ns : {TB_XFDL_CUSTOM_NAMESPACE, TB_DESIGNER_NAMESPACE}) {
        std::u16string uri(ns, ns + std::char_traits<char>::length(ns));
        EXPECT_EQ(XFDLUtils_IsXFDLNamespace(uri.c_str()), -1) << ns;
        EXPECT_EQ(XFDLUtils_GetVersionNumber(uri.c_str()), 0) << ns;
    }
    EXPECT_EQ(std::string(TB_XFDL_CUSTOM_NAMESPACE), std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/Custom");
    EXPECT_EQ(std::string(TB_DESIGNER_NAMESPACE), std::string(TB_NAMESPACE_BASE_URI) + "/Designer/6.1");
}

} // namespace
