// Three updates the change listeners run: re-encoding an option's value when its
// "encoding" attribute changes, moving the whole form to another XFDL version when its
// version option changes, and the state of the form's signatures when a covered element
// changes.
#define FM_SOURCE u"src/formmodel/options/version_encoding"

#include <cstring>
#include <string>

#include "DataPool.h"
#include "DataPoolFilter.h"
#include "DataPoolManager.h"
#include "Element.h"
#include "Event.h"
#include "MutationEvent.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "options/options_internal.h"
#include "support/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::formmodel::options {
namespace {

constexpr int32_t kLocEncoding = 3454;
constexpr int32_t kLocVersion = 3271;
constexpr int32_t kLocSignatures = 12081;
constexpr int32_t kMsgNoFilter = 12486;
constexpr uint32_t kVersion600 = 0x06000300;
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

// ---- encodings ----

struct Pool {
    VQSObject p = nullptr;
    ~Pool() {
        if (p) DPClose(&p);
    }
};

struct Bytes {
    uint8_t *data = nullptr;
    int32_t size = 0;
    ~Bytes() { zt_free(data); }
};

// The data-pool filter registered for a content encoding (a new reference).
TBStatus filter_for(const std::u16string &encoding, Held *filter) {
    const char16_t *criteria[] = {u"content-encoding", encoding.c_str()};
    int16_t match = 3;
    VQSObject registry = VQSGetGlobalVQXW();
    TBStatus st = registry ? VQXLookupInterfaceW(registry, u"com.vexo.io.DataPoolFilter", 0x01000300u, 0, criteria,
                                                 2, &match, filter->out())
                           : -1;
    if (st == 0 && !*filter) {
        FM_REPORT(TB_ERRKIND_NEW, 0, kLocEncoding, kMsgNoFilter, encoding.c_str());
        return -1;
    }
    if (st != 0) FM_CALL(kLocEncoding, st);
    return st;
}

// The bytes that `in` encodes in `encoding`.
TBStatus decode(const std::string &in, const std::u16string &encoding, Bytes *out) {
    Held filter;
    TBStatus st = filter_for(encoding, &filter);
    if (st != 0) return st;
    Pool temporary, filtered;
    st = DPOpenTemporaryW(u"wb", &temporary.p);
    if (st == 0 && !in.empty()) st = DPBigWrite(in.data(), static_cast<int32_t>(in.size()), temporary.p);
    if (st == 0) st = DPChangeAccessModeW(temporary.p, u"rb");
    if (st == 0) st = DPOpenFilterW(filter, temporary.p, u"rb", &filtered.p);
    if (st == 0) st = DPReadAvailable(filtered.p, &out->data, &out->size);
    if (st != 0) FM_CALL(kLocEncoding, st);
    return st;
}

// `in` encoded in `encoding`.
TBStatus encode(const Bytes &in, const std::u16string &encoding, Bytes *out) {
    Held filter;
    TBStatus st = filter_for(encoding, &filter);
    if (st != 0) return st;
    Pool temporary, filtered;
    st = DPOpenTemporaryW(u"wb", &temporary.p);
    if (st == 0) st = DPOpenFilterW(filter, temporary.p, u"wb", &filtered.p);
    if (st == 0 && in.size > 0 && DPWrite(in.data, in.size, 1, filtered.p) != 1) st = -1;
    // Closing the filter pool completes the encoding.
    if (st == 0) st = DPClose(&filtered.p);
    if (st == 0) st = DPChangeAccessModeW(temporary.p, u"rb");
    if (st == 0) st = DPReadAvailable(temporary.p, &out->data, &out->size);
    if (st != 0) FM_CALL(kLocEncoding, st);
    return st;
}

// Set while the handler puts an attribute back, so that the change it raises converts
// nothing.
thread_local bool t_restoring = false;

// ---- versions ----

// Moves one element in namespace `from` to `to` (its local name as its whole qualified name).
// An element that declares the default namespace on itself (the form element) may not hold a
// name of another namespace than its own declaration's: the declaration is taken off for the
// rename and put back after it, moved to `to` where it declared `from`.
TBStatus move_one(VQSObject element, const std::u16string &from, const std::u16string &to) {
    Text ns;
    TBStatus st = Node_GetNamespaceURIW(element, ns.out());
    if (st == 0 && ns.p && from == ns.p) {
        Text name;
        st = Node_GetLocalNameW(element, name.out());
        // The DOM's booleans: 0 is true.
        int32_t present = -1;
        Text declared;
        if (st == 0) st = Element_HasAttributeNSW(element, kXmlnsNamespace, u"xmlns", &present);
        const bool declares = st == 0 && present == 0;
        if (st == 0 && declares) st = Element_GetAttributeNSW(element, kXmlnsNamespace, u"xmlns", declared.out());
        if (st == 0 && declares) st = Element_RemoveAttributeNSW(element, kXmlnsNamespace, u"xmlns");
        if (st == 0) st = Element_SetQualifiedNameW(element, to.c_str(), name.p);
        if (st == 0 && declares) {
            const std::u16string value = declared.p ? declared.p : u"";
            st = Element_SetAttributeNSW(element, kXmlnsNamespace, u"xmlns", value == from ? to.c_str() : value.c_str());
        }
    }
    return st;
}

// Moves every element of the subtree in namespace `from` to `to`, depth first: a loop over
// child, sibling and parent links (no depth deepens the stack); `depth` counts the levels
// below `element`.
TBStatus move_namespace(VQSObject element, const std::u16string &from, const std::u16string &to) {
    TBStatus st = move_one(element, from, to);
    Held current;
    if (st == 0) st = Node_GetFirstChildByType(element, 1, current.out());
    size_t depth = current ? 1 : 0;
    while (st == 0 && current) {
        if ((st = move_one(current, from, to)) != 0) break;
        Held next;
        if ((st = Node_GetFirstChildByType(current, 1, next.out())) != 0) break;
        if (next) {
            current = std::move(next);
            ++depth;
            continue;
        }
        while (st == 0 && current) {
            if ((st = Node_GetNextSiblingByType(current, 1, next.out())) != 0) break;
            if (next) {
                current = std::move(next);
                break;
            }
            if (--depth == 0) {
                current = Held();
                break;
            }
            Held parent;
            st = Node_GetParentNode(current, parent.out());
            current = std::move(parent);
        }
    }
    return st;
}

std::u16string version_text(uint32_t version) {
    Text text;
    if (ZUConvertVersionNumberToStringW(version, text.out()) != 0) return u"";
    return text.str();
}

// ---- signatures ----

// The element a signature's reference names, resolved from `from`. A reference of a page
// and an item sid ("PAGE1.SIG1") is found through the sids; any other through the DOM.
TBStatus signature_element(VQSObject from, const TBWChar *reference, Held *out) {
    out->reset();
    std::u16string ref(reference);
    const size_t dot = ref.find(u'.');
    const bool plain = dot != std::u16string::npos && ref.find(u'.', dot + 1) == std::u16string::npos &&
                       ref.find_first_of(u"[]@-") == std::u16string::npos && dot > 0 && dot + 1 < ref.size();
    if (!plain) return Element_GetSingleByReferenceW(from, u"XFDL", reference, 0x10000, nullptr, out->out());
    Held root, page;
    TBStatus st = Element_GetAncestorByType(from, 1, root.out());
    if (st == 0 && root) st = Element_GetElementBySIDW(root, ref.substr(0, dot).c_str(), page.out());
    if (st == 0 && page) st = Element_GetElementBySIDW(page, ref.substr(dot + 1).c_str(), out->out());
    return st;
}

} // namespace

