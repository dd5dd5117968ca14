// Schema compilation with Xerces-C's grammar loader: errors collected, includes and
// imports served from the schema folder only.
#include "schema/schema_compile.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "DOMBuilder.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "schema/schema_paths.h"
#include "formmodel/owned.h"
#include "support/parse_util.h"
#include "tamberly/datapool_functions.h"

namespace tb::formmodel {
namespace {

using namespace xercesc;
namespace fs = std::filesystem;

// The most entity expansions one schema may make.
constexpr XMLSize_t kEntityExpansionLimit = 10000;
// Location of the records of a schema file that the DOM builder refuses.
constexpr int32_t kLocIncludedSchema = 11950;

const XMLByte kNoBytes[1] = {0};


// A source over a copy of `bytes` that it frees when done.
InputSource *bytes_source(const std::string &bytes, const XMLCh *systemId) {
    auto *copy = new XMLByte[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    return new MemBufInputSource(copy, bytes.size(), systemId, true);
}

// Whether the DOM builder reads the file: the check every schema document passes before
// the grammar loader sees it, so that the builder's limits on expanded text and nesting
// depth hold for included and imported schemas as for the schema itself.
bool builder_reads(const fs::path &file) {
    OwnedRef builder, document;
    if (new_dom_builder(kLocIncludedSchema, builder.out()) != 0) return false;
    VQSObject pool = DPOpenFileW(file.u16string().c_str(), u"rb");
    if (!pool) return false;
    int32_t st = DOMBuilder_ParsePool(builder, pool, document.out());
    DPClose(&pool);
    return st == 0 && document;
}

class Collector : public ErrorHandler {
  public:
    std::u16string text;
    void warning(const SAXParseException &) override {}
    void error(const SAXParseException &e) override { add(e); }
    void fatalError(const SAXParseException &e) override { add(e); }
    void resetErrors() override {}

  private:
    void add(const SAXParseException &e) {
        if (!text.empty()) text += u' ';
        text += e.getMessage();
    }
};

// Serves an included or imported schema from a file inside the folder. A schema location
// anywhere else (another place, a network address) is not resolved: with the parser's own
// resolution switched off nothing is opened, and the import or include is skipped, so the
// schema stands on its own declarations. Any other entity (a DTD) reads as no bytes.
class FolderResolver : public XMLEntityResolver {
  public:
    FolderResolver(fs::path folder, size_t budget, Collector *errors)
        : folder_(std::move(folder)), budget_(budget), errors_(errors) {}
    InputSource *resolveEntity(XMLResourceIdentifier *id) override {
        const XMLCh *systemId = id ? id->getSystemId() : nullptr;
        const auto type = id ? id->getResourceIdentifierType() : XMLResourceIdentifier::UnKnown;
        const bool schema = type == XMLResourceIdentifier::SchemaGrammar || type == XMLResourceIdentifier::SchemaImport ||
                            type == XMLResourceIdentifier::SchemaInclude || type == XMLResourceIdentifier::SchemaRedefine;
        if (!systemId || folder_.empty()) return nothing(schema, systemId);
        std::u16string sid = systemId;
        fs::path path{sid};
        if (sid.find(u"://") != std::u16string::npos) path.clear();
        if (!path.empty() && path.is_relative() && id->getBaseURI())
            path = fs::path(std::u16string(id->getBaseURI())).parent_path() / path;
        std::error_code ec;
        fs::path real = path.empty() ? path : fs::weakly_canonical(path, ec);
        if (!path.empty() && !ec && path_inside(folder_, real) && fs::is_regular_file(real, ec)) {
            std::ifstream in(real, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.size() <= budget_ && !builder_reads(real)) {
                // The builder's own record says why (a read limit, a malformed document).
                if (!errors_->text.empty()) errors_->text += u' ';
                errors_->text += u"The schema document " + real.u16string() + u" could not be read.";
            } else if (bytes.size() <= budget_) {
                budget_ -= bytes.size();
                std::u16string name = real.u16string();
                return bytes_source(bytes, name.c_str());
            }
        }
        return nothing(schema, systemId);
    }

  private:
    static InputSource *nothing(bool schema, const XMLCh *systemId) {
        return schema ? nullptr : new MemBufInputSource(kNoBytes, 0, systemId ? systemId : u"");
    }
    fs::path folder_;
    size_t budget_;
    Collector *errors_;
};

std::once_flag g_platform;

} // namespace

std::optional<std::u16string> compile_schema(const std::string &bytes, const std::u16string &location,
                                             const fs::path &folder) {
    // Reference-counted in Xerces-C: the DOM module's start-up has done it already.
    std::call_once(g_platform, [] { XMLPlatformUtils::Initialize(); });
    Collector errors;
    try {
        FolderResolver resolver(folder, kSchemaBytesMax, &errors);
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        XercesDOMParser parser;
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        parser.setValidationSchemaFullChecking(true);
        parser.setHandleMultipleImports(true);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&security);
        parser.setXMLEntityResolver(&resolver);
        parser.setErrorHandler(&errors);
        std::unique_ptr<InputSource> source(bytes_source(bytes, location.c_str()));
        Grammar *grammar = parser.loadGrammar(*source, Grammar::SchemaGrammarType, false);
        if (!grammar && errors.text.empty()) errors.text = u"The schema could not be read.";
    } catch (const XMLException &e) {
        if (!errors.text.empty()) errors.text += u' ';
        errors.text += e.getMessage();
    } catch (const SAXParseException &e) {
        if (!errors.text.empty()) errors.text += u' ';
        errors.text += e.getMessage();
    } catch (...) {
        if (!errors.text.empty()) errors.text += u' ';
        errors.text += u"The schema could not be read.";
    }
    if (errors.text.empty()) return std::nullopt;
    return errors.text;
}

} // namespace tb::formmodel
