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

namespace nctest {

// A signature lock on a node as the signature work leaves it: the first signature's bit in
// the DOM node's own "SigLocks" word and in the form's active-lock set.
inline void lock_by_first_signature(VQSObject element) {
    void *record = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(element, u"com.Tamberly.dom.xerces.XercesNode", &record), 0);
    // The node record of the DOM module begins with the Xerces-C node it wraps.
    auto *node = *static_cast<xercesc::DOMNode **>(record);
    node->setUserData(reinterpret_cast<const XMLCh *>(u"SigLocks"), reinterpret_cast<void *>(uintptr_t{1}), nullptr);
    tb::formmodel::OwnedRef document;
    Node_GetOwnerDocument(element, document.out());
    void *globals = nullptr;
    ASSERT_EQ(FormModel_GetGlobals(document, &globals), 0);
    ASSERT_NE(globals, nullptr);
    static_cast<TBFormGlobals *>(globals)->activeLocks |= 0x1u;
}

} // namespace nctest