// The version option of the form: "version" of the form global item, in an XFDL namespace.
bool is_form_version_option(VQSObject option) {
    Text name;
    int32_t inXfdl = -1;
    if (Node_GetLocalNameW(option, name.out()) != 0 || name.str() != u"version") return false;
    if (Node_IsInXFDLNamespace(option, &inXfdl) != 0 || inXfdl != 0) return false;
    Held item, globalPage, form;
    if (Node_GetParentNode(option, item.out()) != 0 || !item) return false;
    if (Node_GetParentNode(item, globalPage.out()) != 0 || !globalPage) return false;
    if (Node_GetParentNode(globalPage, form.out()) != 0 || !form) return false;
    uint32_t formType = 0;
    if (Element_GetXFDLType(form, &formType) != 0 || formType != 1) return false;
    Text itemSid, pageSid, itemName, pageName;
    Element_GetXFDLAttributeW(item, u"sid", itemSid.out());
    Element_GetXFDLAttributeW(globalPage, u"sid", pageSid.out());
    Node_GetLocalNameW(item, itemName.out());
    Node_GetLocalNameW(globalPage, pageName.out());
    return itemSid.str() == u"global" && pageSid.str() == u"global" && itemName.str() == u"global" &&
           pageName.str() == u"globalpage";
}

