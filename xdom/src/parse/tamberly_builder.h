// The Xerces-C side of the DOM builder: a load-and-save parser that keeps the white space
// outside the root element, passes the message domain of each error to the error
// handler, answers every external entity itself and limits entity expansion.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMLSInput.hpp>
#include <xercesc/dom/DOMLSResourceResolver.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parse/parse_errors.h"
#include "parse/read_limits.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// Location ids of the builder's records.
enum : int32_t { kLocResolver = 6140, kLocParsePool = 6155 };

// Internal entities expand at most this many times in one document: enough for any
// form, and a bound on nested ("billion laughs") expansion.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

// Answers the external entities, external DTDs and schema documents of a parse: the
// schema manager's pool for a schema it knows, an empty input for anything else. The
// parser itself never opens a file or connects to a host.
class TamberlyDOMEntityResolver final : public xercesc::DOMLSResourceResolver {
  public:
    // `context` (may be null) is handed to the schema manager; the resolver holds a reference.
    explicit TamberlyDOMEntityResolver(VQSObject context = nullptr);
    ~TamberlyDOMEntityResolver();
    TamberlyDOMEntityResolver(const TamberlyDOMEntityResolver &) = delete;
    TamberlyDOMEntityResolver &operator=(const TamberlyDOMEntityResolver &) = delete;

    // A new input source (owned by the caller), never null unless memory ran out.
    // With `schema` (the location of a schema: a hint in the data, an import or an include)
    // a location the schema manager does not know is answered with no source at all: the
    // parser's own resolution is off, so nothing is opened and the location is skipped.
    // Any other unknown entity reads as no bytes.
    xercesc::InputSource *resolve(const XMLCh *publicId, const XMLCh *systemId, bool schema = false) const;
    // The same as a load-and-save input (released by Xerces-C).
    xercesc::DOMLSInput *resolveResource(const XMLCh *resourceType, const XMLCh *namespaceUri, const XMLCh *publicId,
                                         const XMLCh *systemId, const XMLCh *baseURI) override;

  private:
    VQSObject context_ = nullptr;
};

class TamberlyDOMBuilder final : public xercesc::DOMLSParserImpl, public ErrorDomainSource {
  public:
    // The metered memory manager by default, so that the read limits reach the parser's
    // own buffers.
    explicit TamberlyDOMBuilder(xercesc::MemoryManager *manager = metered_memory());
    ~TamberlyDOMBuilder() override;

    // Before each parse: no white space kept, nothing counted, at top level; the
    // resolver (not owned, may be null: then every entity is empty) for this parse.
    void begin_parse(const TamberlyDOMEntityResolver *resolver);
    // After each parse: the resolver and the error handler are forgotten.
    void end_parse();
    // Puts the kept top-level white space into `document` as text nodes. Throws what
    // Xerces-C throws.
    void reinsert_white_space(xercesc::DOMDocument *document);
    // The meter of the current parse (reset by begin_parse).
    ReadMeter &meter() { return meter_; }
    // Memory ran out while keeping white space during the last parse.
    bool white_space_lost() const { return whiteSpaceLost_; }
    // Whether the last parse made an element of a local name that the transmit marking's
    // rule may call controlled (forms/form_helpers.h, controlled_name).
    bool controlled_names() const { return controlledNames_; }
    // The settings every parse runs with, whatever the configuration says (switching
    // entities off expands them in place; no external DTD; the expansion limit; the
    // resolver installed, without which Xerces-C would not ask this builder for entities).
    void apply_parse_settings();

    const XMLCh *current_error_domain() const override { return domain_; }

    // Xerces-C callbacks.
    void error(const unsigned int code, const XMLCh *const msgDomain, const xercesc::XMLErrorReporter::ErrTypes errType,
               const XMLCh *const errorText, const XMLCh *const systemId, const XMLCh *const publicId,
               const XMLFileLoc lineNum, const XMLFileLoc colNum) override;
    xercesc::InputSource *resolveEntity(xercesc::XMLResourceIdentifier *resourceIdentifier) override;
    void docComment(const XMLCh *const comment) override;
    void docPI(const XMLCh *const target, const XMLCh *const data) override;
    void doctypeDecl(const xercesc::DTDElementDecl &elemDecl, const XMLCh *const publicId, const XMLCh *const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override;
    void startElement(const xercesc::XMLElementDecl &elemDecl, const unsigned int urlId, const XMLCh *const elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr> &attrList, const XMLSize_t attrCount,
                      const bool isEmpty, const bool isRoot) override;
    void endElement(const xercesc::XMLElementDecl &elemDecl, const unsigned int urlId, const bool isRoot,
                    const XMLCh *const elemPrefix) override;
    void ignorableWhitespace(const XMLCh *const chars, const XMLSize_t length, const bool cdataSection) override;
    // Text handed over is counted against the expansion limit, elements against the depth limit.
    void docCharacters(const XMLCh *const chars, const XMLSize_t length, const bool cdataSection) override;
    void attDef(const xercesc::DTDElementDecl &elemDecl, const xercesc::DTDAttDef &attDef,
                const bool ignoring) override;
    void doctypeComment(const XMLCh *const comment) override;
    void doctypePI(const XMLCh *const target, const XMLCh *const data) override;
    void doctypeWhitespace(const XMLCh *const chars, const XMLSize_t length) override;
    void entityDecl(const xercesc::DTDEntityDecl &entityDecl, const bool isPEDecl, const bool isIgnored) override;

  private:
    struct WhiteSpace {
        std::u16string text;
        int32_t position;  // top-level nodes before it
    };
    std::vector<WhiteSpace> whiteSpace_;
    int32_t topLevelCount_ = 0;
    bool atTopLevel_ = true;
    bool whiteSpaceLost_ = false;
    bool controlledNames_ = false;
    const XMLCh *domain_ = nullptr;
    const TamberlyDOMEntityResolver *resolver_ = nullptr;
    // Answers when no parse has set a resolver: every entity is empty.
    TamberlyDOMEntityResolver emptyResolver_;
    xercesc::SecurityManager security_;
    ReadMeter meter_;
};

// What one parse gives: on success a document (the caller releases it) and the
// validity errors; on failure status -1, no document, and the error records registered.
struct ParseOutcome {
    int32_t status = -1;
    xercesc::DOMDocument *document = nullptr;
    std::vector<std::unique_ptr<ErrorCopy>> errors;
    // The deepest nesting of elements parsed (the document element is 1) and the
    // document's count of changes of children once the parse was done (tree_changes): no
    // node lies deeper below the document element while the count stands (entities are
    // expanded in place, so no entity reference adds a level).
    uint32_t deepest = 0;
    int treeChanges = 0;
    // The parse made an element of a name the transmit marking may call controlled.
    bool controlledNames = true;
};

// Parses `input` with `builder`: a fresh error handler and resolver for this parse,
// the module's fixed settings and read limits, the top-level white space put back. A
// well-formedness error, or a document past a read limit, gives message 1001 with the
// parser's text or the limit's; records carry `location`.
ParseOutcome run_parse(TamberlyDOMBuilder &builder, const xercesc::DOMLSInput &input, VQSObject resolverContext,
                       int32_t location);

} // namespace tb::xdom
