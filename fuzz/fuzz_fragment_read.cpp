// Stored data fragments: the bytes of a stored file parsed by the DOM module's builder
// (no external entity or DTD opened, expansion bounded) and read by the store's reading
// rules; and package and fragment names turned into path components.
//
// Input: one byte whose low bit picks the part. Names: the rest is UTF-16 (two bytes a
// unit); a component, when one is made, is never empty, ".", "..", never begins with ".",
// holds no "/", "\", NUL or control character, and decodes back to the name. Documents:
// the rest is the file's bytes; the rules either fail, or give the first storage
// identifier and content elements of the fragment namespace among the root's children.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>

#include "core_report.h"
#include "fragments/store.h"
#include "fragments/stored_rules.h"
#include "fuzz_input.h"
#include "fuzz_system.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "module/lifetime.h"
#include "parse/tamberly_builder.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "startup/startup.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/vqs_object.h"
#include "util/globals.h"

namespace {

namespace frag = tb::bindmodel::fragments;
using xercesc::DOMNode;

using tb::fuzz::require;

// The parsed document as the reading rules walk it.
struct XercesTree {
    static bool element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }
    int32_t first_element(DOMNode *parent, DOMNode **child) {
        DOMNode *c = parent->getFirstChild();
        while (c && !element(c)) c = c->getNextSibling();
        *child = c;
        return 0;
    }
    int32_t next_element(DOMNode *node, DOMNode **next) {
        DOMNode *c = node->getNextSibling();
        while (c && !element(c)) c = c->getNextSibling();
        *next = c;
        return 0;
    }
    int32_t kind_of(DOMNode *node, int *kind) {
        *kind = 0;
        const XMLCh *ns = node->getNamespaceURI(), *local = node->getLocalName();
        if (!ns || !local || std::u16string_view(ns) != frag::kFragmentNamespace) return 0;
        if (std::u16string_view(local) == u"storageid") *kind = 1;
        else if (std::u16string_view(local) == u"content") *kind = 2;
        return 0;
    }
    void drop(DOMNode *) {}
};

void check_name(const std::string &bytes) {
    std::u16string name;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        name.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    std::string component;
    if (!frag::encode_component(name, &component)) {
        require(component.empty());
        return;
    }
    require(!component.empty() && component != "." && component != ".." && component[0] != '.');
    std::string decoded;
    for (size_t i = 0; i < component.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(component[i]);
        require(c >= 0x20 && c != 0x7F && c != '/' && c != '\\');
        if (c == '%') {
            require(i + 2 < component.size());
            decoded.push_back(static_cast<char>(std::stoi(component.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(static_cast<char>(c));
        }
    }
    require(tb::platform::utf8_to_utf16(decoded) == name);
}

void check_document(const std::string &bytes) {
    tb::xdom::TamberlyDOMBuilder builder;
    auto *source = new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(),
                                                  "fragment");
    xercesc::Wrapper4InputSource input(source); // adopts the source
    tb::xdom::ParseOutcome outcome = tb::xdom::run_parse(builder, input, nullptr, tb::xdom::kLocParsePool);
    if (outcome.status != 0) {
        require(outcome.document == nullptr);
        return;
    }
    require(outcome.document != nullptr);
    DOMNode *root = outcome.document->getDocumentElement();
    XercesTree tree;
    DOMNode *id = nullptr, *content = nullptr;
    if (root) {
        require(frag::pick_stored_parts(tree, root, &id, &content) == 0);
        // Each part found is a child of the root of its kind, and no earlier child is.
        for (DOMNode *part : {id, content}) {
            if (!part) continue;
            require(part->getParentNode() == root);
            int kind = 0;
            tree.kind_of(part, &kind);
            require(kind == (part == id ? 1 : 2));
            for (DOMNode *c = root->getFirstChild(); c != part; c = c->getNextSibling()) {
                int other = 0;
                if (XercesTree::element(c)) tree.kind_of(c, &other);
                require(other != kind);
            }
        }
        if (id) (void)id->getTextContent();
    }
    outcome.document->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = tb::fuzz::start_xml_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const bool names = (in.byte() & 1) != 0;
    const std::string bytes = in.rest();
    if (names) check_name(bytes);
    else check_document(bytes);
    ZEClearError(0);
    return 0;
}
