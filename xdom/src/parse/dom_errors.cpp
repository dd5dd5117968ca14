// The error and locator objects of a parse: each owns its copy of the Xerces-C error or
// locator. The related node is kept as a weak link to its document: while the document
// lives the node's wrapper is handed out, afterwards none, and the document is never
// kept alive by its own validation errors.
#define XDOM_SOURCE "xdom/parse/dom_errors"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DOMError_impl.h"
#include "DOMLocator_impl.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "module/registration.h"
#include "parse/parse_classes.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

namespace tb::xdom {

namespace {

// Presents a parse error and its position as Tamberly objects that can be read after the parse.
// The two Xerces_Convert functions allocate an object, look up its instance record and put the
// heap copy and a hold on the related node's document into it; the methods read from that record.
// An error makes its locator on the first request and ties it to itself as a relationship partner.
// Methods check their pointers first, then preset the output, then fetch the record, so a failed
// call leaves a defined result. Both classes must be registered before a conversion can allocate
// its object.
enum : int32_t {
    kLocErrorRegister = 6095,
    kLocErrorCreation = 6096,
    kLocErrorDestruction = 6097,
    kLocGetSeverity = 6098,
    kLocGetMessage = 6099,
    kLocGetRelatedException = 6106,
    kLocGetLocation = 6107,
    kLocGetErrorText = 6120,
    kLocLocatorRegister = 6108,
    kLocLocatorCreation = 6109,
    kLocLocatorDestruction = 6110,
    kLocGetLineNumber = 6111,
    kLocGetColumnNumber = 6112,
    kLocGetOffset = 6113,
    kLocGetRelatedNode = 6114,
    kLocGetUri = 6115,
    kLocConvertError = 6116,
    kLocConvertLocator = 6117
};

// A node of a parsed document, usable only while that document exists.
struct RelatedNode {
    xercesc::DOMNode *node;
    DocumentLife *life;
};
// The node must still belong to a living document here, because the hold is obtained through the
// node itself. Each pair has to end in drop_related. Without a node both fields are null, which
// live_node treats as no related node.
RelatedNode hold_related(xercesc::DOMNode *node) {
    return node ? RelatedNode{node, hold_document_life(node)} : RelatedNode{nullptr, nullptr};
}
// Clearing both fields after giving back the hold keeps a later call from dropping it twice or
// handing out the node. The life is null when hold_related was given no node.
void drop_related(RelatedNode &related) {
    drop_document_life(related.life);
    related = {nullptr, nullptr};
}
// The pointer stays set after the document has ended, so a null test alone would let a dangling
// node through; the document's life decides.
xercesc::DOMNode *live_node(const RelatedNode &related) {
    return related.node && document_alive(related.life) ? related.node : nullptr;
}

// Released with std::free, which runs no destructors, so error_on_destruction has to delete the
// copy and drop the hold itself. A null error means that no conversion has filled the record.
struct ErrorRecord {
    ErrorCopy *error;
    VQSObject locator;   // made on the first GetLocation
    // Held apart from the locator object's own hold, so GetErrorText can name the node even if
    // GetLocation was never called.
    RelatedNode related; // the locator's related node
};
struct LocatorRecord {
    LocatorCopy *locator;
    RelatedNode related;
};

// Gives the caller a copy that does not depend on the error or locator it came from. A null text
// is a success with a null result; only a failed duplication is reported and returns -1.
TBStatus copy_string(const XMLCh *text, TBWChar **out, int32_t location) {
    *out = nullptr;
    if (!text) return 0;
    *out = cp_strdupW(text);
    if (!*out) {
        XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, location, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    return 0;
}

// ---- DOMError ----

ErrorRecord *error_record(VQSObject error, int32_t location) {
    auto *rec = get_record<ErrorRecord>(error, kErrorClass, location);
    // The error is set only in Xerces_ConvertDOMErrorToTamberly. An object of this class that came
    // about in another way has a record but no error, and stops here so that the methods may
    // dereference rec->error unchecked.
    if (rec && !rec->error) {
        XDOM_CALL(location, 0);
        return nullptr;
    }
    return rec;
}

// The result is preset to -1, which is what the caller finds when the record cannot be had. With a
// null argument the call returns before anything is written.
int32_t get_severity(VQSObject error, int16_t *out) {
    if (!error || !out) {
        XDOM_INVALID(kLocGetSeverity);
        return -1;
    }
    *out = -1;
    ErrorRecord *rec = error_record(error, kLocGetSeverity);
    if (!rec) return -1;
    *out = rec->error->severity();
    return 0;
}

int32_t get_message(VQSObject error, TBWChar **out) {
    if (!error || !out) {
        XDOM_INVALID(kLocGetMessage);
        return -1;
    }
    *out = nullptr;
    ErrorRecord *rec = error_record(error, kLocGetMessage);
    if (!rec) return -1;
    return copy_string(rec->error->getMessage(), out, kLocGetMessage);
}

int32_t get_related_exception(VQSObject error, VQSObject *out) {
    if (!error || !out) {
        XDOM_INVALID(kLocGetRelatedException);
        return -1;
    }
    *out = nullptr;
    if (!error_record(error, kLocGetRelatedException)) return -1;
    XDOM_UNIMPLEMENTED(kLocGetRelatedException);
    return -1;
}

// The first call builds the locator from a fresh copy and remembers it; later calls return the
// same object with one more reference. Two successful calls therefore hand out two references to
// one locator, and the caller releases each.
int32_t get_location(VQSObject error, VQSObject *out) {
    if (!error || !out) {
        XDOM_INVALID(kLocGetLocation);
        return -1;
    }
    *out = nullptr;
    ErrorRecord *rec = error_record(error, kLocGetLocation);
    if (!rec) return -1;
    if (!rec->locator) {
        LocatorCopy *copy = nullptr;
        // Copying the location allocates and may throw, so it runs guarded; if it fails, copy is
        // still null and there is nothing to free.
        TBStatus st = guarded(kLocGetLocation, [&] {
            copy = new LocatorCopy(*rec->error->getLocation());
            return TBStatus(0);
        });
        if (st != 0) return -1;
        VQSObject locator = nullptr;
        // Ownership of copy passes here whatever the outcome, so the failure branch must not
        // delete it.
        st = Xerces_ConvertDOMLocatorToTamberly(copy, &locator);
        if (st != 0) {
            XDOM_CALL(kLocGetLocation, st);
            return -1;
        }
        // The relationship has to stand before the locator is remembered. If it fails, releasing
        // the only reference ends the locator, and rec->locator stays null so that the next call
        // starts afresh.
        st = VQSObject_AddRelationship(error, locator, 0);
        if (st != 0) {
            XDOM_CALL(kLocGetLocation, st);
            VQSObject_ReleaseRef(locator);
            return -1;
        }
        // The error keeps the locator as its relationship partner, without a reference of
        // its own (one would keep the pair alive for ever); the caller gets the first one.
        rec->locator = locator;
        *out = locator;
        return 0;
    }
    TBStatus st = VQSObject_AddRef(rec->locator);
    if (st != 0) {
        XDOM_CALL(kLocGetLocation, st);
        return -1;
    }
    *out = rec->locator;
    return 0;
}

int32_t get_error_text(VQSObject error, TBWChar **out) {
    if (!error || !out) {
        XDOM_INVALID(kLocGetErrorText);
        return -1;
    }
    *out = nullptr;
    ErrorRecord *rec = error_record(error, kLocGetErrorText);
    if (!rec) return -1;
    return guarded(kLocGetErrorText, [&] {
        // The node named is the related node's, its parent's for a text node.
        std::u16string nodeName;
        // If the document has gone or the error has no node, the name stays empty and the rest of
        // the text is still produced.
        if (xercesc::DOMNode *node = live_node(rec->related)) {
            // A text node's own name is "#text", which tells the reader nothing; its parent gives
            // the element's name. A text node without a parent keeps "#text".
            if (node->getNodeType() == xercesc::DOMNode::TEXT_NODE && node->getParentNode())
                node = node->getParentNode();
            if (node->getNodeName()) nodeName = node->getNodeName();
        }
        const xercesc::DOMLocator *loc = rec->error->getLocation();
        char numbers[96];
        // The fixed characters come to 22 and two 32-bit numbers to at most 11 each, so 44
        // characters and the terminator fit well within the 96.
        std::snprintf(numbers, sizeof numbers, "  Line: %d  Character: %d\n",
                      static_cast<int>(loc->getLineNumber()), static_cast<int>(loc->getColumnNumber()));
        std::u16string text = u"\nError:\n\tMessage: ";
        text += rec->error->getMessage();
        text += u"\n\tError in Node: ";
        text += nodeName;
        // The buffer holds only ASCII, so widening char by char gives correct UTF-16.
        for (const char *p = numbers; *p; ++p) text += static_cast<char16_t>(*p);
        // The copy is made while text is alive, and its status becomes the result of the guarded
        // block.
        return copy_string(text.c_str(), out, kLocGetErrorText);
    });
}

TBStatus error_on_creation(VQSObject object) { return create_record<ErrorRecord>(object, kErrorClass, kLocErrorCreation); }
TBStatus error_on_destruction(VQSObject object) {
    TBStatus st = 0;
    // Without a record there is nothing to free, and st carries the outcome of the lookup.
    auto *rec = record_for_deletion<ErrorRecord>(object, kErrorClass, kLocErrorDestruction, &st);
    if (!rec) return st;
    // The locator is a relationship partner and ends with this object's group.
    delete rec->error;
    // Has to come before the free, since the hold is reachable only through the record.
    drop_related(rec->related);
    std::free(rec);
    return 0;
}

// ---- DOMLocator ----

LocatorRecord *locator_record(VQSObject locator, int32_t location) {
    auto *rec = get_record<LocatorRecord>(locator, kLocatorClass, location);
    // As with errors, a record without its copy counts as a failure, so callers may dereference
    // rec->locator.
    if (rec && !rec->locator) {
        XDOM_CALL(location, 0);
        return nullptr;
    }
    return rec;
}

// Shared body of the three numeric getters. The location is a template parameter so that each
// getter reports under its own number, and get picks the value. The output is 0 if the record
// cannot be had; the value is narrowed to 32 bits.
template <int32_t Location, class Get> int32_t number_of(VQSObject locator, int32_t *out, Get get) {
    if (!locator || !out) {
        XDOM_INVALID(Location);
        return -1;
    }
    *out = 0;
    LocatorRecord *rec = locator_record(locator, Location);
    if (!rec) return -1;
    *out = static_cast<int32_t>(get(*rec->locator));
    return 0;
}
int32_t get_line_number(VQSObject locator, int32_t *out) {
    return number_of<kLocGetLineNumber>(locator, out, [](const LocatorCopy &l) { return l.getLineNumber(); });
}
int32_t get_column_number(VQSObject locator, int32_t *out) {
    return number_of<kLocGetColumnNumber>(locator, out, [](const LocatorCopy &l) { return l.getColumnNumber(); });
}
// Reports the byte offset, not a count of characters; the two differ as soon as the text before it
// has multi-byte characters.
int32_t get_offset(VQSObject locator, int32_t *out) {
    return number_of<kLocGetOffset>(locator, out, [](const LocatorCopy &l) { return l.getByteOffset(); });
}

// Returns 0 with a null result both when the error had no node and when its document has ended, so
// a caller must test the object as well as the status.
int32_t get_related_node(VQSObject locator, VQSObject *out) {
    if (!locator || !out) {
        XDOM_INVALID(kLocGetRelatedNode);
        return -1;
    }
    *out = nullptr;
    LocatorRecord *rec = locator_record(locator, kLocGetRelatedNode);
    if (!rec) return -1;
    xercesc::DOMNode *node = live_node(rec->related);
    if (!node) return 0;
    TBStatus st = Xerces_ConvertToTamberly(node, out);
    if (st != 0) XDOM_CALL(kLocGetRelatedNode, st);
    return st;
}

int32_t get_uri(VQSObject locator, TBWChar **out) {
    if (!locator || !out) {
        XDOM_INVALID(kLocGetUri);
        return -1;
    }
    *out = nullptr;
    LocatorRecord *rec = locator_record(locator, kLocGetUri);
    if (!rec) return -1;
    return copy_string(rec->locator->getURI(), out, kLocGetUri);
}

TBStatus locator_on_creation(VQSObject object) {
    return create_record<LocatorRecord>(object, kLocatorClass, kLocLocatorCreation);
}
// The locator copy and the hold belong to this record alone, so ending a locator leaves the
// error's own copy and hold untouched.
TBStatus locator_on_destruction(VQSObject object) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<LocatorRecord>(object, kLocatorClass, kLocLocatorDestruction, &st);
    if (!rec) return st;
    delete rec->locator;
    drop_related(rec->related);
    std::free(rec);
    return 0;
}

// A template because the tables differ in type with their slot count; the cast relies on
// MethodTable being laid out as an EPV.
template <class Table> TBStatus register_with(const char16_t *name, const char16_t *interfaceName, Table &table,
                                              int32_t location, VQSDeleteListenerProc onCreation,
                                              VQSDeleteListenerProc onDestruction, ClassGuard &guard) {
    return register_one_level_class(name, interfaceName, reinterpret_cast<EPV *>(&table), location, onCreation,
                                    onDestruction, guard);
}

} // namespace

// Takes over error on every path: it is either stored in the new object or deleted here. A null
// error is no failure and yields a null object. The caller receives the object's first reference.
TBStatus Xerces_ConvertDOMErrorToTamberly(ErrorCopy *error, VQSObject *out) {
    if (!out) {
        delete error;
        XDOM_INVALID(kLocConvertError);
        return -1;
    }
    *out = nullptr;
    if (!error) return 0;
    VQSObject object = VQSObject_AllocateObjectW(kErrorClass, kClassVersion, -1, 0);
    ErrorRecord *rec = object ? get_record<ErrorRecord>(object, kErrorClass, kLocConvertError) : nullptr;
    // The copy has not been stored in a record yet, so deleting it here and then releasing the
    // object cannot free it twice.
    if (!rec) {
        XDOM_CALL(kLocConvertError, -1);
        delete error;
        if (object) VQSObject_ReleaseRef(object);
        return -1;
    }
    rec->error = error;
    rec->related = hold_related(error->getLocation()->getRelatedNode());
    *out = object;
    return 0;
}

// Follows the same ownership rule as the error conversion; get_location relies on it when it
// passes its copy without any clean-up of its own.
TBStatus Xerces_ConvertDOMLocatorToTamberly(LocatorCopy *locator, VQSObject *out) {
    if (!out) {
        delete locator;
        XDOM_INVALID(kLocConvertLocator);
        return -1;
    }
    *out = nullptr;
    if (!locator) return 0;
    VQSObject object = VQSObject_AllocateObjectW(kLocatorClass, kClassVersion, -1, 0);
    LocatorRecord *rec = object ? get_record<LocatorRecord>(object, kLocatorClass, kLocConvertLocator) : nullptr;
    if (!rec) {
        XDOM_CALL(kLocConvertLocator, -1);
        delete locator;
        if (object) VQSObject_ReleaseRef(object);
        return -1;
    }
    rec->locator = locator;
    rec->related = hold_related(locator->getRelatedNode());
    *out = object;
    return 0;
}

// Table and guard are static because they must outlast the call: objects are dispatched through
// the table, and the guard carries the registration state into a repeated call.
TBStatus VQS_XercesDOMError_RegisterClass() {
    static MethodTable<DOMError_SlotCount> table{nullptr, DOMError_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMError_Slot_GetSeverity] = slot_proc(&get_severity);
    table.slots[DOMError_Slot_GetMessage] = slot_proc(&get_message);
    table.slots[DOMError_Slot_GetRelatedException] = slot_proc(&get_related_exception);
    table.slots[DOMError_Slot_GetLocation] = slot_proc(&get_location);
    table.slots[DOMError_Slot_GetErrorText] = slot_proc(&get_error_text);
    static ClassGuard guard;
    return register_with(kErrorClass, u"" DOMError_CLASS_NAME, table, kLocErrorRegister, &error_on_creation,
                         &error_on_destruction, guard);
}

TBStatus VQS_XercesDOMLocator_RegisterClass() {
    // Slots are filled by the interface's slot constants, so the order of the assignments does not
    // matter, but each procedure must have the prototype its slot declares.
    static MethodTable<DOMLocator_SlotCount> table{nullptr, DOMLocator_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMLocator_Slot_GetLineNumber] = slot_proc(&get_line_number);
    table.slots[DOMLocator_Slot_GetColumnNumber] = slot_proc(&get_column_number);
    table.slots[DOMLocator_Slot_GetOffset] = slot_proc(&get_offset);
    table.slots[DOMLocator_Slot_GetRelatedNode] = slot_proc(&get_related_node);
    table.slots[DOMLocator_Slot_GetUri] = slot_proc(&get_uri);
    static ClassGuard guard;
    return register_with(kLocatorClass, u"" DOMLocator_CLASS_NAME, table, kLocLocatorRegister, &locator_on_creation,
                         &locator_on_destruction, guard);
}

} // namespace tb::xdom
