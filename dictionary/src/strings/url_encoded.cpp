// The URL-encoded string dictionary: reads and writes the form-submission encoding
// (key=value pairs joined by "&"); after a read its keys are fixed.
#include <string>

#include "DataPool.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "tamberly/dictionary_functions.h"
#include "strings/url_pairs.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/zu_url.h"

#define DI_SOURCE u"src/dictionary/HTMLURLEncodedStringDictionary"

namespace tb::dictionary {
namespace {

constexpr const char16_t *kClass = u"com.vexo.HTMLURLEncodedStringDictionary";
constexpr int32_t kLocRegister = 2226;
constexpr int32_t kLocRead = 2227;
constexpr int32_t kLocWrite = 2228;
constexpr int32_t kMsgDuplicateKeys = 2229;
constexpr int32_t kPresent = 0;

int32_t read(VQSObject dictionary, VQSObject pool) {
    if (!dictionary || !pool) {
        DI_INVALID(kLocRead);
        return -1;
    }
    HeldW whole;
    int32_t count = 0;
    if (int32_t st = DPToStringW(pool, &count, &whole.p); st != 0) {
        DI_CALL(kLocRead, st);
        return -1;
    }
    std::u16string_view text = whole.p ? std::u16string_view(whole.p) : std::u16string_view();
    for (const EncodedPair &pair : split_url_pairs(text)) {
        std::u16string rawKey(pair.key), rawValue(pair.value);
        HeldW key, value;
        key.p = ZUURLDecodeW(rawKey.c_str());
        value.p = key.p ? ZUURLDecodeW(rawValue.c_str()) : nullptr;
        if (!key.p || !value.p) {
            DI_CALL(kLocRead, -1);
            return -1;
        }
        int32_t exists = -1;
        if (int32_t st = ObjectDictionary_ItemExistsW(dictionary, key.p, &exists); st != 0) {
            DI_CALL(kLocRead, st);
            return -1;
        }
        if (exists == kPresent) {
            DI_REPORT(TB_ERRKIND_NEW, 0, kLocRead, kMsgDuplicateKeys, key.p);
            return -1;
        }
        if (int32_t st = StringDictionary_SetStringItemW(dictionary, key.p, value.p); st != 0) {
            DI_CALL(kLocRead, st);
            return -1;
        }
    }
    // The keys read are the dictionary's keys from now on.
    if (int32_t st = ObjectDictionary_SetKeysetType(dictionary, 0); st != 0) DI_CALL(kLocRead, st);
    return 0;
}

int32_t write(VQSObject dictionary, VQSObject pool, TBWChar **mimeType) {
    if (mimeType) *mimeType = nullptr;
    if (!dictionary || !pool) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    std::u16string text;
    {
        Held iterator;
        if (int32_t st = StringDictionary_GetForwardStringIterator(dictionary, iterator.out()); st != 0) {
            DI_CALL(kLocWrite, st);
            return -1;
        }
        for (bool first = true;; first = false) {
            HeldW key, value;
            if (int32_t st = StringDictionaryIterator_GetNextStringW(iterator.o, &key.p, &value.p); st != 0) {
                DI_CALL(kLocWrite, st);
                return -1;
            }
            if (!key.p) break;
            HeldW codedKey, codedValue;
            codedKey.p = ZUURLEncodeW(key.p);
            codedValue.p = codedKey.p ? ZUURLEncodeW(value.p ? value.p : u"") : nullptr;
            if (!codedKey.p || !codedValue.p) {
                DI_CALL(kLocWrite, -1);
                return -1;
            }
            if (!first) text += u'&';
            text += codedKey.p;
            text += u'=';
            text += codedValue.p;
        }
    }
    if (!text.empty()) {
        if (int32_t st = DPSeek(pool, 0, 0); st != 0) {
            DI_CALL(kLocWrite, st);
            return -1;
        }
        if (DPPrintfW(pool, u"%s", text.c_str()) < 0) {
            DI_CALL(kLocWrite, -1);
            return -1;
        }
    }
    if (mimeType) {
        if (int32_t st = ObjectDictionary_GetWriteMIMETypeW(dictionary, mimeType); st != 0) {
            DI_CALL(kLocWrite, st);
            return -1;
        }
    }
    return 0;
}

modulekit::ClassGuard g_guard;
const char16_t *const kTypes[] = {u"x-www-form-urlencoded", u"x-www-form-encoded",
                                  u"application/x-www-form-urlencoded", u"application/x-www-form-encoded"};

} // namespace

int32_t register_url_encoded_class() {
    static modulekit::Table<24> object;
    object.version = kVersion11;
    object.set(8, &read);
    object.set(9, &write);
    modulekit::ClassDefinition def = string_dictionary_definition(
        kClass, kVersion11, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, kLocRegister, DI_SOURCE);
    def.levelCount = 3;
    def.levels[1] = {object.epv(), nullptr};
    return register_dictionary_class(def, g_guard, {kTypes, 4, false, kVersion11});
}

} // namespace tb::dictionary
