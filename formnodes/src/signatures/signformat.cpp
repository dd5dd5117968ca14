// The engine search of a signature: a signformat's parameters become the engine's init
// data, the security manager elects the engine, and the signature object of a signature
// item is read from its "mimedata".
//
// The keys "DoCRLCheck", "TruncateCertChain" and "HWND" steer the engine's revocation
// checks, chain handling and dialogs; they belong to the system, not to the form. A form's
// signformat that names them has them dropped, and the system sets them after the form's
// parameters are copied. Which engines a form may name at all is the security manager's
// "AllowedEngines" policy, applied when it elects an engine.
#include <cstdio>
#include <string>

#include "ConfigManager.h"
#include "DefaultSignature.h"
#include "DictionaryManager.h"
#include "MIMEManager.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "signatures/signatures.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"

#define NC_SOURCE u"digisign_signformat"

namespace tb::nodecompat::digisign {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int32_t kMsgVerifierTooEarly = 3572;
constexpr int32_t kMsgNoAlgorithm = 13590;
constexpr int32_t kMsgUndecodableSignature = 13534;
constexpr int32_t kFormDatumWindow = 12050;
constexpr int16_t kOptionSignformat = 0x404C;
constexpr int16_t kOptionMimedata = 0x401F;

bool reserved_key(const char16_t *name) {
    return cp_strcmpW(name, u"DoCRLCheck") == 0 || cp_strcmpW(name, u"TruncateCertChain") == 0 ||
           cp_strcmpW(name, u"HWND") == 0;
}

// Splits a signformat into its parameter list.
int32_t split(const char16_t *signformat, SignParams *params) {
    OwnedRef mime;
    int32_t st = MIMEManager_GetSingleton(mime.out());
    if (st == 0 && !mime) st = -1;
    TBWChar *type = nullptr, *subtype = nullptr;
    TBWChar **names = nullptr, **values = nullptr;
    int32_t nameCount = 0, valueCount = 0;
    if (st == 0) st = MIMEManager_BreakIntoPartsW(mime, signformat, &type, &subtype, &names, &nameCount, &values,
                                                  &valueCount);
    cp_freeW(type);
    cp_freeW(subtype);
    if (st != 0 || nameCount != valueCount) {
        cp_freelistW(&names, nameCount);
        cp_freelistW(&values, valueCount);
        return st != 0 ? st : -1;
    }
    params->names = names;
    params->values = values;
    params->count = nameCount;
    return 0;
}

// The engine's "formNodeP" datum: a typed value whose interface is the node.
int32_t point_engine_at(VQSObject engine, VQSObject node, bool replace) {
    OwnedRef datum;
    int32_t st = SecurityEngine_GetObjectDataW(engine, u"formNodeP", datum.out());
    if (st != 0) return st;
    if (datum && !replace) return VQUDSetInterface(datum, node);
    if (!replace) return 0;
    datum.reset(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    if (!datum) return -1;
    if ((st = VQUDSetFreeValueFlag(datum, 0)) != 0) return st; // the value lets the node go with it
    if ((st = VQUDSetInterface(datum, node)) != 0) return st;
    return SecurityEngine_SetObjectDataW(engine, u"formNodeP", datum);
}

// The system's keys of the init data: revocation checks by distribution point only when
// the configuration turns them on, the parent window, and chain truncation for old forms.
int32_t set_system_keys(VQSObject node, VQSObject dict) {
    OwnedRef config;
    OwnedText value;
    bool crl = false;
    if (ConfigManager_GetSingleton(config.out()) == 0 && config &&
        ConfigManager_GetFromCurrentConfigW(config, u"checkCRLDistributionPoints", value.out()) == 0 && value.p)
        crl = cp_strcmpW(value.p, u"on") == 0;
    int32_t st = 0;
    if (crl) st = StringDictionary_SetStringItemW(dict, u"DoCRLCheck", u"yes");
    void *window = nullptr;
    int16_t got = ZFLGetFormDataW(node, kFormDatumWindow, &window);
    if (got == TB_MSG_NO_LIST_ENTRY) window = nullptr;
    else if (got != 0 && st == 0) st = got;
    char number[32];
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(reinterpret_cast<intptr_t>(window)));
    char16_t wide[32] = {};
    for (size_t i = 0; number[i] && i + 1 < std::size(wide); ++i) wide[i] = static_cast<char16_t>(number[i]);
    if (st == 0) st = StringDictionary_SetStringItemW(dict, u"HWND", wide);
    if (st == 0 && ZFLGetFormVersion(node) < kVersion50)
        st = StringDictionary_SetStringItemW(dict, u"TruncateCertChain", u"yes");
    return st;
}

// The signature object of an item from its "mimedata": made by the engine, or a plain
// signature object ("cannot be checked", 0x8000) without one. Null when the item holds no
// bytes.
int32_t signature_from_item(VQSObject node, VQSObject engine, VQSObject *signature) {
    *signature = nullptr;
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    // The bytes are kept by the node: used, never freed.
    int16_t st = ZFLGetBinMemLiteralByRef(node, nullptr, kOptionMimedata, &bytes, &length);
    if (st != 0) {
        // The decoder's own records name neither the item nor what it was decoding.
        OwnedText reference;
        ZFLGetReferenceW(node, reference.out());
        NC_REPORT(TB_ERRKIND_CALL, st, kLocParseSignFormatString, kMsgUndecodableSignature,
                  reference.p ? reference.p : u"");
        UndecodableSignatureData::seen() = true;
        return st;
    }
    int32_t made = 0;
    if (length >= 1 && bytes) {
        if (engine) {
            made = SecurityEngine_GetSignatureFromBlob(engine, bytes, length, signature);
        } else {
            VQSObject plain = VQSObject_AllocateObjectW(u"com.vexo.security.DefaultSignature", 0x01010300u, -1, 0);
            if (!plain) made = -1;
            if (made == 0) made = DefaultSignature_SetStatus(plain, 0x8000u);
            if (made == 0) made = DefaultSignature_SetBlob(plain, bytes, length);
            if (made == 0) *signature = plain;
            else release(plain);
        }
    }
    if (made != 0) {
        release(*signature);
        *signature = nullptr;
    }
    return made;
}

} // namespace

