// Element slots 40 and 41 of XercesElement: writing an element as a canonical standalone
// document (a copy in a new document of its own, with the namespace declarations it
// inherits, handed to the canonicalizer), and validating an element against the schemas
// that the schema manager knows.
#define XDOM_SOURCE "xdom/nodes/xerces_element_forms_write"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "DOMError.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Element_impl.h"
#include "Node_impl.h"
#include "VQSUserData.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/xerces_node.h"
#include "parse/parse_classes.h"
#include "parse/parse_errors.h"
#include "parse/parse_support.h"
#include "parse/pool_input.h"
#include "parse/tamberly_builder.h"
#include "seams/seams.h"
#include "support/xml_text.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

enum : int32_t {
    kLocSchemaValidate = 6143,
    kLocWriteToPool = 6144,
};

constexpr const char16_t *kTypedValueClassName = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;
// Canonical XML 1.0 with comments.
constexpr const char16_t *kCanonicalWithComments = u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
constexpr const char16_t *kDefaultEncoding = u"ISO-8859-1";


// One reference, given back at the end of the scope.
struct Held {
    VQSObject o = nullptr;
    Held() = default;
    explicit Held(VQSObject object) : o(object) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { nodes::release(o); }
};

// The typed values handed to a document work, released together.
struct TypedValues {
    std::vector<VQSObject> values;
    ~TypedValues() {
        for (VQSObject v : values) nodes::release(v);
    }
    VQSObject add(int32_t location) {
        VQSObject v = VQSObject_AllocateObjectW(kTypedValueClassName, kTypedValueVersion, -1, 0);
        if (!v) {
            XDOM_CALL(location, -1);
            return nullptr;
        }
        values.push_back(v);
        return v;
    }
};

// The results of a document work, released together.
struct WorkResults {
    VQSObject *items = nullptr;
    int32_t count = 0;
    ~WorkResults() {
        if (items) VQSObject_ReleaseRefListW(items, count);
    }
};

// The XFDL 6.0 namespace of the transmit notifications.
const std::u16string &xfdl60() {
    static const std::u16string ns = [] {
        std::string s = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/6.0";
        return std::u16string(s.begin(), s.end());
    }();
    return ns;
}

// Raises a notification on the node through its own DispatchEventHelper. A node class
// without event helpers has no listener to tell: nothing is raised.
TBStatus notify(VQSObject node, const char16_t *type) {
    auto dispatch = nodes::own_slot<Node_DispatchEventHelper_SlotW>(node, Node_LEVEL, Node_Slot_DispatchEventHelper);
    if (!dispatch) return 0;
    int32_t ignored = 0;
    TBStatus st = dispatch(node, xfdl60().c_str(), type, 0, nodes::kFalse, &ignored);
    if (st != 0) XDOM_CALL(kLocWriteToPool, st);
    return st;
}

// Marks the transmit flags of the form for this write: the four typed values of the work
// "MarkTransmitFlags" between the notifications before and after it.
TBStatus mark_transmit_flags(VQSObject o, DOMElement *e, VQSObject transmitNode, uint32_t flags) {
    TypedValues values;
    VQSObject node = values.add(kLocWriteToPool), flagValue = values.add(kLocWriteToPool),
              none = values.add(kLocWriteToPool), version = values.add(kLocWriteToPool);
    if (!node || !flagValue || !none || !version) return -1;
    TBStatus st = VQUDSetInterface(node, transmitNode);
    if (st == 0) st = VQUDSetUnsignedLong(flagValue, flags);
    if (st == 0) st = VQUDSetStringW(none, nullptr);
    if (st == 0) st = VQUDSetUnsignedLong(version, static_cast<uint32_t>(Xerces_FindXFDLVersion(e)));
    if (st != 0) {
        XDOM_CALL(kLocWriteToPool, st);
        return st;
    }
    VQSObject eventNode = transmitNode ? transmitNode : o;
    st = notify(eventNode, u"mark-transmit-flags-before");
    if (st != 0) return st;
    Held document;
    st = nodes::wrap(e->getOwnerDocument(), &document.o, kLocWriteToPool);
    if (st != 0) return st;
    st = works::perform_object(document.o, u"MarkTransmitFlags", values.values.data(),
                               static_cast<int32_t>(values.values.size()), nullptr, nullptr, kLocWriteToPool);
    if (st != 0) return st;
    st = nodes::fire(e->getOwnerDocument(), kLocWriteToPool);
    if (st != 0) return st;
    return notify(eventNode, u"mark-transmit-flags-after");
}

