// Form-node methods: enclosures and data-model instances. An enclosure is a "data" item
// whose "mimedata" option holds a file's bytes under a content encoding, with "mimetype",
// "filename" and "datagroup" describing it. These methods enclose a file, extract it,
// find an enclosure by its file name and remove it from a data group; four more move an
// instance of the form's XML data model between the form and a file or data pool.
#include <cstdio>
#include <string>
#include <unordered_set>

#include "BindModel.h"
#include "BindModelElement.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Element.h"
#include "Instance.h"
#include "MIMEManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnode/naming.h"
#include "formnode/node.h"
#include "formnode/scoped.h"
#include "formnode/slot_check.h"
#include "formnode/writing.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "platform/utf.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocEncloseFile = 2043;
constexpr int32_t kLocExtractFile = 2044;
constexpr int32_t kLocRemoveEnclosure = 2045;
constexpr int32_t kLocFindByEnclosure = 2138;
constexpr int32_t kLocExtractInstanceToPool = 3713;
constexpr int32_t kLocExtractInstance = 3714;
constexpr int32_t kLocEncloseInstanceFromPool = 3715;
constexpr int32_t kLocEncloseInstance = 3716;

constexpr int32_t kMsgIdentifierMismatch = 5994;
constexpr int32_t kMsgGroupNeeded = 6209;
constexpr int32_t kMsgNoBindModel = 11678;
constexpr int32_t kMsgNoInstance = 5973;

constexpr int16_t kCodeDatagroup = 0x4006;
constexpr int16_t kCodeFilename = 0x400A;
constexpr int16_t kCodeMimedata = 0x401F;
constexpr int16_t kCodeMimetype = 0x4020;
constexpr uint32_t kFindOnly = 0x10000u;
constexpr uint32_t kFindOrCreate = 0x10001u;
constexpr uint32_t kFindItem = 0x20000u;
constexpr uint32_t kFindNext = 0x40000u;
constexpr uint32_t kFindPage = 0x60000u;
constexpr uint32_t kVersion300 = 0x03000300u;
constexpr uint32_t kVersion600 = 0x06000300u;

// The last component of a path, after its last "/" or "\": a name taken from a form or a
// foreign system never carries a directory with it.
std::u16string last_component(const char16_t *path) {
    std::u16string s = path ? path : u"";
    size_t cut = s.find_last_of(u"/\\");
    return cut == std::u16string::npos ? s : s.substr(cut + 1);
}

// ---- enclosing and extracting files ----

