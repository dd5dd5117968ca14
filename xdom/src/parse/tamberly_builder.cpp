// The Xerces-C side of the DOM builder: parse settings, top-level white space, error
// domains, entity resolution and one guarded parse.
#define XDOM_SOURCE "xdom/parse/tamberly_builder"

#include "parse/tamberly_builder.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4DOMLSInput.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <new>

#include "bridge/bridge.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "parse/parse_support.h"
#include "parse/pool_input.h"

namespace tb::xdom {

using namespace xercesc;

namespace {

// The bytes of every entity the parser may not read.
const XMLByte kNoBytes[1] = {0};

// The source points at the static kNoBytes and does not own it, so deleting the source frees
// nothing but itself. The system id is still passed on, so the empty entity keeps its name. The
// caller owns the result.
InputSource *empty_input(const XMLCh *systemId) {
    return new MemBufInputSource(kNoBytes, 0, systemId ? systemId : u"");
}

// The caller's input with its bytes counted by the active meter.
class MeteredInput final : public Wrapper4DOMLSInput {
  public:
    // The false keeps the wrapper from adopting the caller's input, which must therefore outlive
    // this object. The const_cast is there only because the Xerces-C wrapper takes a non-const
    // pointer.
    MeteredInput(const DOMLSInput &input, DOMLSResourceResolver *resolver)
        : Wrapper4DOMLSInput(const_cast<DOMLSInput *>(&input), resolver, false) {}
    // Opens the stream as the base class does and hands it back inside a metering stream. The
    // caller owns what is returned.
    BinInputStream *makeStream() const override {
        BinInputStream *inner = Wrapper4DOMLSInput::makeStream();
        // An input that cannot be opened stays a null stream, so Xerces-C sees the same failure as
        // it would without the meter.
        if (!inner) return nullptr;
        // An encoding the input names itself (a pool's, such as UTF-16LE) that is not
        // ASCII-based leaves the bytes uncounted.
        const XMLCh *encoding = getEncoding();
        // Prefixes are compared without regard to case: "ISO-8859-1" counts as ASCII-based,
        // "UTF-16LE" does not. An input that names no encoding is taken as ASCII-based here.
        const bool asciiBased = !encoding || !*encoding || XMLString::startsWithI(encoding, u"utf-8") ||
                                XMLString::startsWithI(encoding, u"us-ascii") ||
                                XMLString::startsWithI(encoding, u"iso-8859-");
        // Until the metering stream exists, nothing else owns the inner one, so a throwing
        // constructor or allocation has to free it here.
        try {
            return new MeteredBinInputStream(inner, asciiBased);
        } catch (...) {
            delete inner;
            throw;
        }
    }
};

// Counts UTF-16 code units, not characters or bytes. Null gives 0, which the callbacks rely on for
// optional text such as the data of a processing instruction or an attribute definition without a
// default.
uint64_t length_of(const XMLCh *text) { return text ? XMLString::stringLen(text) : 0; }

} // namespace

// Without a context the resolver works just the same and passes null to the schema manager.
TamberlyDOMEntityResolver::TamberlyDOMEntityResolver(VQSObject context) : context_(context) {
    if (!context_) return;
    TBStatus st = VQSObject_AddRef(context_);
    if (st != 0) {
        XDOM_ERROR(TB_ERRKIND_CALL, st, kLocResolver, TB_MSG_CALL_FAILED, nullptr);
        // Cleared so that the destructor does not release a reference that was never taken. The
        // resolver stays usable, now without a context.
        context_ = nullptr;
    }
}

TamberlyDOMEntityResolver::~TamberlyDOMEntityResolver() {
    if (context_) VQSObject_ReleaseRef(context_);
}

// Asks the schema manager first, if that service is installed and there is a system id, then falls
// back on the answer for unknown locations. A failed lookup is recorded but does not stop the
// parse by itself.
InputSource *TamberlyDOMEntityResolver::resolve(const XMLCh *, const XMLCh *systemId, bool schema) const {
    try {
        const ParseServices &svc = parse_services();
        if (svc.schema_pool && systemId) {
            VQSObject pool = nullptr;
            // Three results are possible: a status other than 0 is recorded, a pool becomes the
            // source, and status 0 with a null pool means the location is unknown. The first and
            // last go on to the fallback below.
            int32_t st = svc.schema_pool(systemId, context_, &pool);
            if (st != 0) {
                XDOM_ERROR(TB_ERRKIND_CALL, st, kLocResolver, TB_MSG_CALL_FAILED, nullptr);
            } else if (pool) {
                // The source closes the schema's pool when Xerces-C is done with it.
                auto *source = new PoolInputSource(pool, systemId);
                // Set before the validity test, so that deleting an unusable source just below
                // closes the pool too.
                source->setCloseOnDelete(true);
                if (source->valid()) return source;
                delete source;
            }
        }
        // Also reached when the lookup failed or its pool gave no valid source, so such a location
        // is treated exactly like an unknown one.
        return schema ? nullptr : empty_input(systemId);
    } catch (...) {
        // Every exception is recorded as lack of memory and turned into null, so none passes
        // through the Xerces-C code that asked.
        XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, kLocResolver, TB_MSG_OUT_OF_MEMORY, nullptr);
        return nullptr;
    }
}

