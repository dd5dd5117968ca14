// A node's user data put with its key's pool id found once.
#include "support/user_data_link.h"

using namespace xercesc;

namespace tb::xdom {

unsigned int user_data_key_id(DOMDocumentImpl *doc, const XMLCh *key) {
    return (doc->*UserDataTableOf::keys()).addOrFind(key);
}

bool put_user_data(DOMDocumentImpl *doc, DOMNodeImpl *node, unsigned int keyId, void *data,
                   DOMUserDataHandler *handler, bool mayHaveEntries) {
    UserDataTableOf::Table *table = doc->*UserDataTableOf::member();
    if (!table || !data || keyId == 0) return false;
    // The library's steps after its key look-up: an old entry is removed (not replaced in
    // place), so the new one stands first in its bucket as the library leaves it.
    const auto id = static_cast<int>(keyId);
    if (mayHaveEntries && table->get(node, id)) table->removeKey(node, id);
    table->put(node, id, new (doc->getMemoryManager()) DOMUserDataRecord(data, handler));
    return true;
}

} // namespace tb::xdom