TBStatus FormModelListener_HandleEncodingChanges(VQSObject option, VQSObject event) {
    if (!option || !event) {
        FM_INVALID(kLocEncoding);
        return -1;
    }
    if (t_restoring) return 0;
    Text value;
    TBStatus st = Element_GetXFDLValueW(option, value.out());
    if (st != 0) {
        FM_CALL(kLocEncoding, st);
        return st;
    }
    if (value.empty()) return 0;
    Text previous, next;
    if ((st = MutationEvent_GetPrevValueW(event, previous.out())) != 0 ||
        (st = MutationEvent_GetNewValueW(event, next.out())) != 0) {
        FM_CALL(kLocEncoding, st);
        return st;
    }
    const std::u16string from = previous.empty() ? u"xml" : previous.str();
    const std::u16string to = next.str();
    // The new value is computed whole before anything is written; on any failure the
    // attribute goes back to the encoding that the value's bytes are in.
    char *narrow = nullptr;
    st = cp_convertWToA(value.p, &narrow);
    std::string text = narrow ? narrow : "";
    cp_freeA(narrow);
    Bytes decoded, encoded;
    if (st == 0) {
        if (from == u"xml") {
            decoded.data = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(text.size() ? text.size() : 1)));
            if (!decoded.data) st = -1;
            else {
                std::memcpy(decoded.data, text.data(), text.size());
                decoded.size = static_cast<int32_t>(text.size());
            }
        } else {
            st = decode(text, from, &decoded);
        }
    }
    std::string result;
    if (st == 0 && to == u"xml") result.assign(reinterpret_cast<const char *>(decoded.data), decoded.size);
    else if (st == 0 && (st = encode(decoded, to, &encoded)) == 0)
        result.assign(reinterpret_cast<const char *>(encoded.data), encoded.size);
    TBWChar *wide = nullptr;
    // The new value is text: its bytes must be UTF-8 without a zero byte.
    if (st == 0 && result.find('\0') != std::string::npos) st = -1;
    if (st == 0) st = cp_convertAToW(result.c_str(), &wide);
    if (st == 0) st = Element_SetXFDLValueW(option, wide ? wide : u"");
    cp_freeW(wide);
    if (st != 0) {
        FM_CALL(kLocEncoding, st);
        t_restoring = true;
        Element_SetXFDLAttributeW(option, u"encoding", previous.p ? previous.p : u"");
        t_restoring = false;
    }
    return st;
}

TBStatus FormModelListener_ApplyVersionChange(VQSObject node, const TBWChar *newVersion, const TBWChar *oldVersion) {
    if (!node || !newVersion || !oldVersion) {
        FM_INVALID(kLocVersion);
        return -1;
    }
    uint32_t current = 0, next = 0, previous = 0;
    Held root;
    TBStatus st = Node_GetXFDLVersion(node, &current);
    if (st == 0) st = Element_GetAncestorByType(node, 1, root.out());
    if (st == 0 && !root) st = -1;
    if (st == 0) st = ZUConvertVersionStringToNumberW(newVersion, &next);
    if (st == 0) st = ZUConvertVersionStringToNumberW(oldVersion, &previous);
    // "6.0" names the release 6.0.0 of the table, as "6.0.0" does.
    for (uint32_t *number : {&next, &previous}) *number = TB_XFDL_TABLE_NUMBER(*number);
    if (st != 0) {
        FM_CALL(kLocVersion, st);
        return st;
    }
    // Both versions are checked before anything changes: a version without a row in the
    // table changes nothing.
    for (auto [number, text] : {std::pair{next, newVersion}, std::pair{previous, oldVersion}})
        if (!known_xfdl_version(number)) {
            FM_REPORT(TB_ERRKIND_NEW, 0, kLocVersion, TB_MSG_CALL_FAILED, text);
            return -1;
        }
    if (next < kVersion600) {
        st = Element_SetXFDLAttributeW(root, u"version", newVersion);
    } else if (current < kVersion600) {
        Held attribute, removed;
        st = Element_GetXFDLAttributeNodeW(root, u"version", attribute.out());
        if (st == 0 && attribute) st = Element_RemoveAttributeNode(root, attribute, removed.out());
    }
    const std::u16string from = xfdl_namespace_of(previous), to = xfdl_namespace_of(next);
    if (st == 0 && from != to) st = move_namespace(root, from, to);
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns:xfdl", to.c_str());
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns", to.c_str());
    if (st != 0) FM_CALL(kLocVersion, st);
    return st;
}