DOMLSInput *TamberlyDOMEntityResolver::resolveResource(const XMLCh *, const XMLCh *, const XMLCh *publicId,
                                                       const XMLCh *systemId, const XMLCh *) {
    // The schema flag is left at false on this path, so an unknown location gives an empty input
    // here even if it names a schema.
    InputSource *source = resolve(publicId, systemId);
    if (!source) return nullptr;
    try {
        // The true makes the wrapper adopt the source, so releasing the wrapper frees both. If the
        // wrapper cannot be made, the source is still ours and is deleted below.
        return new Wrapper4InputSource(source, true);
    } catch (...) {
        delete source;
        return nullptr;
    }
}

// The settings are applied in the body because they hand out the addresses of security_ and
// emptyResolver_, which are constructed only after the base class. The limit goes into security_
// before the parser is given it.
TamberlyDOMBuilder::TamberlyDOMBuilder(MemoryManager *manager) : DOMLSParserImpl(nullptr, manager, nullptr) {
    security_.setEntityExpansionLimit(kEntityExpansionLimit);
    apply_parse_settings();
}

TamberlyDOMBuilder::~TamberlyDOMBuilder() = default;

void TamberlyDOMBuilder::apply_parse_settings() {
    DOMConfiguration *config = getDomConfig();
    config->setParameter(XMLUni::fgDOMNamespaces, true);
    config->setParameter(XMLUni::fgDOMEntities, false);
    // The document belongs to the caller, not to the parser.
    config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
    // Untrusted input: nothing is fetched by the parser itself, and expansion is bounded.
    config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(XMLUni::fgXercesSecurityManager, static_cast<const void *>(&security_));
    // Reads resolver_, so it must run after begin_parse for a parse's own resolver to be
    // installed. During construction resolver_ is still null and emptyResolver_ is chosen.
    const DOMLSResourceResolver *resolver = resolver_ ? resolver_ : &emptyResolver_;
    config->setParameter(XMLUni::fgDOMResourceResolver, static_cast<const void *>(resolver));
}

// Only sets the builder's own state. The configuration still holds the previous resolver until
// apply_parse_settings runs, so run_parse calls that afterwards.
void TamberlyDOMBuilder::begin_parse(const TamberlyDOMEntityResolver *resolver) {
    whiteSpace_.clear();
    topLevelCount_ = 0;
    atTopLevel_ = true;
    whiteSpaceLost_ = false;
    controlledNames_ = false;
    domain_ = nullptr;
    resolver_ = resolver;
    meter_.reset();
}

// The resolver and handler belong to run_parse and die when it returns, so the configuration must
// not keep pointers to them. The meter and the flags are left alone, which lets them be read until
// the next begin_parse.
void TamberlyDOMBuilder::end_parse() {
    resolver_ = nullptr;
    getDomConfig()->setParameter(XMLUni::fgDOMResourceResolver, static_cast<const void *>(&emptyResolver_));
    domain_ = nullptr;
    getDomConfig()->setParameter(XMLUni::fgDOMErrorHandler, static_cast<const void *>(nullptr));
}

void TamberlyDOMBuilder::error(const unsigned int code, const XMLCh *const msgDomain,
                               const XMLErrorReporter::ErrTypes errType, const XMLCh *const errorText,
                               const XMLCh *const systemId, const XMLCh *const publicId, const XMLFileLoc lineNum,
                               const XMLFileLoc colNum) {
    // The load-and-save error drops the domain; the handler reads it from here.
    struct Restore {
        // The first initializer binds this reference to domain_, the second copies its present
        // value. The destructor puts that value back even if the base call throws, and an error
        // reported within another gets the outer domain back rather than null.
        const XMLCh *&slot;
        const XMLCh *saved;
        ~Restore() { slot = saved; }
    } restore{domain_, domain_};
    domain_ = msgDomain;
    DOMLSParserImpl::error(code, msgDomain, errType, errorText, systemId, publicId, lineNum, colNum);
}