// Fills an enclosure item: its MIME type, file name, data group and bytes.
int32_t fill_enclosure(VQSObject item, const char16_t *path, const char16_t *mimeType, const char16_t *group) {
    WText foundType;
    if (!mimeType) {
        Held mime;
        int32_t st = MIMEManager_GetSingleton(&mime.p);
        if (st == 0) st = MIMEManager_FindMIMETypeW(mime.p, path, &foundType.p);
        if (st != 0) {
            NC_CALL(kLocEncloseFile, st);
            return -1;
        }
        mimeType = foundType.p;
    }
    if (int16_t st = ZFLSetLiteralByRefW(item, nullptr, kCodeMimetype, mimeType); st != 0) {
        NC_REPORT(TB_ERRKIND_NEW, st, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    const std::u16string fileName = last_component(path);
    if (int16_t st = ZFLSetLiteralByRefW(item, nullptr, kCodeFilename, fileName.c_str()); st != 0) {
        NC_REPORT(TB_ERRKIND_NEW, st, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    const uint32_t version = ZFLGetFormVersion(item);
    if (version == 0) {
        NC_CALL(kLocEncloseFile, 0);
        return -1;
    }
    if (group) {
        // Before 3.0.0 only the part after the first dot is written as the data group.
        std::u16string written = group;
        if (version < kVersion300) {
            size_t dot = written.find(u'.');
            if (dot != std::u16string::npos) written = written.substr(dot + 1);
        }
        if (int16_t st = ZFLSetLiteralByRefW(item, u"[0]", kCodeDatagroup, written.c_str()); st != 0) {
            NC_REPORT(TB_ERRKIND_NEW, st, kLocEncloseFile, TB_MSG_CALL_FAILED, group);
            return -1;
        }
    }
    VQSObject mimedata = ZFLDereferenceW(item, nullptr, kCodeMimedata, kFindOrCreate);
    if (!mimedata) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    {
        Pool file;
        file.p = DPOpenFileW(path, u"rb");
        int16_t st = file.p ? DPReadAvailable(file.p, &bytes, &count) : -1;
        if (int16_t cs = file.close(); st == 0) st = cs;
        if (st != 0) {
            zt_free(bytes);
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, path);
            return -1;
        }
    }
    WText encoding;
    if (int32_t st = ZFLGetXFDLAttributeW(mimedata, u"encoding", &encoding.p); st != 0) {
        zt_free(bytes);
        NC_CALL(kLocEncloseFile, st);
        return -1;
    }
    if (!encoding.p || !*encoding.p) {
        const char16_t *chosen = version >= kVersion600 ? u"base64-gzip" : u"base64";
        if (int32_t st = ZFLSetXFDLAttributeW(mimedata, u"encoding", chosen); st != 0) {
            zt_free(bytes);
            NC_REPORT(TB_ERRKIND_NEW, st, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
    }
    // The "mimedata" node takes the buffer when the bytes are stored; a failure leaves it here.
    if (!bytes && !(bytes = static_cast<uint8_t *>(zt_malloc(1)))) {
        NC_NO_MEMORY(kLocEncloseFile);
        return -1;
    }
    if (int16_t st = ZFLSetBinMemLiteralByRefW(mimedata, nullptr, 0, bytes, count); st != 0) {
        zt_free(bytes);
        NC_CALL(kLocEncloseFile, st);
        return -1;
    }
    return 0;
}

VQSObject enclose_file(VQSObject node, const TBWChar *path, const TBWChar *mimeType, const TBWChar *group,
                       const TBWChar *itemName) {
    if (!node || !path) {
        NC_INVALID(kLocEncloseFile);
        return nullptr;
    }
    uint32_t kind = 0;
    if (kind_of(node, &kind, kLocEncloseFile) != 0) return nullptr;
    VQSObject item = nullptr;
    bool created = false;
    if (kind == kKindForm && !group) {
        NC_REPORT(TB_ERRKIND_CALL, 0, kLocEncloseFile, kMsgGroupNeeded, nullptr);
        return nullptr;
    }
    if (kind == kKindForm || kind == kKindPage) {
        VQSObject target = node;
        if (group) {
            std::u16string g = group;
            size_t dot = g.rfind(u'.');
            if (dot != std::u16string::npos) {
                target = ZFLDereferenceW(node, g.substr(0, dot).c_str(), 0, kFindPage);
                if (!target) {
                    NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, group);
                    return nullptr;
                }
            }
        }
        WText name;
        if (itemName) {
            name.p = cp_strdupW(itemName);
        } else {
            name.p = ZFLGenerateUniqueNameW(target, u"data");
        }
        if (!name.p) {
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
            return nullptr;
        }
        if (itemName && check_created_name(target, kPlaceLastChild, u"data", name.p, "ZFLEncloseFile",
                                           kLocEncloseFile) != 0)
            return nullptr;
        item = ZFLCreateW(target, kPlaceLastChild, u"data", nullptr, nullptr, name.p);
        if (!item) {
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, name.p);
            return nullptr;
        }
        created = true;
    } else {
        // An item holds itself; for any other node the reference methods find its item.
        item = kind == kKindItem ? node : ZFLDereferenceW(node, nullptr, 0, kFindItem);
        if (!item) {
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
            return nullptr;
        }
        if (itemName) {
            // All four are kept by the item.
            char16_t *type = nullptr, *literal = nullptr, *compute = nullptr, *identifier = nullptr;
            if (int16_t st = ZFLGetInfoW(item, &type, &literal, &compute, &identifier); st != 0) {
                NC_REPORT(TB_ERRKIND_NEW, st, kLocEncloseFile, TB_MSG_CALL_FAILED, nullptr);
                return nullptr;
            }
            if (!same(identifier, itemName)) {
                NC_REPORT(TB_ERRKIND_NEW, 0, kLocEncloseFile, kMsgIdentifierMismatch, nullptr);
                return nullptr;
            }
        }
    }
    if (fill_enclosure(item, path, mimeType, group) != 0) {
        if (created) ZFLDestroy(item);
        return nullptr;
    }
    return item;
}

int32_t extract_file(VQSObject node, const TBWChar *path) {
    if (!node || !path) {
        NC_INVALID(kLocExtractFile);
        return -1;
    }
    VQSObject mimedata = ZFLDereferenceW(node, nullptr, kCodeMimedata, kFindOnly);
    if (!mimedata) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocExtractFile, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    // The bytes belong to the "mimedata" node.
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    if (int16_t st = ZFLGetBinMemLiteralByRefW(mimedata, nullptr, 0, &bytes, &count); st != 0) {
        NC_CALL(kLocExtractFile, st);
        return -1;
    }
    // The file is replaced whole once the bytes are written (a failing close loses written
    // data as surely as a failing write, and leaves the file as it was).
    return write_replacing(path, kLocExtractFile, [&](VQSObject pool) {
        const int16_t st = count > 0 ? DPBigWrite(bytes, count, pool) : 0;
        if (st != 0) NC_CALL(kLocExtractFile, st);
        return int32_t(st);
    });
}

VQSObject find_by_enclosure(VQSObject node, const TBWChar *reference, const TBWChar *path) {
    if (!node || !path) {
        NC_INVALID(kLocFindByEnclosure);
        return nullptr;
    }
    const std::u16string sought = last_component(path);
    // A reference whose next match leads back to a node already seen would go round for
    // ever: the walk stops there.
    std::unordered_set<VQSObject> seen;
    for (VQSObject found = ZFLDereferenceW(node, reference, 0, kFindNext); found;
         found = ZFLDereferenceW(found, reference, 0, kFindNext)) {
        if (!seen.insert(found).second) return nullptr;
        WText name;
        if (int16_t st = ZFLGetLiteralByRefExW(found, nullptr, nullptr, kCodeFilename, nullptr, found, &name.p);
            st != 0) {
            NC_REPORT(TB_ERRKIND_NEW, st, kLocFindByEnclosure, TB_MSG_CALL_FAILED, nullptr);
            return nullptr;
        }
        if (name.p && sought == name.p) return found;
    }
    return nullptr;
}

int32_t remove_enclosure(VQSObject node, const TBWChar *group) {
    if (!node) {
        NC_INVALID(kLocRemoveEnclosure);
        return -1;
    }
    uint32_t kind = 0;
    if (kind_of(node, &kind, kLocRemoveEnclosure) != 0) return -1;
    VQSObject item = kind == kKindItem ? node : ZFLDereferenceW(node, nullptr, 0, kFindItem);
    if (!item) {
        NC_CALL(kLocRemoveEnclosure, 0);
        return -1;
    }
    auto destroy = [](VQSObject doomed) {
        if (int16_t st = ZFLDestroy(doomed); st != 0) {
            NC_CALL(kLocRemoveEnclosure, st);
            return -1;
        }
        return 0;
    };
    if (!group) return destroy(item);
    VQSObject datagroup = ZFLDereferenceW(item, nullptr, kCodeDatagroup, kFindOnly);
    if (!datagroup) return destroy(item);
    VQSObject first = ZFLGetChildren(datagroup);
    if (!first) return 0;
    for (VQSObject argument = first; argument; argument = ZFLGetNext(argument)) {
        char16_t *literal = nullptr;  // kept by the argument
        if (int16_t st = ZFLGetLiteralW(argument, &literal); st != 0) {
            NC_CALL(kLocRemoveEnclosure, st);
            return -1;
        }
        if (!same(literal, group)) continue;
        // The last group of an enclosure takes the whole enclosure with it.
        if (argument == first && !ZFLGetNext(first)) return destroy(item);
        return destroy(argument);
    }
    return 0;
}

// ---- data-model instances ----

// The data-model instance `id` of the node's form (a new reference). A missing
// "bindmodel" element reports `noModelMessage` (with kind `noModelKind`); a missing
// instance `noInstanceMessage`. With `refuser` (the C function called), a form older than
// 6.0, whose bindmodel option is no data model, and a missing instance are refused with 107
// naming that function, the argument and why.
int32_t find_instance(VQSObject node, const char16_t *id, VQSObject *instance, int32_t location, int32_t noModelKind,
                      int32_t noModelMessage, int32_t noInstanceMessage, const char *refuser = nullptr) {
    *instance = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, location, 119902); st != 0) return st;
    if (refuser) {
        if (const uint32_t version = ZFLGetFormVersion(node); version != 0 && version < kVersion600) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "%u.%u", version >> 24, (version >> 16) & 0xFF);
            refuse_argument_by(refuser, location,
                               std::string("the node (its first argument) is of a form of XFDL ") + shown +
                                   ", which holds no data model (a data model is read from forms of XFDL 6.0 and "
                                   "later)");
            return -1;
        }
    }
    Held bindElement, face, model;
    int32_t st = Element_GetSingleByReferenceW(element, u"XFDL", u"global.global.bindmodel", 0, nullptr,
                                                &bindElement.p);
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!bindElement.p) {
        NC_REPORT(noModelKind, 0, location, noModelMessage, nullptr);
        if (refuser) {
            // Over the record of the missing model, the refusal the caller reads: which
            // function, which argument, and why.
            const uint32_t version = ZFLGetFormVersion(node);
            char shown[16];
            std::snprintf(shown, sizeof shown, "%u.%u", version >> 24, (version >> 16) & 0xFF);
            refuse_argument_by(refuser, location,
                               std::string("the node (its first argument) is of a form of XFDL ") + shown +
                                   " that has no data model (its global item holds no bindmodel option), so it "
                                   "holds no instance \"" +
                                   platform::utf16_to_utf8(id ? id : u"") + "\"");
        }
        return -1;
    }
    st = VQSObject_QueryInterfaceW(bindElement.p, u"com.Tamberly.bindmodel.BindModelElement", &face.p);
    if (st == 0 && !face.p) st = -1;
    if (st == 0) st = BindModelElement_GetBindModel(face.p, &model.p);
    if (st == 0 && !model.p) st = -1;
    if (st == 0) st = BindModel_GetInstanceByIDW(model.p, id, instance);
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!*instance && refuser) {
        refuse_argument_by(refuser, location,
                           "the instance id (its second argument) \"" + platform::utf16_to_utf8(id) +
                               "\" names no instance of the form's data model");
        return -1;
    }
    if (!*instance) {
        NC_REPORT(TB_ERRKIND_CALL, 0, location, noInstanceMessage, noInstanceMessage == kMsgNoInstance ? id : nullptr);
        return -1;
    }
    return 0;
}

