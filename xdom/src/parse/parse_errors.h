// Errors of a parse: copies of Xerces-C errors and locators that outlive the parse, and
// the error handler that stops on well-formedness errors and collects validity errors.
#pragma once

#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMLocator.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tb::xdom {

// Location ids of the error handler's records.
enum : int32_t { kLocHandlerGrow = 6091, kLocHandlerCopies = 6121, kLocHandlerText = 99 };

// The severities of the system's DOM errors: Xerces-C's 1, 2, 3 become 0, 1, 2.
enum : int16_t { kSeverityWarning = 0, kSeverityError = 1, kSeverityFatal = 2 };
int16_t severity_from_xerces(xercesc::DOMError::ErrorSeverity severity);

// A locator that owns its URI. The related node is not owned.
class LocatorCopy final : public xercesc::DOMLocator {
  public:
    LocatorCopy() = default;
    explicit LocatorCopy(const xercesc::DOMLocator &from);
    LocatorCopy(const LocatorCopy &from) : xercesc::DOMLocator(), data_(from.data_) {}
    LocatorCopy &operator=(const LocatorCopy &) = delete;
    XMLFileLoc getLineNumber() const override { return data_.line; }
    XMLFileLoc getColumnNumber() const override { return data_.column; }
    XMLFilePos getByteOffset() const override { return data_.byteOffset; }
    XMLFilePos getUtf16Offset() const override { return data_.utf16Offset; }
    xercesc::DOMNode *getRelatedNode() const override { return data_.related; }
    const XMLCh *getURI() const override { return data_.hasUri ? data_.uri.c_str() : nullptr; }

  private:
    struct Data {
        XMLFileLoc line = 0, column = 0;
        XMLFilePos byteOffset = 0, utf16Offset = 0;
        xercesc::DOMNode *related = nullptr;
        std::u16string uri;
        bool hasUri = false;
    } data_;
};

// An error that owns its message, its message domain and its locator.
class ErrorCopy final : public xercesc::DOMError {
  public:
    ErrorCopy(const xercesc::DOMError &from, const XMLCh *domain);
    ErrorCopy(const ErrorCopy &from);
    ErrorCopy &operator=(const ErrorCopy &) = delete;
    ErrorSeverity getSeverity() const override { return severity_; }
    const XMLCh *getMessage() const override { return message_.c_str(); }
    xercesc::DOMLocator *getLocation() const override { return locator_.get(); }
    void *getRelatedException() const override { return nullptr; }
    const XMLCh *getType() const override { return nullptr; }
    void *getRelatedData() const override { return nullptr; }
    // The message domain of the error (Xerces-C's validity domain for validity errors).
    const XMLCh *getDomain() const { return domain_.c_str(); }
    // The system's severity: 0 warning, 1 error, 2 fatal error.
    int16_t severity() const { return severity_from_xerces(severity_); }

  private:
    ErrorSeverity severity_;
    std::u16string message_, domain_;
    std::unique_ptr<LocatorCopy> locator_;
};

// Gives the message domain of the error being reported.
class ErrorDomainSource {
  public:
    virtual const XMLCh *current_error_domain() const = 0;

  protected:
    ~ErrorDomainSource() = default;
};

// The error handler of one parse. Errors outside the validity domain stop the parse
// (warnings are passed over); validity errors and warnings are kept, and so are the
// recoverable errors of values that their schema type refuses. It never throws.
class TamberlyDOMErrorHandler final : public xercesc::DOMErrorHandler {
  public:
    explicit TamberlyDOMErrorHandler(const ErrorDomainSource &domains) : domains_(domains) {}
    bool handleError(const xercesc::DOMError &error) override;

    bool hasAborted() const { return aborted_; }
    // Memory ran out while recording an error: the parse has failed.
    bool outOfMemory() const { return outOfMemory_; }
    const std::u16string &errorMessage() const { return message_; }
    const std::vector<std::unique_ptr<ErrorCopy>> &validationErrors() const { return collected_; }
    // Hands the collected errors over (the handler keeps none).
    std::vector<std::unique_ptr<ErrorCopy>> takeValidationErrors() { return std::move(collected_); }

  private:
    const ErrorDomainSource &domains_;
    bool aborted_ = false;
    bool outOfMemory_ = false;
    std::u16string message_;
    std::vector<std::unique_ptr<ErrorCopy>> collected_;
};

} // namespace tb::xdom