InputSource *TamberlyDOMBuilder::resolveEntity(XMLResourceIdentifier *id) {
    // A missing identifier has no system id and an unknown type, so it is answered like any other
    // entity that is not a schema.
    const XMLCh *systemId = id ? id->getSystemId() : nullptr;
    const XMLCh *publicId = id ? id->getPublicId() : nullptr;
    // Schema locations the schema manager does not know are skipped, not read as empty
    // documents: an empty document would be a fatal error of the whole validation.
    const auto type = id ? id->getResourceIdentifierType() : XMLResourceIdentifier::UnKnown;
    const bool schema = type == XMLResourceIdentifier::SchemaGrammar || type == XMLResourceIdentifier::SchemaImport ||
                        type == XMLResourceIdentifier::SchemaInclude || type == XMLResourceIdentifier::SchemaRedefine;
    // Outside a parse, or with no resolver given, the same rule is applied here: null for a
    // schema, no bytes for the rest.
    if (resolver_) return resolver_->resolve(publicId, systemId, schema);
    if (schema) return nullptr;
    try {
        return empty_input(systemId);
    } catch (...) {
        return nullptr;
    }
}

void TamberlyDOMBuilder::docComment(const XMLCh *const comment) {
    meter_.add_text(length_of(comment));
    // The count is the position recorded for white space that follows. In "<!--a-->", newline,
    // "<root/>", newline, the first newline gets position 1 and the second position 2.
    if (atTopLevel_) ++topLevelCount_;
    DOMLSParserImpl::docComment(comment);
}

void TamberlyDOMBuilder::docPI(const XMLCh *const target, const XMLCh *const data) {
    meter_.add_text(length_of(data));
    if (atTopLevel_) ++topLevelCount_;
    DOMLSParserImpl::docPI(target, data);
}

void TamberlyDOMBuilder::doctypeDecl(const DTDElementDecl &elemDecl, const XMLCh *const publicId,
                                     const XMLCh *const systemId, const bool hasIntSubset, const bool hasExtSubset) {
    // The document type is a child of the document like the others: counting it keeps
    // white space before and after it in its place.
    if (atTopLevel_) ++topLevelCount_;
    DOMLSParserImpl::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
}

void TamberlyDOMBuilder::startElement(const XMLElementDecl &elemDecl, const unsigned int urlId,
                                      const XMLCh *const elemPrefix, const RefVectorOf<XMLAttr> &attrList,
                                      const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) {
    // Refused here, before the DOM takes the attributes: its attribute map and name table
    // cost the square of their count.
    meter_.check_attributes(attrCount);
    // The lengths are summed over the whole tag and metered in one call, before the base class
    // builds the element.
    uint64_t values = 0;
    for (XMLSize_t i = 0; i < attrCount; ++i) {
        const XMLAttr *attr = attrList.elementAt(i);
        values += length_of(attr->getValue());
        // xmlns="..." declares the default namespace, xmlns:p="..." the prefix p.
        const XMLCh *prefix = attr->getPrefix();
        if (prefix && XMLString::equals(prefix, XMLUni::fgXMLNSString))
            meter_.add_namespace(attr->getName(), attr->getValue());
        else if ((!prefix || !*prefix) && XMLString::equals(attr->getName(), XMLUni::fgXMLNSString))
            meter_.add_namespace(u"", attr->getValue());
    }
    meter_.add_text(values);
    // An empty element leaves again inside the base behaviour (endElement below).
    meter_.enter_element();
    // Must precede the base call: for an empty root such as "<root/>", endElement runs inside it
    // and sets the flag back to true. Clearing it afterwards would lose the white space that
    // follows the root.
    if (isRoot) atTopLevel_ = false;
    // Once one name has matched, the flag stays set for the rest of the parse and later elements
    // skip the test.
    if (!controlledNames_) {
        const XMLCh *local = elemDecl.getBaseName();
        controlledNames_ = local && controlled_name(std::u16string_view(local));
    }
    // An empty element's end event comes from inside the base behaviour.
    DOMLSParserImpl::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
}

void TamberlyDOMBuilder::endElement(const XMLElementDecl &elemDecl, const unsigned int urlId, const bool isRoot,
                                    const XMLCh *const elemPrefix) {
    meter_.leave_element();
    if (isRoot) {
        // The root is counted at its end, not its start, so white space after it is placed behind
        // it.
        ++topLevelCount_;
        atTopLevel_ = true;
    }
    DOMLSParserImpl::endElement(elemDecl, urlId, isRoot, elemPrefix);
}