int32_t extract_instance_to_pool(VQSObject node, const TBWChar *id, VQSObject trigger, const TBWChar *names,
                                 VQSObject pool, uint32_t, const TBWChar *scheme, const TBWChar *reference,
                                 VQSObject relative) {
    if (!node || !id || !pool) {
        NC_INVALID(kLocExtractInstanceToPool);
        return -1;
    }
    Held instance;
    if (int32_t st = find_instance(node, id, &instance.p, kLocExtractInstanceToPool, TB_ERRKIND_NEW, kMsgNoBindModel,
                                   TB_MSG_CALL_FAILED, "ZFLExtractInstanceToPool");
        st != 0)
        return st;
    TBWChar **list = nullptr;
    int32_t count = 0;
    if (names) {
        count = ZUBuildListW(names, u' ', &list);
        if (count < 0) {
            NC_CALL(kLocExtractInstanceToPool, count);
            return -1;
        }
    }
    Held triggerNode, relativeNode;
    int32_t st = trigger ? OMUtils_ConvertToNode(trigger, &triggerNode.p) : 0;
    if (st == 0 && relative) st = OMUtils_ConvertToNode(relative, &relativeNode.p);
    if (st == 0)
        st = Instance_WriteToPoolW(instance.p, pool, triggerNode.p, 0, list, count, scheme, reference, relativeNode.p);
    if (list) cp_freelistW(&list, count);
    if (st != 0) {
        NC_CALL(kLocExtractInstanceToPool, st);
        return -1;
    }
    return 0;
}

