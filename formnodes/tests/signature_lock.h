// Locking a node the way the signature work leaves it, for tests of what a lock forbids.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "Node.h"
#include "formmodel/owned.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"
#include "xdom/src/nodes/node_table.h"

namespace nctest {

// A signature lock on a node as the signature work leaves it: the first signature's bit in
// word 0 of the node's lock set (kept by its document's node table, which the stamp that the
// document's user data names serves) and in the form's active-lock set.
inline void lock_by_first_signature(VQSObject element) {
    void *record = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(element, u"com.Tamberly.dom.xerces.XercesNode", &record), 0);
    // The node record of the DOM module begins with the Xerces-C node it wraps.
    auto *node = *static_cast<xercesc::DOMNode **>(record);
    auto *stamp = static_cast<const tb::xdom::TableStamp *>(
        node->getOwnerDocument()->getUserData(reinterpret_cast<const XMLCh *>(tb::xdom::NodeTable::kDocumentKey)));
    ASSERT_NE(stamp, nullptr);
    tb::xdom::NodeTable *table = stamp->table.load();
    ASSERT_NE(table, nullptr);
    table->set_lock_first(node, 1);
    tb::formmodel::OwnedRef document;
    Node_GetOwnerDocument(element, document.out());
    void *globals = nullptr;
    ASSERT_EQ(FormModel_GetGlobals(document, &globals), 0);
    ASSERT_NE(globals, nullptr);
    static_cast<TBFormGlobals *>(globals)->activeLocks |= 0x1u;
}

} // namespace nctest