TBStatus FormModelListener_UpdateSignatureState(VQSObject node, VQSObject document, int32_t kind,
                                                TBFormGlobals *globals) {
    if (!node || !document) {
        FM_INVALID(kLocSignatures);
        return -1;
    }
    uint16_t type = 0;
    TBStatus st = Node_GetNodeType(node, &type);
    if (st != 0 || type != 1) return st;
    // A document without signatures has no signature state to update: every change of
    // its options would only be asked whether it is controlled and transient for nothing.
    if (globals && (!globals->signatures || globals->signatureCount <= 0)) return 0;
    int32_t controlled = -1, transient = -1;
    if ((st = Node_IsControlled(node, &controlled)) != 0 || (st = Element_IsTransient(node, &transient)) != 0) {
        FM_CALL(kLocSignatures, st);
        return st;
    }
    if (controlled == 0 || transient == 0) return 0;
    if (!globals && (st = globals_of(document, &globals, kLocSignatures)) != 0) return st;
    SignatureEntry *entries = globals->signatures;
    const int32_t count = entries ? globals->signatureCount : 0;
    if (kind == 2 || kind == 3) {
        for (int32_t j = 0; j < count; ++j)
            if (entries[j].reference) entries[j].flags &= ~0x2u;
        return 0;
    }
    if (kind != 1) return 0;
    bool covered = false;
    for (int32_t j = 0; j < count; ++j) {
        if (!entries[j].reference) continue;
        Held signature;
        if ((st = signature_element(node, entries[j].reference, &signature)) != 0) {
            FM_CALL(kLocSignatures, st);
            return st;
        }
        if (!signature) continue;
        int32_t answer = -1;
        if ((st = Node_CheckSignatureStatus(node, 1, signature, -1, &answer)) != 0) {
            FM_CALL(kLocSignatures, st);
            return st;
        }
        if (answer != 0) continue;
        entries[j].flags &= ~0x2u;
        covered = true;
        if (entries[j].state != 0 && entries[j].state != 16) continue;
        if ((st = FormModelListener_MarkSignatureChanged(j, signature, globals)) != 0) return st;
        for (int32_t i = 0; i < count; ++i) {
            if (i == j || !entries[i].reference || !(entries[i].flags & 0x4u) || entries[i].approver != j ||
                (entries[i].state != 0 && entries[i].state != 16))
                continue;
            Held linked;
            if ((st = signature_element(node, entries[i].reference, &linked)) != 0) {
                FM_CALL(kLocSignatures, st);
                return st;
            }
            if (linked && (st = FormModelListener_MarkSignatureChanged(i, linked, globals)) != 0) return st;
        }
    }
    if (covered)
        for (int32_t j = 0; j < count; ++j)
            if (entries[j].reference && (entries[j].flags & 0x4u) && entries[j].state == 1) entries[j].flags &= ~0x2u;
    return 0;
}

TBStatus FormModelListener_MarkSignatureChanged(int32_t index, VQSObject signature, TBFormGlobals *globals) {
    if (!signature || !globals || index < 0 || index >= globals->signatureCount) {
        FM_INVALID(kLocSignatures);
        return -1;
    }
    globals->signatures[index].state = 32;
    // The event goes to the form's top form node (the form node of the root) and carries
    // the signature's form node.
    // The form nodes belong to their elements: the conversion adds no reference to them.
    Held root;
    VQSObject formNode = nullptr, topNode = nullptr;
    TBStatus st = OMUtils_ConvertToFormNodeP(signature, &formNode);
    if (st == 0) st = Element_GetAncestorByType(signature, 1, root.out());
    if (st == 0 && root) st = OMUtils_ConvertToFormNodeP(root, &topNode);
    if (st == 0 && (!formNode || !topNode)) st = -1;
    if (st == 0) st = VQSNotifyListenersOfObjectW(topNode, formNode, 24112);
    if (st != 0) FM_CALL(kLocSignatures, st);
    return st;
}

} // namespace tb::formmodel::options

using namespace tb::formmodel::options;

TBStatus FormModelListener_HandleVersionChanges(VQSObject, VQSObject event) {
    ActualOnDebugStringfW(u"FORMMODELListener_HandleVersionChanges");
    if (!event) {
        FM_INVALID(kLocVersion);
        return -1;
    }
    Text previous, next;
    TBStatus st = 0;
    if (VQSObject_IsInstanceOfW(event, u"com.Tamberly.dom.events.MutationEvent") == 0) {
        if ((st = MutationEvent_GetPrevValueW(event, previous.out())) == 0)
            st = MutationEvent_GetNewValueW(event, next.out());
    }
    Held element;
    if (st == 0) st = Event_GetCurrentNode(event, element.out());
    if (st == 0 && !element) st = -1;
    if (st != 0) {
        FM_CALL(kLocVersion, st);
        return st;
    }
    // Only the form's own version option moves the form.
    if (!is_form_version_option(element)) return 0;
    if (next.empty() && (st = Element_GetXFDLValueW(element, next.out())) != 0) {
        FM_CALL(kLocVersion, st);
        return st;
    }
    if (next.empty()) return 0;
    std::u16string old = previous.str();
    if (old.empty()) {
        uint32_t current = 0;
        if ((st = Node_GetXFDLVersion(element, &current)) != 0) {
            FM_CALL(kLocVersion, st);
            return st;
        }
        old = version_text(current);
    }
    st = FormModelListener_ApplyVersionChange(element, next.p, old.c_str());
    if (st != 0) FM_CALL(kLocVersion, st);
    return st;
}
