// The template string dictionary: reads a text template and writes it back with every
// marker "#$#key#$#" replaced by the key's value. Narrow strings.
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "strings/template_expand.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/datapool_functions.h"

#define DI_SOURCE u"src/dictionary/TemplateStringDictionary"

namespace tb::dictionary {
namespace {

constexpr const char16_t *kClass = u"com.vexo.TemplateStringDictionary";
constexpr int32_t kLocRegister = 1400;
constexpr int32_t kLocCreation = 1401;
constexpr int32_t kLocWrite = 1403;
constexpr int32_t kLocRead = 1404;
constexpr int32_t kMsgNoEndMarker = 1405;

struct TemplateRecord {
    VQSObject pool = nullptr; // the template text, a temporary pool
};
int32_t g_token = 0;

TemplateRecord *record(VQSObject object) { return record_of<TemplateRecord>(object, g_token, kClass); }

TBStatus on_creation(VQSObject object) {
    auto *r = new (std::nothrow) TemplateRecord;
    if (!r) {
        DI_NO_MEMORY(kLocCreation);
        return -1;
    }
    if (int32_t st = DPOpenTemporary("wb", &r->pool); st != 0 || !r->pool) {
        delete r;
        DI_CALL(kLocCreation, st ? st : -1);
        return -1;
    }
    if (!attach_record(object, g_token, kClass, r)) {
        DPClose(&r->pool);
        delete r;
        DI_CALL(kLocCreation, -1);
        return -1;
    }
    return 0;
}

TBStatus on_destruction(VQSObject object) {
    TemplateRecord *r = detach_record<TemplateRecord>(object, g_token, kClass);
    if (!r) return 0;
    if (r->pool) DPClose(&r->pool);
    delete r;
    return 0;
}

int32_t read(VQSObject dictionary, VQSObject pool) {
    TemplateRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocRead);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, true, DI_SOURCE, kLocRead)) return -1;
    // Reopening for writing discards the previous template.
    if (int32_t st = DPChangeAccessMode(r->pool, "wb"); st != 0) {
        DI_CALL(kLocRead, st);
        return -1;
    }
    if (int32_t st = DPCopyFile(pool, r->pool, 0); st != 0) {
        DI_CALL(kLocRead, st);
        return -1;
    }
    return 0;
}

int32_t write(VQSObject dictionary, VQSObject pool, char **mimeType) {
    if (mimeType) *mimeType = nullptr;
    TemplateRecord *r = record(dictionary);
    if (!r || !pool) {
        DI_INVALID(kLocWrite);
        return -1;
    }
    ObjectLock lock;
    if (!lock.take(dictionary, false, DI_SOURCE, kLocWrite)) return -1;
    int32_t st = DPChangeAccessMode(r->pool, "rb");
    if (st == 0) st = DPSeek(r->pool, 0, 0);
    HeldA whole;
    int32_t count = 0;
    if (st == 0) st = DPToString(r->pool, &count, &whole.p);
    if (st != 0) {
        DI_CALL(kLocWrite, st);
        return -1;
    }
    std::string text = whole.p ? std::string(whole.p, static_cast<size_t>(count > 0 ? count : 0)) : std::string();
    auto lookup = [dictionary](const std::string &key, std::string &value) {
        HeldA found;
        if (int32_t s = StringDictionary_GetStringItem(dictionary, key.c_str(), &found.p); s != 0) {
            DI_CALL(kLocWrite, s);
            return false;
        }
        value = found.p ? found.p : "";
        return true;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        std::string key;
        switch (expand_template_line(line, lookup, &key)) {
        case ExpandResult::Done:
            break;
        case ExpandResult::NoEndMarker:
            DI_REPORT(TB_ERRKIND_NEW, 0, kLocWrite, kMsgNoEndMarker, nullptr);
            return -1;
        case ExpandResult::TooManyExpansions: {
            // A value that keeps bringing markers back: the line is not written.
            std::u16string name(key.begin(), key.end());
            DI_REPORT(TB_ERRKIND_NEW, 0, kLocWrite, TB_MSG_CALL_FAILED, name.c_str());
            return -1;
        }
        case ExpandResult::LookupFailed:
            return -1;
        }
        if (line.empty()) continue;
        if (int32_t ws = DPBigWrite(line.data(), static_cast<int32_t>(line.size()), pool); ws != 0) {
            DI_CALL(kLocWrite, ws);
            return -1;
        }
    }
    if (int32_t rs = lock.release(); rs != 0) {
        DI_CALL(kLocWrite, rs);
        return -1;
    }
    if (mimeType) {
        if (int32_t ms = ObjectDictionary_GetWriteMIMEType(dictionary, mimeType); ms != 0) {
            DI_CALL(kLocWrite, ms);
            return -1;
        }
    }
    return 0;
}

modulekit::ClassGuard g_guard;
const char16_t *const kTypes[] = {u"application/x-templatestringdictionary"};

} // namespace

int32_t register_template_class() {
    static modulekit::Table<24> object;
    object.version = kVersion11;
    object.set(8, &read);
    object.set(9, &write);
    // narrow strings
    modulekit::ClassDefinition def =
        string_dictionary_definition(kClass, kVersion11, VQS_CLASS_COUNTED, kLocRegister, DI_SOURCE);
    def.levelCount = 3;
    def.levels[1] = {object.epv(), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_token;
    return register_dictionary_class(def, g_guard, {kTypes, 1, false, kVersion11});
}

} // namespace tb::dictionary
