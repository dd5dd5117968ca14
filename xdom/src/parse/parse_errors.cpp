// Errors of a parse: copying Xerces-C errors and the error handler's decisions.
#define XDOM_SOURCE "xdom/parse/parse_errors"

#include "parse/parse_errors.h"

#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstdio>
#include <new>

#include "parse/parse_support.h"

namespace tb::xdom {

using xercesc::DOMError;

int16_t severity_from_xerces(DOMError::ErrorSeverity severity) {
    switch (severity) {
    case DOMError::DOM_SEVERITY_WARNING: return kSeverityWarning;
    case DOMError::DOM_SEVERITY_ERROR: return kSeverityError;
    default: return kSeverityFatal;
    }
}

LocatorCopy::LocatorCopy(const xercesc::DOMLocator &from) {
    data_.line = from.getLineNumber();
    data_.column = from.getColumnNumber();
    data_.byteOffset = from.getByteOffset();
    data_.utf16Offset = from.getUtf16Offset();
    data_.related = from.getRelatedNode();
    if (const XMLCh *uri = from.getURI()) {
        data_.uri = uri;
        data_.hasUri = true;
    }
}

ErrorCopy::ErrorCopy(const DOMError &from, const XMLCh *domain)
    : severity_(from.getSeverity()), message_(from.getMessage() ? from.getMessage() : u""),
      domain_(domain ? domain : u"") {
    const xercesc::DOMLocator *loc = from.getLocation();
    locator_ = loc ? std::make_unique<LocatorCopy>(*loc) : std::make_unique<LocatorCopy>();
}

ErrorCopy::ErrorCopy(const ErrorCopy &from)
    : xercesc::DOMError(), severity_(from.severity_), message_(from.message_), domain_(from.domain_),
      locator_(std::make_unique<LocatorCopy>(*from.locator_)) {}

namespace {

std::u16string ascii(const char *text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// "\nError at file <uri>, line <n>, char <n>\n Message: <text>\n"; a document read from a
// data pool has no URI, and its text names no place ("\nError at line <n>, ..."): the
// reader of a named file names the file in its own record, and a program that read bytes
// of its own names their source itself.
void append_error_text(std::u16string &out, const DOMError &error) {
    out += error.getSeverity() == DOMError::DOM_SEVERITY_ERROR ? u"\nError at " : u"\nFatal Error at ";
    const xercesc::DOMLocator *loc = error.getLocation();
    char number[64];
    if (loc && loc->getURI() && *loc->getURI()) {
        out += u"file ";
        out += loc->getURI();
        out += u", ";
    }
    std::snprintf(number, sizeof number, "line %llu", loc ? static_cast<unsigned long long>(loc->getLineNumber()) : 0ULL);
    out += ascii(number);
    std::snprintf(number, sizeof number, ", char %llu", loc ? static_cast<unsigned long long>(loc->getColumnNumber()) : 0ULL);
    out += ascii(number);
    out += u"\n Message: ";
    if (error.getMessage()) out += error.getMessage();
    out += u"\n";
}

} // namespace

bool TamberlyDOMErrorHandler::handleError(const DOMError &error) {
    try {
        const XMLCh *domain = domains_.current_error_domain();
        bool validity = domain && std::u16string_view(domain) == std::u16string_view(xercesc::XMLUni::fgValidityDomain);
        // A value that its schema type refuses is a validity error too: Xerces-C 3.2 tells
        // it, as a recoverable error, in the domain of the datatype exception it came from.
        validity = validity || (domain && error.getSeverity() == DOMError::DOM_SEVERITY_ERROR &&
                                std::u16string_view(domain) == std::u16string_view(xercesc::XMLUni::fgExceptDomain));
        if (!validity) {
            if (error.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
            aborted_ = true;
            append_error_text(message_, error);
            return false;
        }
        collected_.push_back(std::make_unique<ErrorCopy>(error, domain));
        return true;
    } catch (const std::bad_alloc &) {
        // A record that cannot be kept is a lost error: the parse fails rather than
        // giving a document that looks clean.
        outOfMemory_ = true;
        XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, kLocHandlerGrow, TB_MSG_OUT_OF_MEMORY, nullptr);
        return false;
    } catch (...) {
        outOfMemory_ = true;
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocHandlerGrow, TB_MSG_CALL_FAILED, nullptr);
        return false;
    }
}

} // namespace tb::xdom