// Whether an instance id holds a character that no XML text holds (so that no instance of a
// form has it); the id as a person reads it goes to `shown`, such characters as U+XXXX.
bool holds_no_xml_character(const TBWChar *id, std::string *shown, std::string *first) {
    bool found = false;
    std::u16string plain;
    for (const TBWChar *c = id; *c; ++c) {
        const char16_t u = *c;
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        const bool paired = surrogate && u <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF;
        if (paired) {
            plain += u;
            plain += *++c;
            continue;
        }
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF || surrogate) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(u));
            if (!found) *first = code;
            found = true;
            *shown += platform::utf16_to_utf8(plain) + code;
            plain.clear();
            continue;
        }
        plain += u;
    }
    *shown += platform::utf16_to_utf8(plain);
    return found;
}

int32_t enclose_instance_from_pool(VQSObject node, const TBWChar *id, VQSObject pool, uint32_t, const TBWChar *scheme,
                                   const TBWChar *reference, VQSObject relative, int16_t replace) {
    if (!node || !id || !pool) {
        NC_INVALID(kLocEncloseInstanceFromPool);
        return -1;
    }
    std::string shown, first;
    if (holds_no_xml_character(id, &shown, &first)) {
        refuse_argument_by("ZFLEncloseInstanceFromPool", kLocEncloseInstanceFromPool,
                           "the instance id \"" + shown + "\" holds " + first +
                               ", which no XML text holds, so no instance of the form has that id");
        return -1;
    }
    Held instance;
    if (int32_t st = find_instance(node, id, &instance.p, kLocEncloseInstanceFromPool, TB_ERRKIND_CALL,
                                   TB_MSG_CALL_FAILED, kMsgNoInstance);
        st != 0)
        return st;
    Held relativeNode;
    int32_t st = relative ? OMUtils_ConvertToNode(relative, &relativeNode.p) : 0;
    if (st == 0) st = Instance_ReadFromPoolW(instance.p, pool, 0, scheme, reference, relativeNode.p, replace);
    if (st != 0) {
        if (!pass_refusal_of("Instance_ReadFromPool", "ZFLEncloseInstanceFromPool", kLocEncloseInstanceFromPool))
            NC_CALL(kLocEncloseInstanceFromPool, st);
        return -1;
    }
    return 0;
}