// A namespace declaration to carry over: the URI and the declared name ("xmlns" for a
// default namespace).
struct Declaration {
    std::u16string uri, prefix;
};

bool gathered(const std::vector<Declaration> &all, const std::u16string &uri, const std::u16string *prefix) {
    for (const Declaration &d : all)
        if (d.uri == uri && (!prefix || d.prefix == *prefix)) return true;
    return false;
}

// The namespaces the copy must declare. Without a prefix list: those in scope at the
// element's parent. With one: the visible namespaces the document work
// "CalculateInheritedVisibleNamespaces" finds for the element, then the listed prefixes
// ("#default" for the default namespace; empty ones skipped).
TBStatus gather_namespaces(VQSObject o, DOMElement *e, VQSObject newDocument, const TBWChar *const *prefixes,
                           int32_t prefixCount, std::vector<Declaration> *out) {
    if (!prefixes) {
        return guarded(kLocWriteToPool, [&]() -> TBStatus {
            std::vector<std::u16string> names, uris;
            if (DOMNode *parent = e->getParentNode()) nodes::active_namespaces(parent, &names, &uris);
            for (size_t i = 0; i < names.size(); ++i) out->push_back({uris[i], names[i]});
            return 0;
        });
    }
    TypedValues args;
    VQSObject element = args.add(kLocWriteToPool);
    if (!element) return -1;
    TBStatus st = VQUDSetInterface(element, o);
    if (st != 0) {
        XDOM_CALL(kLocWriteToPool, st);
        return st;
    }
    WorkResults results;
    st = works::perform_object(newDocument, u"CalculateInheritedVisibleNamespaces", args.values.data(), 1,
                               &results.items, &results.count, kLocWriteToPool);
    if (st != 0) return st;
    std::vector<std::u16string> uris;
    for (int32_t i = 0; i < results.count; ++i) {
        // A value without a string: a prefix the element binds to nothing it declares (the
        // xml prefix, bound by XML itself), so nothing to declare.
        int32_t type = 0;
        st = results.items[i] ? VQUDGetType(results.items[i], &type) : -1;
        if (st == 0 && type == 0) continue;
        TBWChar *uri = nullptr;
        if (st == 0) st = VQUDGetStringW(results.items[i], &uri);
        if (st != 0) {
            XDOM_CALL(kLocWriteToPool, st);
            return st;
        }
        uris.push_back(text(uri));
        cp_freeW(uri);
    }
    return guarded(kLocWriteToPool, [&]() -> TBStatus {
        for (const std::u16string &uri : uris) {
            if (e->isDefaultNamespace(uri.c_str())) out->push_back({uri, u"xmlns"});
            else out->push_back({uri, text(e->lookupPrefix(uri.c_str()))});
        }
        for (int32_t i = 0; i < prefixCount; ++i) {
            const TBWChar *p = prefixes[i];
            if (!p || !*p) continue;
            if (std::u16string_view(p) == u"#default") {
                const XMLCh *uri = e->lookupNamespaceURI(nullptr);
                if (uri && !gathered(*out, uri, nullptr)) out->push_back({uri, u"xmlns"});
                continue;
            }
            const XMLCh *uri = e->lookupNamespaceURI(p);
            std::u16string prefix(p);
            if (uri && !gathered(*out, uri, &prefix)) out->push_back({uri, prefix});
        }
        return 0;
    });
}

