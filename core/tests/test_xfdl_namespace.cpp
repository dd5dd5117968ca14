// The XFDL namespaces on the system's base URI and the version numbers they name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "xfdlns/xfdl_namespace.h"

namespace {

using namespace tb::core;

struct Row {
    const char16_t *uri;
    int32_t version; // 0: no XFDL namespace
};

const Row kRows[] = {
    {u"http://www.tamberly.example/XFDL/6.5", 0x06050300},
    {u"http://www.tamberly.example/XFDL/4.4", 0x04040300},
    {u"http://www.tamberly.example/XFDL/0.0", 0x00000300},
    {u"http://www.tamberly.example/XFDL/6.5/", 0},
    {u"http://www.tamberly.example/XFDL/6.55", 0},
    {u"http://www.tamberly.example/XFDL/65", 0},
    {u"http://www.tamberly.example/XFDL/6,5", 0},
    {u"http://www.tamberly.example/XFDL/a.5", 0},
    {u"http://www.tamberly.example/xfdl/6.5", 0},
    {u"https://www.tamberly.example/XFDL/6.5", 0},
    {u"http://www.tamberly.example/XFDL/", 0},
    {u"http://www.w3.org/1999/xhtml", 0},
    {u"", 0},
    {nullptr, 0},
};

TEST(XfdlNamespace, TableOfUris) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.uri ? std::string(r.uri, r.uri + std::char_traits<char16_t>::length(r.uri)) : "null");
        EXPECT_EQ(XFDLUtils_GetVersionNumber(r.uri), r.version);
        EXPECT_EQ(XFDLUtils_IsXFDLNamespace(r.uri), r.version ? 0 : -1);
    }
}

TEST(XfdlNamespace, UriOfAVersionRoundTrips) {
    for (int32_t v : {0x06050300, 0x06020300, 0x04040300, 0x09090300}) {
        char16_t *uri = XFDLUtils_GetNamespaceURI(v);
        ASSERT_NE(uri, nullptr);
        EXPECT_EQ(XFDLUtils_GetVersionNumber(uri), v);
        std::free(uri);
    }
    EXPECT_EQ(XFDLUtils_GetNamespaceURI(0), nullptr);
    EXPECT_EQ(XFDLUtils_GetNamespaceURI(0x0A000300), nullptr);
    EXPECT_EQ(XFDLUtils_GetNamespaceURI(0x060A0300), nullptr);
}

} // namespace
