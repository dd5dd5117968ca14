// Shared pieces of the DOM module's tests: parsing a text into a Xerces-C document, a
// started object system with stand-in node classes that carry the bridge's node record,
// and a recorder of the module's error records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "bridge/bridge.h"
#include "module/lifetime.h"
#include "module/registration.h"
#include "service_fixture.h"
#include "support/report.h"

namespace xdomtest {

namespace x = xercesc;

// Xerces-C for the whole test program.
struct XercesRunning {
    XercesRunning() { tb::xdom::xerces_start(0); }
};
inline void need_xerces() { static XercesRunning running; }

// A parsed document that the test owns (namespaces on).
inline x::DOMDocument *parse(const std::string &text) {
    need_xerces();
    x::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    x::MemBufInputSource src(reinterpret_cast<const XMLByte *>(text.data()), text.size(), "test");
    parser.parse(src);
    return parser.adoptDocument();
}
inline x::DOMDocument *new_document() {
    need_xerces();
    static const XMLCh ls[] = u"LS";
    return x::DOMImplementationRegistry::getDOMImplementation(ls)->createDocument();
}
struct DocumentDeleter {
    void operator()(x::DOMDocument *d) const {
        if (d) d->release();
    }
};
using DocumentPtr = std::unique_ptr<x::DOMDocument, DocumentDeleter>;

// Every record the module registered since the recorder started.
struct Recorded {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::vector<Recorded> g_recorded;
inline void record(const tb::xdom::ReportRecord &r) {
    g_recorded.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}
struct Recorder {
    Recorder() {
        g_recorded.clear();
        tb::xdom::set_report_observer(&record);
    }
    ~Recorder() { tb::xdom::set_report_observer(nullptr); }
    static bool has(int32_t location, int32_t message) {
        for (const auto &r : g_recorded)
            if (r.location == location && r.message == message) return true;
        return false;
    }
};

// The object system running, with a stand-in class for every node kind whose objects
// carry the bridge's node record (the real node classes register theirs the same way).
class WrapperTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
        tb::xdom::forget_tokens_for_tests();
        using tb::xdom::Token;
        for (Token t : {Token::Document, Token::Element, Token::Node, Token::Attr, Token::Text, Token::CDATASection,
                        Token::EntityReference, Token::Entity, Token::ProcessingInstruction, Token::Comment,
                        Token::DocumentType, Token::DocumentFragment, Token::Notation}) {
            tb::xdom::ClassDefinition def{};
            def.name = tb::xdom::token_class_name(t);
            def.interfaceName = u"com.vexo.VQSObject";
            def.interfaceVersion = VQS_ROOT_VERSION;
            def.flags = tb::xdom::kClassFlags;
            def.location = 1;
            def.levelCount = 1;
            def.onCreation = &tb::xdom::node_record_on_creation;
            def.onDestruction = &tb::xdom::node_record_on_destruction;
            tb::xdom::ClassGuard guard;
            ASSERT_EQ(tb::xdom::register_class(def, guard), 0);
        }
    }
    void TearDown() override {
        tb::xdom::forget_tokens_for_tests();
        ServiceTest::TearDown();
    }
    static int32_t refs(VQSObject o) {
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    }
    static tb::xdom::NodeRecord *rec(VQSObject o) { return tb::xdom::node_record(o, 0); }
};

} // namespace xdomtest
