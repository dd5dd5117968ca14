// A node's user data put into its document's table with the key's id in the document's pool
// of key names found once, as DOMDocumentImpl::setUserData puts it.
#pragma once

#include <xercesc/dom/DOMUserDataHandler.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

namespace tb::xdom {

// The document's user-data table and its pool of key names are protected members; pointers
// to them are taken through a class derived for that alone (never made).
struct UserDataTableOf : xercesc::DOMDocumentImpl {
    using Table = xercesc::RefHash2KeysTableOf<xercesc::DOMUserDataRecord, xercesc::PtrHasher>;
    static Table *xercesc::DOMDocumentImpl::*member() { return &UserDataTableOf::fUserDataTable; }
    static xercesc::XMLStringPool xercesc::DOMDocumentImpl::*keys() { return &UserDataTableOf::fUserDataTableKeys; }
};

// The id of `key` in the document's pool of user-data key names, added when missing as
// DOMDocumentImpl::setUserData adds it. The pool never takes an id back while the document
// lives, so the id serves every later call for the same document and key.
unsigned int user_data_key_id(xercesc::DOMDocumentImpl *doc, const XMLCh *key);

// What doc->setUserData(node, key, data, handler) does with non-null data, the key's id
// given (from user_data_key_id for this document and key): the node's entry under the key
// removed when it has one, then the new entry put in, owned by the table. The caller marks
// the node as carrying user data, as DOMNode::setUserData does. False with nothing done when
// the document has no table yet (the library's call makes it) or for null data.
// `mayHaveEntries`: whether the node was marked as carrying user data before the caller
// marked it. The library marks a node whenever it puts an entry for it (and a released
// node's entries go with it), so a node that was not marked has none, and the search for
// an old entry, a walk of a bucket chain by node address, is left out.
bool put_user_data(xercesc::DOMDocumentImpl *doc, xercesc::DOMNodeImpl *node, unsigned int keyId, void *data,
                   xercesc::DOMUserDataHandler *handler, bool mayHaveEntries = true);

} // namespace tb::xdom