void TamberlyDOMBuilder::ignorableWhitespace(const XMLCh *const chars, const XMLSize_t length,
                                             const bool cdataSection) {
    meter_.add_text(length);
    // White space in element content arrives here as well, but only that outside the root is kept
    // for reinsertion.
    if (atTopLevel_) {
        try {
            // The text is copied, since the parser's buffer is valid only during the callback.
            whiteSpace_.push_back({std::u16string(chars, length), topLevelCount_});
        } catch (const std::bad_alloc &) {
            // The failure is noted rather than thrown through the parser; run_parse reads the flag
            // afterwards and refuses the document.
            whiteSpaceLost_ = true;
            XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, kLocHandlerText, TB_MSG_OUT_OF_MEMORY, nullptr);
            return;
        }
    }
    DOMLSParserImpl::ignorableWhitespace(chars, length, cdataSection);
}

void TamberlyDOMBuilder::docCharacters(const XMLCh *const chars, const XMLSize_t length, const bool cdataSection) {
    meter_.add_text(length);
    DOMLSParserImpl::docCharacters(chars, length, cdataSection);
}

void TamberlyDOMBuilder::attDef(const DTDElementDecl &elemDecl, const DTDAttDef &attDef, const bool ignoring) {
    meter_.add_text(length_of(attDef.getValue()));
    DOMLSParserImpl::attDef(elemDecl, attDef, ignoring);
}

void TamberlyDOMBuilder::doctypeComment(const XMLCh *const comment) {
    // Comments, instructions and white space inside the document type are metered but do not raise
    // topLevelCount_: they are not children of the document, and counting them would shift the
    // white space that follows.
    meter_.add_text(length_of(comment));
    DOMLSParserImpl::doctypeComment(comment);
}

void TamberlyDOMBuilder::doctypePI(const XMLCh *const target, const XMLCh *const data) {
    meter_.add_text(length_of(data));
    DOMLSParserImpl::doctypePI(target, data);
}

void TamberlyDOMBuilder::doctypeWhitespace(const XMLCh *const chars, const XMLSize_t length) {
    meter_.add_text(length);
    DOMLSParserImpl::doctypeWhitespace(chars, length);
}

void TamberlyDOMBuilder::entityDecl(const DTDEntityDecl &entityDecl, const bool isPEDecl, const bool isIgnored) {
    // This meters the declared text once. Text from expanding the entity in content reaches
    // docCharacters and is metered there each time.
    meter_.add_text(entityDecl.getValueLen());
    DOMLSParserImpl::entityDecl(entityDecl, isPEDecl, isIgnored);
}

// Merges the records into the document's children in one pass. That works because topLevelCount_
// never falls during a parse, so the positions are already in ascending order.
void TamberlyDOMBuilder::reinsert_white_space(DOMDocument *document) {
    std::vector<WhiteSpace> records;
    records.swap(whiteSpace_);
    DOMNode *child = document->getFirstChild();
    int32_t index = 0;
    size_t next = 0;
    while (child && next < records.size()) {
        // The index counts parsed children only, never the text nodes added here. With children
        // comment and root and records at 1 and 2, the walk steps to the root, inserts the first
        // record before it, steps past the end, and leaves the second to the loop below.
        if (index != records[next].position) {
            child = child->getNextSibling();
            ++index;
        } else {
            // The walk stays on the same child after inserting, so several records with one
            // position keep their order.
            mutate::insert_before(document, document->createTextNode(records[next].text.c_str()), child);
            ++next;
        }
    }
    // What remains belongs after the last child, such as the newline that ends a document.
    for (; next < records.size(); ++next)
        mutate::append_child(document, document->createTextNode(records[next].text.c_str()));
}