// Declares the gathered namespaces on the copy's root, where the root does not declare
// the name itself (its own declaration stays: it is the one in force inside it), and
// where the declaration would not move the root out of its own namespace: a root of no
// namespace takes no default namespace from above (it stands where none is in force), a
// root in a namespace of its own not the binding of its prefix above. The writer declares
// the root's own, and xmlns="" for each element of no namespace under a default one.
void declare(DOMElement *root, const std::vector<Declaration> &all) {
    const XMLCh *rootPrefix = root->getPrefix();
    const std::u16string rootNs = text(root->getNamespaceURI());
    for (const Declaration &d : all) {
        if (d.prefix.empty()) continue;
        const std::u16string &local = d.prefix;
        const bool rootsOwn = local == u"xmlns" ? !rootPrefix : rootPrefix && local == rootPrefix;
        if (rootsOwn && d.uri != rootNs) continue;
        if (root->hasAttributeNS(XMLUni::fgXMLNSURIName, local.c_str())) continue;
        std::u16string name = local == u"xmlns" ? local : u"xmlns:" + local;
        mutate::set_attribute_ns(root, XMLUni::fgXMLNSURIName, name.c_str(), d.uri.c_str());
    }
}

// The copy of the element as the root of a new document with the source's encoding.
// The XFDL flags of every node of `from` (elements, their attributes, text, comments) set
// on the same node of `to`, an imported copy of it: importing copies no user data, and
// without its transmit marks the copy would be written whole.
void copy_marks(const DOMNode *from, DOMNode *to) {
    std::vector<std::pair<const DOMNode *, DOMNode *>> pending{{from, to}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        set_given_xfdl_flags(b, get_xfdl_flags(a));
        const DOMNamedNodeMap *fromAttributes = a->getAttributes();
        DOMNamedNodeMap *toAttributes = b->getAttributes();
        for (XMLSize_t i = 0; fromAttributes && toAttributes && i < fromAttributes->getLength(); ++i) {
            const DOMNode *attribute = fromAttributes->item(i);
            DOMNode *same = attribute->getLocalName()
                                ? toAttributes->getNamedItemNS(attribute->getNamespaceURI(), attribute->getLocalName())
                                : toAttributes->getNamedItem(attribute->getNodeName());
            if (same) set_given_xfdl_flags(same, get_xfdl_flags(attribute));
        }
        const DOMNode *x = a->getFirstChild();
        DOMNode *y = b->getFirstChild();
        for (; x && y; x = x->getNextSibling(), y = y->getNextSibling()) pending.emplace_back(x, y);
    }
}

TBStatus standalone_copy(DOMElement *e, DOMDocument **made, DOMElement **root) {
    *made = nullptr;
    *root = nullptr;
    return guarded(kLocWriteToPool, [&]() -> TBStatus {
        DOMDocument *source = e->getOwnerDocument();
        std::u16string qname = text(e->getLocalName() ? e->getLocalName() : e->getNodeName());
        if (e->getPrefix()) qname = text(e->getPrefix()) + u":" + qname;
        DOMDocument *d = source->getImplementation()->createDocument(e->getNamespaceURI(), qname.c_str(), nullptr);
        *made = d;
        const XMLCh *encoding = source->getInputEncoding();
        if (!encoding || !*encoding) encoding = kDefaultEncoding;
        auto *impl = static_cast<DOMDocumentImpl *>(d);
        impl->setXmlEncoding(encoding);
        impl->setInputEncoding(encoding);
        if (DOMNode *first = d->getFirstChild()) mutate::remove_child(d, first);
        give_links_their_user_data_below(e); // Xerces-C tells an import to user data only
        DOMNode *copy = d->importNode(e, true);
        copy_marks(e, copy);
        DOMNode *appended = nullptr;
        TBStatus st = VQS_XercesNode_AppendChildWithWS(d, copy, true, &appended);
        if (st != 0 || !appended) {
            XDOM_CALL(kLocWriteToPool, st);
            return -1;
        }
        *root = static_cast<DOMElement *>(appended);
        return 0;
    });
}

// A temporary data pool, closed at the end of the scope.
struct TemporaryPool {
    VQSObject pool = nullptr;
    ~TemporaryPool() {
        if (pool) DPClose(&pool);
    }
};

// The schema locations of a validation: the location for names without namespace (after
// a leading "null") and the namespace/location pairs that follow.
struct SchemaLocations {
    std::u16string noNamespace;
    std::u16string pairs;
    std::vector<std::u16string> locations; // every location named
    bool wellFormed = true;
};

