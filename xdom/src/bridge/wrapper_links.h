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
// What that handler does when Xerces-C deletes `node`, the node of `wrapper`, for a link
// kept in the node table alone (the document's release tells it in the handler's place):
// nothing when the wrapper no longer names the node (its entry's handler told it).
void wrapper_node_deleted(VQSObject wrapper, const xercesc::DOMNode *node);

// After Xerces-C renamed `from` into the new node `to` (the link went along with the
// node's user data or its table record): the wrapper that stood for `from` stands for `to`,
// so that the object a program holds, and the one the renaming answers, is the renamed node.
void wrapper_follows_rename(const xercesc::DOMNode *from, xercesc::DOMNode *to);

// The wrapper link of an element kept in its document's node table alone (NodeTable::
// links_in_table) gets its Xerces-C user data, when it has none yet: before the module
// itself releases, clones, imports or renames the node (an adoption, always within its
// document, tells the link nothing), or puts other user data with a handler on it, so
// that Xerces-C tells the link's handler as it would have told it had the link been put
// when its wrapper was made. Any other node: nothing is done.
void give_link_its_user_data(xercesc::DOMNode *node, void *wrapper);
// The same for the node's link, found in its document's table (none: nothing is done).
void give_link_its_user_data(xercesc::DOMNode *node);
// The same for every element of the node and its descendants.
void give_links_their_user_data_below(xercesc::DOMNode *node);
// Every link of the table's document gets its user data, and the links made from now on
// get it as they are made: a program may now hold a Xerces-C node of the document.
class NodeTable;
void give_links_their_user_data(NodeTable *table);

} // namespace tb::xdom
