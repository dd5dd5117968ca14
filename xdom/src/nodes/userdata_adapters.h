// User-data handlers in both directions between the object system and Xerces-C:
//   - `XercesUserDataHandler`, an object-system UserDataHandler presenting a Xerces-side
//     handler (given with `XercesUserDataHandler_SetHandler`);
//   - `UserDataHandlerAdapter`, a Xerces-side handler calling an object-system
//     UserDataHandler with the wrappers of the source and destination nodes;
//   - `FreeUserDataHandler`, a Xerces-side handler that frees plain memory on deletion.
#pragma once

#include <cstdlib>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

inline constexpr const char16_t *kUserDataHandlerClass = u"com.Tamberly.dom.xerces.XercesUserDataHandler";

// Calls the object-system handler it adapts (one reference held until it is deleted).
class UserDataHandlerAdapter final : public xercesc::DOMUserDataHandler {
  public:
    // Takes over one reference on `handler`.
    explicit UserDataHandlerAdapter(VQSObject handler) : handler_(handler) {}
    ~UserDataHandlerAdapter() override;
    UserDataHandlerAdapter(const UserDataHandlerAdapter &) = delete;
    UserDataHandlerAdapter &operator=(const UserDataHandlerAdapter &) = delete;
    void handle(DOMOperationType operation, const XMLCh *key, void *data, const xercesc::DOMNode *source,
                xercesc::DOMNode *destination) override;
    VQSObject handler() const { return handler_; }

  private:
    VQSObject handler_;
};

// Frees the data block when its node is deleted: with the system allocator, or with the
// function given (a caller that allocated the block otherwise, or wants to see it go).
class FreeUserDataHandler final : public xercesc::DOMUserDataHandler {
  public:
    using Release = void (*)(void *);
    explicit FreeUserDataHandler(Release release = &std::free) : release_(release) {}
    void handle(DOMOperationType operation, const XMLCh *key, void *data, const xercesc::DOMNode *source,
                xercesc::DOMNode *destination) override;

  private:
    Release release_;
};

// A new Xerces-side adapter of an object-system handler (none for none); 0, or -1 after
// an error record.
TBStatus Xerces_ConvertUserDataHandlerToXerces(VQSObject handler, UserDataHandlerAdapter **out);

// Gives an XercesUserDataHandler the Xerces-side handler it presents (not owned).
TBStatus XercesUserDataHandler_SetHandler(VQSObject object, xercesc::DOMUserDataHandler *handler);

TBStatus VQS_XercesUserDataHandler_RegisterClass();
void forget_user_data_handler_class_for_tests();

} // namespace tb::xdom
