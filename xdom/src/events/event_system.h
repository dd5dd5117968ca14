// The document's event system, kept on the document node as user data "ZT-ES". It queues
// the form events of a change and the user-data notifications of renamed nodes, and
// dispatches them when the changing method is done. The form events and their listeners
// join here with the event classes; until then the queues stay empty and dispatching them
// succeeds.
#pragma once

#include <functional>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"

namespace tb::xdom {

inline constexpr const char16_t *kEventSystemKey = u"ZT-ES";

class DocumentEventSystem {
  public:
    using Queued = std::function<TBStatus()>;
    void queue_event(Queued e) { events_.push_back(std::move(e)); }
    void queue_user_data_event(Queued e) { userData_.push_back(std::move(e)); }
    // Runs and empties a queue; the first failure is returned after the rest ran.
    TBStatus dispatch_events() { return drain(events_); }
    TBStatus dispatch_user_data_events() { return drain(userData_); }

  private:
    static TBStatus drain(std::vector<Queued> &q);
    std::vector<Queued> events_, userData_;
};

// Makes the document's event system unless it has one. May throw on memory exhaustion.
DocumentEventSystem *event_system_of(xercesc::DOMDocument *document, bool create);

} // namespace tb::xdom
