// The document's event system and its queues.
#define XDOM_SOURCE "xdom/events/event_system"
#include "events/event_system.h"

#include <memory>

#include "support/report.h"

using namespace xercesc;

namespace tb::xdom {
namespace {
// Deletes the event system when Xerces-C releases the document.
class EventSystemOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) override {
        if (operation == NODE_DELETED) delete static_cast<DocumentEventSystem *>(data);
    }
};
EventSystemOwner &owner() {
    static EventSystemOwner o;
    return o;
}
} // namespace

TBStatus DocumentEventSystem::drain(std::vector<Queued> &q) {
    TBStatus first = 0;
    while (!q.empty()) {
        std::vector<Queued> batch;
        batch.swap(q);
        for (auto &e : batch) {
            TBStatus st = -1;
            try {
                st = e();
            } catch (...) {
                XDOM_CALL(kLocXercesSide, 0);
            }
            if (st != 0 && first == 0) first = st;
        }
    }
    return first;
}

DocumentEventSystem *event_system_of(DOMDocument *document, bool create) {
    if (!document) return nullptr;
    auto *es = static_cast<DocumentEventSystem *>(document->getUserData(kEventSystemKey));
    if (es || !create) return es;
    auto made = std::make_unique<DocumentEventSystem>();
    document->setUserData(kEventSystemKey, made.get(), &owner());
    return made.release();
}

} // namespace tb::xdom