// Turns every failure of the parse into error records and an outcome whose status is still -1. The
// builder can be used again afterwards, since its state is reset around each parse.
ParseOutcome run_parse(TamberlyDOMBuilder &builder, const DOMLSInput &input, VQSObject resolverContext,
                       int32_t location) {
    ParseOutcome out;
    std::unique_ptr<TamberlyDOMEntityResolver> resolver;
    std::unique_ptr<TamberlyDOMErrorHandler> handler;
    try {
        resolver = std::make_unique<TamberlyDOMEntityResolver>(resolverContext);
        handler = std::make_unique<TamberlyDOMErrorHandler>(builder);
    } catch (const std::bad_alloc &) {
        XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, location, TB_MSG_OUT_OF_MEMORY, nullptr);
        return out;
    }
    // Whatever happens, the builder forgets this parse's handler and resolver.
    struct EndParse {
        TamberlyDOMBuilder &builder;
        // Declared after the resolver and handler, so it is destroyed before them and the
        // configuration lets go of both while they still exist.
        ~EndParse() { builder.end_parse(); }
    } endParse{builder};

    DOMDocument *document = nullptr;
    // Releases the document if there is one, records the error and gives back the outcome. It is
    // moved because its list of unique pointers cannot be copied.
    auto fail = [&](int32_t kind, int32_t cause, int32_t message) {
        if (document) document->release();
        document = nullptr;
        XDOM_ERROR(kind, cause, location, message, nullptr);
        return std::move(out);
    };
    try {
        // Comes first, since apply_parse_settings installs the resolver stored here.
        builder.begin_parse(resolver.get());
        builder.getDomConfig()->setParameter(XMLUni::fgDOMErrorHandler, static_cast<const void *>(handler.get()));
        builder.apply_parse_settings();
        // The input's bytes, the text handed over and the parser's allocations are metered.
        MeteredInput metered(input, resolver.get());
        // The parser takes a load-and-save input, so the metered input source is wrapped once
        // more. The false leaves ownership with the local variable, which must not be deleted by
        // the wrapper.
        Wrapper4InputSource wrapped(&metered, false);
        ActiveMeter active(&builder.meter());
        document = builder.parse(&wrapped);
    } catch (const ReadLimitExceeded &e) {
        // When parse throws, document was never assigned and the half-built tree is still the
        // builder's. Resetting the pool drops it before the builder is used again.
        builder.resetDocumentPool();
        if (document) document->release();
        document = nullptr;
        XDOM_ERROR_WIDE(TB_ERRKIND_NEW, 0, location, TB_MSG_OS_ERROR, e.message().c_str());
        return out;
    } catch (const DOMException &e) {
        Xerces_ReportDOMException(e);
        builder.resetDocumentPool();
        return fail(TB_ERRKIND_CALL, 0, TB_MSG_CALL_FAILED);
    } catch (const OutOfMemoryException &) {
        builder.resetDocumentPool();
        return fail(TB_ERRKIND_NEW, ENOMEM, TB_MSG_OUT_OF_MEMORY);
    } catch (const XMLException &e) {
        // Records the exception's own code and text first; fail then adds the general record, so
        // this case leaves two.
        XDOM_ERROR_WIDE(TB_ERRKIND_CALL, static_cast<int32_t>(e.getCode()), location, TB_MSG_CALL_FAILED, e.getMessage());
        builder.resetDocumentPool();
        return fail(TB_ERRKIND_CALL, 0, TB_MSG_CALL_FAILED);
    } catch (const std::bad_alloc &) {
        builder.resetDocumentPool();
        return fail(TB_ERRKIND_NEW, ENOMEM, TB_MSG_OUT_OF_MEMORY);
    } catch (...) {
        builder.resetDocumentPool();
        return fail(TB_ERRKIND_CALL, 0, TB_MSG_CALL_FAILED);
    }

    if (handler->hasAborted()) {
        // A fatal error may leave a partial document: it is never handed out.
        if (document) document->release();
        document = nullptr;
        XDOM_ERROR_WIDE(TB_ERRKIND_NEW, 0, location, TB_MSG_OS_ERROR, handler->errorMessage().c_str());
        return out;
    }
    // Neither condition threw during the parse, so the document can look complete while errors or
    // white space are missing from it. It is refused instead.
    if (handler->outOfMemory() || builder.white_space_lost()) return fail(TB_ERRKIND_NEW, ENOMEM, TB_MSG_OUT_OF_MEMORY);
    if (!document) return fail(TB_ERRKIND_CALL, 0, TB_MSG_CALL_FAILED);
    try {
        builder.reinsert_white_space(document);
    } catch (const DOMException &e) {
        Xerces_ReportDOMException(e);
        // The parse has ended and the document is ours by now, so fail releases it and the
        // builder's pool needs no reset.
        return fail(TB_ERRKIND_CALL, 0, TB_MSG_CALL_FAILED);
    } catch (...) {
        return fail(TB_ERRKIND_NEW, ENOMEM, TB_MSG_OUT_OF_MEMORY);
    }
    out.errors = handler->takeValidationErrors();
    out.deepest = builder.meter().deepest();
    // Taken after the white space is back, so those insertions are already part of the count that
    // callers compare with later.
    out.treeChanges = tree_changes(document);
    out.controlledNames = builder.controlled_names();
    out.document = document;
    // Set last, so that every earlier return reports failure.
    out.status = 0;
    return out;
}

} // namespace tb::xdom