std::vector<std::u16string> tokens(std::u16string_view s) {
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r')) ++i;
        size_t start = i;
        while (i < s.size() && !(s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r')) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

SchemaLocations split_locations(const TBWChar *given) {
    SchemaLocations r;
    std::u16string_view s = given ? std::u16string_view(given) : std::u16string_view();
    if (s.substr(0, 4) == u"null") {
        std::vector<std::u16string> t = tokens(s);
        if (t.size() < 2 || t[0] != u"null") {
            r.wellFormed = false;
            return r;
        }
        r.noNamespace = t[1];
        r.locations.push_back(t[1]);
        // The remaining pairs: the text after the location, leading blanks skipped.
        size_t at = s.find(t[1], 4) + t[1].size();
        std::u16string_view rest = s.substr(at);
        while (!rest.empty() && (rest.front() == u' ' || rest.front() == u'\t')) rest.remove_prefix(1);
        r.pairs = std::u16string(rest);
    } else {
        r.pairs = std::u16string(s);
    }
    std::vector<std::u16string> t = tokens(r.pairs);
    if (t.size() % 2 != 0) r.wellFormed = false;
    for (size_t i = 1; i < t.size(); i += 2) r.locations.push_back(t[i]);
    return r;
}

// Every location must name a schema that the schema manager knows: the parser reads
// nothing else, and a location it cannot read would validate against nothing.
TBStatus check_locations(const SchemaLocations &l, VQSObject context) {
    if (!l.wellFormed) {
        XDOM_INVALID(kLocSchemaValidate);
        return -1;
    }
    for (const std::u16string &location : l.locations) {
        TemporaryPool known;
        TBStatus st = schema_pool(location.c_str(), context, &known.pool, kLocSchemaValidate);
        if (st != 0) return st;
        if (!known.pool) {
            XDOM_ERROR_WIDE(TB_ERRKIND_NEW, 0, kLocSchemaValidate, TB_MSG_INVALID_PARAMETERS, location.c_str());
            return -1;
        }
    }
    return 0;
}

// The texts of the validity errors, one after another.
TBStatus error_texts(std::vector<std::unique_ptr<ErrorCopy>> &errors, std::u16string *out) {
    for (auto &copy : errors) {
        VQSObject error = nullptr;
        TBStatus st = Xerces_ConvertDOMErrorToTamberly(copy.release(), &error);
        if (st != 0 || !error) {
            XDOM_CALL(kLocSchemaValidate, st);
            return -1;
        }
        Held held(error);
        TBWChar *t = nullptr;
        st = DOMError_GetErrorTextW(error, &t);
        if (st != 0) {
            XDOM_CALL(kLocSchemaValidate, st);
            return st;
        }
        if (t) out->append(t);
        cp_freeW(t);
    }
    return 0;
}

} // namespace

namespace nodes {

int32_t write_to_pool(VQSObject o, VQSObject pool, VQSObject transmitNode, uint32_t flags,
                      const TBWChar *const *prefixes, int32_t prefixCount) {
    if (!o || !pool) {
        XDOM_INVALID(kLocWriteToPool);
        return -1;
    }
    auto *e = self<DOMElement>(o, kLocWriteToPool);
    if (!e) return -1;
    TBStatus st = mark_transmit_flags(o, e, transmitNode, flags);
    if (st != 0) return st;

    DOMDocument *made = nullptr;
    DOMElement *root = nullptr;
    st = standalone_copy(e, &made, &root);
    if (st != 0) {
        if (made) made->release();
        return st;
    }
    // From here the new document belongs to its wrapper.
    Held document;
    st = Xerces_ConvertToTamberly(made, &document.o);
    if (st != 0 || !document.o) {
        XDOM_CALL(kLocWriteToPool, st);
        if (!document.o) made->release();
        return -1;
    }
    std::vector<Declaration> declarations;
    st = gather_namespaces(o, e, document.o, prefixes, prefixCount, &declarations);
    if (st != 0) return st;
    st = guarded(kLocWriteToPool, [&]() -> TBStatus {
        declare(root, declarations);
        return 0;
    });
    if (st != 0) return st;
    Held rootWrapper;
    st = wrap(root, &rootWrapper.o, kLocWriteToPool);
    if (st != 0) return st;
    return write_canonical(kCanonicalWithComments, rootWrapper.o, pool, flags, kLocWriteToPool);
}

int32_t schema_validate(VQSObject o, int32_t reportMode, const TBWChar *schemaLocations, const TBWChar *reserved1,
                        const TBWChar *reserved2, TBWChar **out) {
    if (out) *out = nullptr;
    if (!o || !out) {
        XDOM_INVALID(kLocSchemaValidate);
        return -1;
    }
    // The two texts are reserved: anything but null is refused, naming the function and the
    // text, as the C function numbers its arguments.
    if (reserved1 || reserved2) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocSchemaValidate, TB_MSG_INVALID_PARAMETERS,
                   reserved1 ? "Element_SchemaValidate: the thirdText (its fourth argument) is not null: it is reserved"
                             : "Element_SchemaValidate: the fourthText (its fifth argument) is not null: it is reserved");
        return -1;
    }
    auto *e = self<DOMElement>(o, kLocSchemaValidate);
    if (!e) return -1;
    Held document;
    TBStatus st = wrap(e->getOwnerDocument(), &document.o, kLocSchemaValidate);
    if (st != 0) return st;
    SchemaLocations locations = split_locations(schemaLocations);
    st = check_locations(locations, document.o);
    if (st != 0) return st;

    // The element as a standalone document in a temporary pool, read back by a parser
    // that validates against the schemas named. Pool, parser, input and error objects
    // end with this scope on every path.
    TemporaryPool temporary;
    st = DPOpenTemporaryW(u"wb", &temporary.pool);
    if (st != 0 || !temporary.pool) {
        XDOM_CALL(kLocSchemaValidate, st);
        return -1;
    }
    auto writeTo = own_slot<Element_WriteToPool_SlotW>(o, Element_LEVEL, Element_Slot_WriteToPool);
    st = writeTo ? writeTo(o, temporary.pool, nullptr, 0, nullptr, 0) : -1;
    if (st == 0) st = DPChangeAccessModeW(temporary.pool, u"rb");
    if (st != 0) {
        XDOM_CALL(kLocSchemaValidate, st);
        return -1;
    }
    ParseOutcome outcome;
    st = guarded(kLocSchemaValidate, [&]() -> TBStatus {
        auto builder = std::make_unique<TamberlyDOMBuilder>();
        DOMConfiguration *config = builder->getDomConfig();
        config->setParameter(XMLUni::fgDOMValidate, true);
        config->setParameter(XMLUni::fgDOMValidateIfSchema, true);
        config->setParameter(XMLUni::fgXercesSchema, true);
        if (!locations.noNamespace.empty())
            config->setParameter(XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                                 static_cast<const void *>(locations.noNamespace.c_str()));
        if (!locations.pairs.empty())
            config->setParameter(XMLUni::fgXercesSchemaExternalSchemaLocation,
                                 static_cast<const void *>(locations.pairs.c_str()));
        auto input = make_pool_input(temporary.pool, false);
        outcome = run_parse(*builder, *input, document.o, kLocSchemaValidate);
        return 0;
    });
    // The errors name nodes of the parsed document: it goes after their texts are taken.
    struct Parsed {
        DOMDocument *document;
        ~Parsed() {
            if (document) document->release();
        }
    } parsed{outcome.document};
    if (st != 0 || outcome.status != 0) return -1;
    std::u16string messages;
    st = error_texts(outcome.errors, &messages);
    if (st != 0) return st;
    if (messages.empty()) return 0;
    if (reportMode == 0) {
        XDOM_ERROR_WIDE(TB_ERRKIND_CALL, 0, kLocSchemaValidate, TB_MSG_CALL_FAILED, messages.c_str());
        return -1;
    }
    return copy_string(messages.c_str(), out, kLocSchemaValidate) ? 0 : -1;
}

} // namespace nodes
} // namespace tb::xdom
