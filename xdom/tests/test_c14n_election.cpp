// Which canonicalizer class a method URI elects: one table of URIs.
#include <gtest/gtest.h>

#include <string>

#include "c14n/election.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using tb::xdom::c14n::Claim;
using tb::xdom::c14n::claim_of;

#define XFDL_C14N TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/"
#define W3C_C14N "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"

struct Case {
    const char16_t *uri;
    Claim claim;
};

TEST(Election, EachUriHasAtMostOneClaim) {
    const Case cases[] = {
        // The versions of each class, both media types, with and without options.
        {u"" XFDL_C14N "vnd.xfdl/6.2", Claim::k62},
        {u"" XFDL_C14N "vnd.xfdl/6.2?remove_cval=on&encoding=UTF-8", Claim::k62},
        {u"" XFDL_C14N "x-xfdl/6.5", Claim::k62},
        {u"" XFDL_C14N "x-xfdl/7.0", Claim::k62},
        {u"" XFDL_C14N "vnd.xfdl/6.1", Claim::k61},
        {u"" XFDL_C14N "x-xfdl/6.1?write_comments=off", Claim::k61},
        {u"" XFDL_C14N "vnd.xfdl/6.0", Claim::k60},
        {u"" XFDL_C14N "vnd.xfdl/5.1", Claim::k44},
        {u"" XFDL_C14N "x-xfdl/4.4", Claim::k44},
        {u"" XFDL_C14N "x-xfdl/0.0", Claim::k44},
        // The version is read to its end: "6.10" is above 6.1, "10.0" above 6.2, and
        // "6.01" is 6.1.
        {u"" XFDL_C14N "vnd.xfdl/6.10", Claim::k62},
        {u"" XFDL_C14N "vnd.xfdl/6.10?a=b", Claim::k62},
        {u"" XFDL_C14N "vnd.xfdl/10.0", Claim::k62},
        {u"" XFDL_C14N "vnd.xfdl/6.01", Claim::k61},
        {u"" XFDL_C14N "vnd.xfdl/6.0/extra", Claim::k60},
        {u"" XFDL_C14N "vnd.xfdl/5.9&x", Claim::k44},
        {u"" XFDL_C14N "vnd.xfdl/99999999999999999999.0", Claim::k62},
        // Any one separator character.
        {u"" XFDL_C14N "vnd.xfdl-6.1", Claim::k61},
        // No version: the URI ends at the media type or just after the separator, or
        // the options follow the media type (the writer's URI without a version).
        {u"" XFDL_C14N "vnd.xfdl", Claim::kNone},
        {u"" XFDL_C14N "vnd.xfdl/", Claim::kNone},
        {u"" XFDL_C14N "vnd.xfdl/?a=b", Claim::kNone},
        {u"" XFDL_C14N "vnd.xfdl?write_xml_version=on", Claim::kNone},
        // Version texts that are no version fail the vote.
        {u"" XFDL_C14N "vnd.xfdl/abc", Claim::kNotAVersion},
        {u"" XFDL_C14N "vnd.xfdl/6", Claim::kNotAVersion},
        {u"" XFDL_C14N "vnd.xfdl/6.", Claim::kNotAVersion},
        {u"" XFDL_C14N "vnd.xfdl/.1", Claim::kNotAVersion},
        {u"" XFDL_C14N "vnd.xfdl/6.2.1", Claim::kNotAVersion},
        {u"" XFDL_C14N "vnd.xfdl/6.2b", Claim::kNotAVersion},
        // The W3C identifiers, with anything after them.
        {u"" W3C_C14N, Claim::k62},
        {u"" W3C_C14N "#WithComments", Claim::k62},
        {u"" W3C_C14N "?encoding=ISO-8859-1", Claim::k62},
        // Other media types, other canonicalizers, other texts.
        {u"" XFDL_C14N "xml/6.2", Claim::kNone},
        {u"" XFDL_C14N "x-www-form-urlencoded/6.2", Claim::kNone},
        {u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/text/plain/6.2", Claim::kNone},
        {u"http://www.w3.org/2001/10/xml-exc-c14n#", Claim::kNone},
        {u"http://www.w3.org/TR/2001/REC-xml-c14n", Claim::kNone},
        {u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/x-xfd", Claim::kNone},
        {u"", Claim::kNone},
    };
    for (const Case &c : cases) {
        const std::u16string uri = c.uri;
        EXPECT_EQ(static_cast<int>(claim_of(uri)), static_cast<int>(c.claim)) << std::string(uri.begin(), uri.end());
    }
}

// A URI cut anywhere inside the prefix or the version is never read past its end.
TEST(Election, CutUrisAreReadWithinTheirEnd) {
    const std::u16string full = u"" XFDL_C14N "vnd.xfdl/6.2";
    for (size_t n = 0; n <= full.size(); ++n) {
        const std::u16string cut = full.substr(0, n);
        const Claim claim = claim_of(std::u16string_view(cut.data(), cut.size()));
        if (n <= full.size() - 3) {
            EXPECT_EQ(static_cast<int>(claim), static_cast<int>(Claim::kNone)) << n;
        }
    }
    EXPECT_EQ(static_cast<int>(claim_of(full)), static_cast<int>(Claim::k62));
}

} // namespace