int32_t extract_instance(VQSObject node, const TBWChar *id, VQSObject trigger, const TBWChar *names,
                         const TBWChar *path, uint32_t flags, const TBWChar *scheme, const TBWChar *reference,
                         VQSObject relative) {
    if (!node || !path) {
        NC_INVALID(kLocExtractInstance);
        return -1;
    }
    return write_replacing(path, kLocExtractInstance, [&](VQSObject pool) {
        const int16_t st = ZFLExtractInstanceToPoolW(node, id, trigger, names, pool, flags, scheme, reference, relative);
        if (st != 0 && !pass_refusal_of("ZFLExtractInstanceToPool", "ZFLExtractInstance", kLocExtractInstance))
            NC_CALL(kLocExtractInstance, st);
        return int32_t(st);
    });
}

int32_t enclose_instance(VQSObject node, const TBWChar *id, const TBWChar *path, uint32_t flags,
                         const TBWChar *scheme, const TBWChar *reference, VQSObject relative, int16_t replace) {
    if (!node || !path) {
        NC_INVALID(kLocEncloseInstance);
        return -1;
    }
    Pool file;
    if (!(file.p = DPOpenFileW(path, u"rb"))) {
        NC_REPORT(TB_ERRKIND_CALL, 0, kLocEncloseInstance, TB_MSG_CALL_FAILED, path);
        return -1;
    }
    int16_t st = ZFLEncloseInstanceFromPoolW(node, id, file.p, flags, scheme, reference, relative, replace);
    // The refusal of what the file holds, or of the id, is this function's own.
    const bool refused = st != 0 && pass_refusal_of("ZFLEncloseInstanceFromPool", "ZFLEncloseInstance", kLocEncloseInstance);
    if (int16_t cs = file.close(); st == 0) st = cs;
    if (st != 0) {
        if (!refused) NC_CALL(kLocEncloseInstance, st);
        return -1;
    }
    return 0;
}

} // namespace

bool pass_refusal_of(const char *inner, const char *function, int32_t location) {
    int32_t kind = 0, message = 0;
    TBWChar *said = nullptr;
    ZERetrieveErrorW(0, nullptr, &kind, nullptr, nullptr, &message, &said);
    const std::string text = said ? platform::utf16_to_utf8(said) : std::string();
    cp_freeW(said);
    const std::string prefix = std::string(inner) + ": ";
    if (kind != TB_ERRKIND_NEW || message != TB_MSG_INVALID_PARAMETERS || text.rfind(prefix, 0) != 0) return false;
    refuse_argument_by(function, location, text.substr(prefix.size()));
    return true;
}

void fill_enclosure_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLEncloseFile, enclose_file);
    NC_SLOT(table, ZFLExtractFile, extract_file);
    NC_SLOT(table, ZFLRemoveEnclosure, remove_enclosure);
    NC_SLOT(table, ZFLFindByEnclosure, find_by_enclosure);
    NC_SLOT(table, ZFLExtractInstanceToPool, extract_instance_to_pool);
    NC_SLOT(table, ZFLExtractInstance, extract_instance);
    NC_SLOT(table, ZFLEncloseInstanceFromPool, enclose_instance_from_pool);
    NC_SLOT(table, ZFLEncloseInstance, enclose_instance);
}

} // namespace tb::nodecompat
