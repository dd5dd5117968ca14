// Reading instance data: bytes from outside parsed the way an instance reads a pool (the
// DOM module's builder: no external entity or DTD opened, expansion bounded), then put into
// a small form by the read's last step: replacing the instance's content, replacing one
// element in its place, or appended to an element; the step may be made to fail its
// insertion, which must put the old content back.
//
// Input: a selector byte (bits 0-1: content replaced, element replaced, appended, content
// replaced; bit 2: the insertion of the new content fails), then the pool's bytes. A read
// that fails leaves the instance exactly as it was; one that succeeds leaves the new
// element where it belongs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>

#include "core_report.h"
#include "fuzz_input.h"
#include "fuzz_system.h"
#include "instances/put_in_place.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "module/lifetime.h"
#include "parse/tamberly_builder.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/startup.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/vqs_object.h"
#include "util/globals.h"

namespace {

using xercesc::DOMNode;
namespace inst = tb::bindmodel::inst;

using tb::fuzz::require;

xercesc::DOMDocument *parse(const std::string &bytes) {
    tb::xdom::TamberlyDOMBuilder builder;
    auto *source =
        new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), "fuzz");
    xercesc::Wrapper4InputSource input(source); // adopts the source
    tb::xdom::ParseOutcome outcome = tb::xdom::run_parse(builder, input, nullptr, tb::xdom::kLocParsePool);
    require((outcome.status == 0) == (outcome.document != nullptr));
    return outcome.document;
}

// The tree of a Xerces-C document; insertions of the new content may be made to fail.
struct XercesOps {
    using Node = DOMNode *;
    bool failInsertion = false;
    int32_t children(Node parent, std::vector<Node> *out) {
        for (DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) out->push_back(c);
        return 0;
    }
    int32_t next_sibling(Node node, Node *out) {
        *out = node->getNextSibling();
        return 0;
    }
    int32_t remove(Node parent, Node child) {
        try {
            parent->removeChild(child);
            return 0;
        } catch (const xercesc::DOMException &) {
            return -1;
        }
    }
    int32_t insert(Node parent, Node child, Node before, bool layOut) {
        if (layOut && failInsertion) return -1;
        try {
            parent->insertBefore(child, before);
            return 0;
        } catch (const xercesc::DOMException &) {
            return -1;
        }
    }
};

// The subtree as text: kinds, names, values, attributes, in document order.
std::string shape(const DOMNode *node) {
    std::string out = std::to_string(node->getNodeType()) + ":";
    for (const XMLCh *p = node->getNodeName(); p && *p; ++p) out += std::to_string(*p) + ".";
    out += "=";
    for (const XMLCh *p = node->getNodeValue(); p && *p; ++p) out += std::to_string(*p) + ".";
    if (const xercesc::DOMNamedNodeMap *attributes = node->getAttributes())
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) out += "@" + shape(attributes->item(i));
    out += "(";
    for (const DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling()) out += shape(c);
    return out + ")";
}

DOMNode *first_element(DOMNode *node) {
    for (DOMNode *c = node ? node->getFirstChild() : nullptr; c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) return c;
    return nullptr;
}

size_t index_of(const DOMNode *node) {
    size_t i = 0;
    for (const DOMNode *c = node->getParentNode()->getFirstChild(); c != node; c = c->getNextSibling()) ++i;
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = tb::fuzz::start_xml_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const uint8_t selector = in.byte();
    const std::string bytes = in.rest();

    static const std::string form =
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\"><globalpage sid=\"global\"><global sid=\"global\">"
        "<bindmodel><instances><instance id=\"A\">\n  <data>\n    <a>1</a>\n    <b x=\"y\">2</b>\n  </data>\n"
        "</instance></instances></bindmodel></global></globalpage></XFDL>";
    xercesc::DOMDocument *document = parse(form);
    require(document != nullptr);
    DOMNode *instance = document->getDocumentElement();
    for (int depth = 0; depth < 5; ++depth) instance = first_element(instance);
    require(instance != nullptr);
    DOMNode *data_ = first_element(instance);
    DOMNode *a = first_element(data_);
    DOMNode *b = a->getNextSibling()->getNextSibling();
    const std::string before = shape(instance);

    const inst::Place places[] = {inst::Place::kReplaceContent, inst::Place::kReplaceElement, inst::Place::kAppend,
                                  inst::Place::kReplaceContent};
    const inst::Place place = places[selector & 3];
    DOMNode *parent = place == inst::Place::kReplaceElement ? data_ : place == inst::Place::kAppend ? b : instance;
    DOMNode *target = place == inst::Place::kReplaceElement ? a : nullptr;
    const size_t position = index_of(a);

    // A pool that does not parse changes nothing: the read ends before the form is touched.
    xercesc::DOMDocument *parsed = parse(bytes);
    if (!parsed) {
        require(shape(instance) == before);
        document->release();
        ZEClearError(0);
        return 0;
    }
    DOMNode *fresh = parsed->getDocumentElement();
    require(fresh != nullptr);
    DOMNode *imported = document->importNode(fresh, true);
    parsed->release();

    XercesOps ops;
    ops.failInsertion = (selector & 4) != 0;
    const int32_t st = inst::put_in_place(ops, place, parent, target, imported);
    if (st != 0) {
        require(ops.failInsertion);
        require(shape(instance) == before);
    } else {
        require(imported->getParentNode() == parent);
        switch (place) {
        case inst::Place::kReplaceContent:
            require(parent->getFirstChild() == imported && parent->getLastChild() == imported);
            break;
        case inst::Place::kReplaceElement:
            require(a->getParentNode() == nullptr && index_of(imported) == position);
            break;
        case inst::Place::kAppend:
            require(parent->getLastChild() == imported);
            break;
        }
    }
    // Nodes taken out stay owned by the document until it goes.
    document->release();
    ZEClearError(0);
    return 0;
}
