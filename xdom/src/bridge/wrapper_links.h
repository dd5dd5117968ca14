// How a wrapper is linked to its node and its tree beyond its record: the detached-root
// bookkeeping and the handler of the "TamberlyNode" user data. The bridge calls these
// while it makes and frees wrappers; the insertion/removal listener
// (events/insert_remove.cpp), which keeps wrappers related while nodes move, provides
// them. Declared here, below both, so that neither includes the other.
#pragma once

#include <cstdint>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/vqs_object.h"

namespace tb::xdom {

struct NodeRecord;

// The user-data key under which a Xerces node links to its wrapper.
inline constexpr const char16_t *kWrapperKey = u"TamberlyNode";

// Makes the wrapper whose record is given the root of a detached subtree: it holds its
// document's wrapper and listens for its subtree's insertion. 0 or -1 after an error record.
TBStatus make_detached_root(NodeRecord *record);
// Undoes it (the listener is withdrawn and deleted, the document hold released).
void end_detached_root(NodeRecord *record);

// What the node classes do for the users' own data of a wrapper when Xerces-C deletes or
// renames its node (operation 3 or 4, the key, source and destination): deletion
// notifies the users' handlers at once, renaming queues the notifications. Installed by
// the node classes; until then nothing is done for such data.
using WrapperDataProc = void (*)(VQSObject wrapper, int16_t operation, const xercesc::DOMNode *source,
                                 xercesc::DOMNode *destination);
void set_wrapper_data_proc(WrapperDataProc proc);

// The handler of the "TamberlyNode" user data: a deleted node's wrapper lets go of it.
xercesc::DOMUserDataHandler *wrapper_data_handler();

} // namespace tb::xdom