int32_t parse_sign_format_string(VQSObject node, int32_t operation, const char16_t *signformat, SignParams *params,
                                 VQSObject *engine, char16_t **engineName, VQSObject *signature,
                                 int32_t reportLocation) {
    constexpr int32_t loc = kLocParseSignFormatString;
    if (params) *params = SignParams{};
    if (engine) *engine = nullptr;
    if (engineName) *engineName = nullptr;
    if (signature) *signature = nullptr;
    if (!node && signature) {
        NC_INVALID(loc);
        return 107;
    }
    SignParams list;
    if (signformat) {
        if (int32_t st = split(signformat, &list); st != 0) {
            NC_CALL(loc, st);
            return st;
        }
    }
    // The list goes to the caller when asked for, else it is freed on every path.
    struct ListOwner {
        SignParams *list, *out;
        bool handed = false;
        ~ListOwner() {
            if (!handed) cleanup_parameters(list);
        }
    } owner{&list, params};
    auto hand_list = [&] {
        if (params) {
            *params = list;
            list = SignParams{};
        }
    };
    if (!engine && !engineName && !signature) {
        hand_list();
        return 0;
    }

    // A signature already known for the item, and its engine's init data.
    OwnedRef found, chosen, dict;
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    if (node) {
        if (int32_t st = get_sig_info(node, nullptr, &table, &index); st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (table && index >= 0 && table->signatures[index].signature) {
            add_ref(table->signatures[index].signature);
            found.reset(table->signatures[index].signature);
        }
    }
    int32_t st = 0;
    if (found) {
        st = Signature_GetEngine(found, chosen.out());
        if (st == 0 && chosen) st = point_engine_at(chosen, node, false);
        if (st == 0 && chosen) st = SecurityEngine_GetInitData(chosen, dict.out());
    }
    if (st == 0 && !dict) {
        OwnedRef dm;
        st = DictionaryManager_GetSingleton(dm.out());
        if (st == 0 && !dm) st = -1;
        if (st == 0) st = DictionaryManager_CreateW(dm, u"application/x-stringdictionary", dict.out());
        if (st == 0 && !dict) st = -1;
    }
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }

    // The form's parameters, last to first so that the first of a name wins.
    const char16_t *engineParam = nullptr;
    bool verifier = false;
    for (int32_t i = list.count - 1; i >= 0; --i) {
        const char16_t *name = list.names[i];
        const char16_t *value = list.values[i];
        if (!name) continue;
        if (cp_strcmpW(name, u"engine") == 0) engineParam = value;
        if (cp_strcmpW(name, u"verifier") == 0) verifier = true;
        if (reserved_key(name) || !value || !value[0]) continue;
        if ((st = StringDictionary_SetStringItemW(dict, name, value)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
    }
    if (verifier && node && ZFLGetFormVersion(node) < kVersion52) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgVerifierTooEarly, nullptr);
        return -1;
    }

    if (!found) {
        if (node && (st = set_system_keys(node, dict)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
        OwnedRef manager;
        st = SecurityManager_GetSingleton(manager.out());
        if (st == 0 && !manager) st = -1;
        if (st == 0) st = SecurityManager_DetermineSecurityEngine(manager, dict, static_cast<uint32_t>(operation),
                                                                  chosen.out());
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
    }
    dict.reset();

    if (!chosen && reportLocation != 0) {
        NC_REPORT(TB_ERRKIND_NEW, 0, reportLocation, kMsgNoAlgorithm, engineParam);
        return 0;
    }
    if (chosen) {
        OwnedRef factory;
        st = SecurityEngine_GetSecurityEngineFactory(chosen, factory.out());
        if (st == 0 && !found) st = point_engine_at(chosen, node, true);
        OwnedText name;
        if (st == 0 && engineName && factory) st = SecurityEngineFactory_GetNameW(factory, name.out());
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (engineName) *engineName = name.release();
    }

    if (signature) {
        if (!found) {
            OwnedRef made;
            st = signature_from_item(node, chosen, made.out());
            if (st != 0) {
                if (engineName) {
                    cp_freeW(*engineName);
                    *engineName = nullptr;
                }
                NC_CALL(loc, st);
                return st;
            }
            // The table may have moved while the engine worked: look the entry up again.
            if (get_sig_info(node, nullptr, &table, &index) == 0 && table && index >= 0) {
                if (made) {
                    add_ref(made);
                    release(table->signatures[index].signature);
                    table->signatures[index].signature = made;
                } else {
                    clear_signature_entry(table, index);
                    table->signatureFlags |= SIG_ITEM_WITHOUT_DATA;
                }
            }
            *signature = made.release();
        } else {
            *signature = found.release();
        }
    }
    if (engine) *engine = chosen.release();
    hand_list();
    return 0;
}

int32_t parse_sign_format(VQSObject node, int32_t operation, SignParams *params, VQSObject *engine,
                          char16_t **engineName, VQSObject *signature, int32_t reportLocation) {
    if (params) *params = SignParams{};
    if (engine) *engine = nullptr;
    if (engineName) *engineName = nullptr;
    if (signature) *signature = nullptr;
    if (!node) {
        NC_INVALID(kLocParseSignFormat);
        return 107;
    }
    // The literal is kept by the node: copied, never freed.
    TBWChar *kept = nullptr;
    if (int16_t st = ZFLGetLiteralByRefW(node, nullptr, kOptionSignformat, &kept); st != 0) {
        NC_CALL(kLocParseSignFormat, st);
        return st;
    }
    const std::u16string signformat = kept ? kept : u"";
    int32_t st = parse_sign_format_string(node, operation, kept ? signformat.c_str() : nullptr, params, engine,
                                          engineName, signature, reportLocation);
    if (st != 0) NC_CALL(kLocParseSignFormat, st);
    return st;
}

} // namespace tb::nodecompat::digisign
