// The XML string dictionary: an XML or HTML document whose elements with an "id"
// attribute and character data only are the entries (key: the attribute's value, value:
// the element's text). Writing reproduces the document with only the changed values
// changed. New keys cannot be added. The dictionary takes no lock: callers that share one
// between threads serialise their calls.
#include <string>
#include <vector>

#include "DataPool.h"
#include "ObjectDictionary.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/datapool_functions.h"
#include "xml/xml_document.h"

// Holds a parsed document as a list of pieces and serves string lookups and updates on the entries
// among them. read gathers the whole pool and has xml::read_document build the list,
// set_string_item replaces an entry's content in place, and write sends the pieces out in list
// order. A read has to come first: without pieces, lookups find nothing and write fails. One flag
// in the record, set through the keyset type, decides whether entries may be changed.
#define DI_SOURCE u"src/dictionary/XMLStringDictionary"

namespace tb::dictionary {
namespace {

constexpr const char16_t *kClass = u"com.vexo.XMLStringDictionary";
constexpr const char16_t *kObjectSource = u"src/dictionary/XMLStringDictionaryObject";

// Locations 2247 to 2263, in the order of the methods.
constexpr int32_t kLocRegister = 2247;
constexpr int32_t kLocCreation = 2248;
constexpr int32_t kLocGetStringItem = 2250;
constexpr int32_t kLocSetStringItem = 2251;
constexpr int32_t kLocRemoveAll = 2252;
constexpr int32_t kLocRead = 2253;
constexpr int32_t kLocSetItem = 2254;
constexpr int32_t kLocGetKeysetType = 2255;
constexpr int32_t kLocReleaseLock = 2256;
constexpr int32_t kLocWrite = 2257;
constexpr int32_t kLocGetForwardIterator = 2258;
constexpr int32_t kLocGetItemWithLock = 2259;
constexpr int32_t kLocSetKeysetType = 2260;
constexpr int32_t kLocGetItem = 2261;
constexpr int32_t kLocRemoveItem = 2262;
constexpr int32_t kLocItemExists = 2263;
// Places in the document layer beneath the methods. A record at one of these is registered before
// the method's own, so the records run from the inside out.
constexpr int32_t kLocDocRead = 2266;
constexpr int32_t kLocDocWrite = 2267;
constexpr int32_t kLocDocSet = 2269;
constexpr int32_t kLocGetChar = 2270;
constexpr int32_t kLocHandleElement = 2277;
constexpr int32_t kLocNodeWrite = 2278;

struct XmlRecord {
    std::vector<xml::Piece> pieces;
    // The attribute whose value serves as an entry's key, handed to read_document on each read.
    std::u16string keyName = u"id";
    bool updatable = true; // keyset type 1 (changes to existing entries allowed)
};
int32_t g_token = 0;

XmlRecord *record(VQSObject object) { return record_of<XmlRecord>(object, g_token, kClass); }

TBStatus on_creation(VQSObject object) {
    return create_record<XmlRecord>(object, g_token, kClass, kObjectSource, kLocCreation);
}

TBStatus on_destruction(VQSObject object) {
    delete detach_record<XmlRecord>(object, g_token, kClass);
    return 0;
}

// A key without an entry is no error: the call returns 0 and a null value. Content is kept in
// escaped form, so the caller gets an unescaped copy, which it has to free.
int32_t get_string_item(VQSObject dictionary, const TBWChar *key, TBWChar **value) {
    if (value) *value = nullptr;
    XmlRecord *r = record(dictionary);
    if (!r || !key || !key[0] || !value) {
        DI_INVALID(kLocGetStringItem);
        return -1;
    }
    xml::Piece *entry = xml::find_entry(r->pieces, key);
    if (!entry) return 0;
    std::u16string text = xml::unescape(entry->content);
    if (!(*value = cp_strdupW(text.c_str()))) {
        DI_NO_MEMORY(kLocGetStringItem);
        return -1;
    }
    return 0;
}

// A null value is refused along with a null or empty key, so this call cannot be used to remove an
// entry.
int32_t set_string_item(VQSObject dictionary, const TBWChar *key, const TBWChar *value) {
    XmlRecord *r = record(dictionary);
    if (!r || !key || !key[0] || !value) {
        DI_INVALID(kLocSetStringItem);
        return -1;
    }
    // Checked before the lookup, so under keyset type 0 even an unknown key gets the read-only
    // message.
    if (!r->updatable) {
        DI_REPORT(TB_ERRKIND_NEW, 0, kLocDocSet, xml::kMsgReadOnly, nullptr);
        DI_CALL(kLocSetStringItem, -1);
        return -1;
    }
    xml::Piece *entry = xml::find_entry(r->pieces, key);
    if (!entry) {
        // The key goes into the record as its extra text, so the message can name it.
        DI_REPORT(TB_ERRKIND_NEW, 0, kLocDocSet, xml::kMsgCannotCreateKey, key);
        DI_CALL(kLocSetStringItem, -1);
        return -1;
    }
    // The value comes in as plain text and is stored escaped, the form get_string_item expects.
    // The flag tells this piece from those still as they were read.
    entry->content = xml::escape(value);
    entry->changed = true;
    return 0;
}

// Type 0 makes the entries read-only and type 1 lets them be changed. A higher type, such as 2, is
// refused before the flag is touched, so the earlier setting stays in force.
int32_t set_keyset_type(VQSObject dictionary, uint32_t keyset) {
    XmlRecord *r = record(dictionary);
    if (!r) {
        DI_INVALID(kLocSetKeysetType);
        return -1;
    }
    if (keyset > 1) {
        DI_UNIMPLEMENTED(kLocSetKeysetType);
        return -1;
    }
    r->updatable = keyset == 1;
    return 0;
}

int32_t get_keyset_type(VQSObject dictionary, uint32_t *keyset) {
    XmlRecord *r = record(dictionary);
    if (!r || !keyset) {
        DI_INVALID(kLocGetKeysetType);
        return -1;
    }
    *keyset = r->updatable ? 1 : 0;
    return 0;
}

int32_t read(VQSObject dictionary, VQSObject pool) {
    XmlRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocRead);
        return -1;
    }
    std::string bytes;
    char buffer[4096];
    // Only a count of 0 ends the loop, so a short read does not: 5000 bytes may come as 4096, then
    // 904, then 0. The bytes are appended by count because the buffer has no terminator and may
    // contain zeros.
    for (;;) {
        int32_t got = DPRead(buffer, 1, sizeof buffer, pool);
        // The pieces have not been touched yet, so a failing pool leaves the earlier entries in
        // place. The records go from 2270 through 2266 to 2253.
        if (got < 0) {
            DI_REPORT(TB_ERRKIND_NEW, 0, kLocGetChar, xml::kMsgGetCharacterFailed, nullptr);
            DI_CALL(kLocDocRead, -1);
            DI_CALL(kLocRead, -1);
            return -1;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    xml::ReadError error;
    if (xml::read_document(bytes, r->keyName, r->pieces, &error) != 0) {
        // Chooses the innermost place to blame. A duplicate identifier is recorded at 2277, then
        // 2266 and 2253. An error with neither of the two messages starts at 2266 itself, and the
        // test further down keeps that location from being recorded twice.
        const int32_t where = error.message == xml::kMsgDuplicateIdentifier ? kLocHandleElement
                              : error.message == xml::kMsgGetCharacterFailed ? kLocGetChar
                                                                              : kLocDocRead;
        DI_REPORT(TB_ERRKIND_NEW, 0, where, error.message, error.extra.empty() ? nullptr : error.extra.c_str());
        if (where != kLocDocRead) DI_CALL(kLocDocRead, -1);
        DI_CALL(kLocRead, -1);
        return -1;
    }
    return 0;
}

int32_t write(VQSObject dictionary, VQSObject pool, TBWChar **mimeType) {
    if (mimeType) *mimeType = nullptr;
    XmlRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    // An empty list is an error and not an empty document, so writing before anything has been
    // read fails here.
    if (r->pieces.empty()) {
        DI_REPORT(TB_ERRKIND_NEW, 0, kLocDocWrite, xml::kMsgEmptyDictionary, nullptr);
        DI_CALL(kLocWrite, -1);
        return -1;
    }
    // Pieces go to the pool one by one, so when one fails, those before it have already been sent.
    for (const xml::Piece &piece : r->pieces) {
        std::string bytes = xml::piece_bytes(piece);
        if (bytes.empty()) continue;
        if (int32_t st = DPBigWrite(bytes.data(), static_cast<int32_t>(bytes.size()), pool); st != 0) {
            // The pool's status is the cause in all three records, at 2278, 2267 and 2257.
            DI_REPORT(TB_ERRKIND_NEW, st, kLocNodeWrite, xml::kMsgNodeWriteFailed, nullptr);
            DI_REPORT(TB_ERRKIND_CALL, st, kLocDocWrite, xml::kMsgWriteNodeFailed, nullptr);
            DI_CALL(kLocWrite, st);
            return -1;
        }
    }
    // The flush comes before the MIME type is asked for, so if that last call fails, -1 is
    // returned although the whole document has been written.
    if (int32_t st = DPFlush(pool); st != 0) {
        DI_REPORT(TB_ERRKIND_CALL, st, kLocDocWrite, xml::kMsgFlushFailed, nullptr);
        DI_CALL(kLocWrite, st);
        return -1;
    }
    if (mimeType) {
        if (int32_t st = ObjectDictionary_GetWriteMIMETypeW(dictionary, mimeType); st != 0) {
            DI_CALL(kLocWrite, st);
            return -1;
        }
    }
    return 0;
}

// The item operations the XML dictionary does not support.
int32_t remove_item(VQSObject, const TBWChar *) {
    DI_UNIMPLEMENTED(kLocRemoveItem);
    return -1;
}
int32_t remove_all(VQSObject) {
    DI_UNIMPLEMENTED(kLocRemoveAll);
    return -1;
}
int32_t get_item(VQSObject, const TBWChar *, VQSObject *item) {
    if (item) *item = nullptr;
    DI_UNIMPLEMENTED(kLocGetItem);
    return -1;
}
int32_t set_item(VQSObject, const TBWChar *, VQSObject) {
    DI_UNIMPLEMENTED(kLocSetItem);
    return -1;
}
int32_t get_item_with_lock(VQSObject, const TBWChar *, VQSObject *lock, VQSObject *item) {
    if (lock) *lock = nullptr;
    if (item) *item = nullptr;
    DI_UNIMPLEMENTED(kLocGetItemWithLock);
    return -1;
}
int32_t item_exists(VQSObject, const TBWChar *, int32_t *exists) {
    // -1 stands for absent, so a caller that overlooks the failed status takes the key as missing.
    if (exists) *exists = -1;
    DI_UNIMPLEMENTED(kLocItemExists);
    return -1;
}
int32_t get_forward_iterator(VQSObject, VQSObject *iterator) {
    if (iterator) *iterator = nullptr;
    DI_UNIMPLEMENTED(kLocGetForwardIterator);
    return -1;
}
int32_t release_lock(VQSObject, VQSObject) {
    DI_UNIMPLEMENTED(kLocReleaseLock);
    return -1;
}

modulekit::ClassGuard g_guard;
// The types are registered with the manager in this order.
const char16_t *const kTypes[] = {u"text/xml", u"text/html"};

} // namespace

int32_t register_xml_dictionary_class() {
    static modulekit::Table<24> object;
    object.version = kVersion11;
    // Slots 0 and 1 are filled here, unlike in the XFDL dictionary, because the keyset type lives
    // in this class's own record.
    object.set(0, &set_keyset_type);
    object.set(1, &get_keyset_type);
    object.set(2, &remove_item);
    object.set(3, &remove_all);
    object.set(4, &get_item);
    object.set(5, &set_item);
    object.set(6, &get_item_with_lock);
    object.set(7, &item_exists);
    object.set(8, &read);
    object.set(9, &write);
    object.set(10, &get_forward_iterator);
    object.set(11, &release_lock);
    static modulekit::Table<4> strings;
    strings.version = kVersion11;
    strings.set(0, &get_string_item);
    strings.set(1, &set_string_item);
    // Its methods take wide strings, so its own slots are registered as wide.
    modulekit::ClassDefinition def = string_dictionary_definition(
        kClass, kVersion11, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, kLocRegister, kObjectSource);
    def.levelCount = 3;
    def.levels[1] = {object.epv(), nullptr};
    def.levels[2] = {strings.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_token;
    // The count has to match the length of kTypes, since the registration loop indexes by it. The
    // false selects dictionary MIME types over constraint types.
    return register_dictionary_class(def, g_guard, {kTypes, 2, false, kVersion11});
}

} // namespace tb::dictionary
