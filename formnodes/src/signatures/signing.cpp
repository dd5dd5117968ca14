// Making a signature: the signature item of a signature button is created (or reused),
// the button's filters are copied into it, the certificate signs the bytes the signature
// covers, the bytes are stored in the item's "mimedata" and the covered nodes are locked.
//
// A signing that signs nothing is no success: the operations that sign for a signer name
// fail (13521, with the certificate's status word as cause) whenever no signature was
// made. Content that another document could share signed bytes with is refused before
// anything is signed (13521, naming the construct).
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Certificate.h"
#include "DefaultSignature.h"
#include "DistinguishedName.h"
#include "Document.h"
#include "Element.h"
#include "MIMEManager.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "SecurityEngine.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "signatures/signatures.h"
#include "signatures/verify.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

#define NC_SOURCE u"digisign_signing"

namespace tb::nodecompat::digisign {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int32_t kMsgNoPrivateKey = 13511;
constexpr int32_t kMsgTriggerSigned = 13512;
constexpr int32_t kMsgNotSignatureType = 13513;
constexpr int32_t kMsgReadonly = 13514;
constexpr int32_t kMsgNoSignatureOption = 13515;
constexpr int32_t kMsgItemExists = 13516;
constexpr int32_t kMsgCreateFailed = 13521;
constexpr int32_t kMsgTriggerOfAnotherForm = 13533;

constexpr int16_t kItemSignature = 0x2014;
constexpr int16_t kOptType = 0x4033;
constexpr int16_t kOptEditstate = 0x4009;
constexpr int16_t kOptSignature = 0x4044;
constexpr int16_t kOptSignformat = 0x404C;
constexpr int16_t kOptSigner = 0x4046;
constexpr int16_t kOptFullname = 0x405A;
constexpr int16_t kOptMimedata = 0x401F;
constexpr int16_t kOptLayoutinfo = 0x4064;
constexpr int16_t kOptColorinfo = 0x4083;
constexpr uint32_t kOptionFlag = 0x00010000u;
constexpr uint32_t kItemFlag = 0x00020000u;

const char16_t *kXmlnsUri = u"http://www.w3.org/2000/xmlns/";

// The filter options copied from the button, in copy order, with the first form version
// that copies each.
struct Filter {
    int16_t code;
    uint32_t since;
};
constexpr Filter kFilters[] = {
    {0x4048, kVersion44Copy}, {0x4047, kVersion44Copy}, {0x4045, kVersion44Copy}, {0x4049, kVersion44Copy},
    {0x404A, kVersion44Copy}, {0x404B, kVersion44Copy}, {0x405B, kVersion44Copy}, {0x405D, kVersion44Copy},
    {0x407F, kVersion62},     {0x4086, kVersion62},
};

std::u16string text(const TBWChar *p) { return p ? std::u16string(p) : std::u16string(); }

std::u16string literal(VQSObject node, int16_t code) {
    TBWChar *kept = nullptr; // kept by the node: copied, never freed
    if (ZFLGetLiteralByRefW(node, nullptr, code, &kept) != 0) return {};
    return text(kept);
}

std::u16string api_namespace() {
    const std::string s = TB_NAMESPACE_BASE_URI "/API";
    return std::u16string(s.begin(), s.end());
}

VQSObject element_of_node(VQSObject node) {
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocCreateSignatureInternal, kLocCreateSignatureInternal) != 0) return nullptr;
    return element;
}

// The certificate's legacy display name: "CN, e-mail" (or the one that exists), with the
// signing name and ": " first when `prefix` is set. A status word of the certificate's
// subject name goes to `code`.
int32_t legacy_subject_name(VQSObject certificate, bool prefix, uint32_t *code, std::u16string *name) {
    *code = 0;
    name->clear();
    OwnedRef dn;
    int32_t st = Certificate_GetSubjectDistinguishedName(certificate, code, dn.out());
    if (st != 0 || *code != 0) return st;
    std::u16string cn, mail;
    if (dn) {
        OwnedText value;
        int32_t flag = 0;
        if (DistinguishedName_GetDataByPathW(dn, u"CN", -1, &flag, value.out()) == 0) cn = text(value.p);
        if (DistinguishedName_GetW(dn, 3, 0, value.out()) == 0) mail = text(value.p);
    }
    if (mail.empty()) {
        OwnedText value;
        int32_t flag = 0;
        if (Certificate_GetDataByPathW(certificate, u"SubjectAlternateName:RFC822Name", -1, &flag, value.out()) == 0)
            mail = text(value.p);
    }
    std::u16string base = !cn.empty() && !mail.empty() ? cn + u", " + mail : cn.empty() ? mail : cn;
    if (base.empty()) return 0;
    if (prefix) {
        OwnedText signing;
        if ((st = Certificate_GetSigningNameW(certificate, signing.out())) != 0) return st;
        base = text(signing.p) + u": " + base;
    }
    *name = std::move(base);
    return 0;
}

// The namespace declarations in scope at an element: prefix ("" for the default) and URI,
// nearest first wins.
std::vector<std::pair<std::u16string, std::u16string>> in_scope(VQSObject element) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    OwnedRef at;
    add_ref(element);
    at.reset(element);
    while (at) {
        uint16_t type = 0;
        if (Node_GetNodeType(at, &type) != 0 || type != 1) break;
        OwnedRef map;
        uint32_t count = 0;
        if (Node_GetAttributes(at, map.out()) == 0 && map) NamedNodeMap_GetLength(map, &count);
        for (uint32_t i = 0; i < count; ++i) {
            OwnedRef attr;
            if (NamedNodeMap_Item(map, i, attr.out()) != 0 || !attr) continue;
            OwnedText uri, prefix, local, value;
            Node_GetNamespaceURIW(attr, uri.out());
            if (text(uri.p) != kXmlnsUri) continue;
            Node_GetPrefixW(attr, prefix.out());
            Node_GetLocalNameW(attr, local.out());
            Node_GetNodeValueW(attr, value.out());
            std::u16string p = prefix.p && prefix.p[0] ? text(local.p) : u"";
            bool known = false;
            for (const auto &e : out) known = known || e.first == p;
            if (!known) out.emplace_back(p, text(value.p));
        }
        OwnedRef up;
        Node_GetParentNode(at, up.out());
        at.reset(up.release());
    }
    return out;
}

} // namespace

namespace {

// Removes the element's own XFDL "compute" and "transient" attributes.
int32_t strip_one(VQSObject element, const std::u16string &xfdlUri) {
    int32_t present = -1;
    int32_t st = Element_RemoveAttributeNSW(element, xfdlUri.c_str(), u"compute");
    if (st == 0) st = Element_HasAttributeNSW(element, xfdlUri.c_str(), u"transient", &present);
    if (st == 0 && present == 0) {
        st = Element_RemoveAttributeNSW(element, xfdlUri.c_str(), u"transient");
        if (st == 0) st = Node_SetUserDataW(element, u"TransientValue", nullptr, nullptr);
    }
    if (st != 0) NC_CALL(kLocStripComputes, st);
    return st;
}


} // namespace

// Removes the XFDL attributes "compute" and "transient" throughout a copied option; a
// removed "transient" takes the element's transient value with it. The elements are
// taken in document order by child, sibling and parent links: no depth deepens the stack.
int32_t strip_computes(VQSObject element, const std::u16string &xfdlUri) {
    if (int32_t st = strip_one(element, xfdlUri); st != 0) return st;
    OwnedRef first;
    Node_GetFirstChild(element, first.out());
    OwnedRef current = first ? element_from(first, true) : OwnedRef();
    size_t depth = current ? 1 : 0;
    while (current) {
        if (int32_t st = strip_one(current, xfdlUri); st != 0) return st;
        OwnedRef child;
        Node_GetFirstChild(current, child.out());
        if (child) child = element_from(child, true);
        if (child) {
            current = std::move(child);
            ++depth;
            continue;
        }
        // Up to the nearest element below `element` with a following element sibling.
        while (current) {
            OwnedRef next = element_from(current, false);
            if (next) {
                current = std::move(next);
                break;
            }
            if (--depth == 0) {
                current.reset();
                break;
            }
            OwnedRef parent;
            Node_GetParentNode(current, parent.out());
            current = std::move(parent);
        }
    }
    return 0;
}

// The declarations in scope at the trigger that the signature item lacks.
std::vector<std::pair<std::u16string, std::u16string>> missing_namespaces(VQSObject trigger, VQSObject item) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    const auto at_item = in_scope(item);
    for (const auto &d : in_scope(trigger)) {
        bool there = false;
        for (const auto &e : at_item) there = there || e == d;
        if (!there) out.push_back(d);
    }
    return out;
}

int32_t apply_namespaces(VQSObject element, const std::vector<std::pair<std::u16string, std::u16string>> &pairs) {
    for (const auto &[prefix, uri] : pairs) {
        if (uri.empty()) continue;
        const std::u16string local = prefix.empty() ? u"xmlns" : prefix;
        const std::u16string qname = prefix.empty() ? u"xmlns" : u"xmlns:" + prefix;
        int32_t present = -1;
        int32_t st = Element_HasAttributeNSW(element, kXmlnsUri, local.c_str(), &present);
        if (st == 0 && present != 0) st = Element_SetAttributeNSW(element, kXmlnsUri, qname.c_str(), uri.c_str());
        if (st != 0) {
            NC_CALL(kLocApplyNamespaces, st);
            return st;
        }
    }
    return 0;
}

namespace {

// Whether the existing item may be reused: exactly one uncontrolled "layoutinfo" and
// otherwise only uncontrolled "colorinfo" options.
bool reusable(VQSObject item) {
    int layout = 0;
    bool other = false;
    for (VQSObject c = ZFLGetChildren(item); c; c = ZFLGetNext(c)) {
        if (ZFLIsControlled(c) == 0) continue;
        const int16_t code = ZFLGetRefCode(c);
        if (code == kOptLayoutinfo) ++layout;
        else if (code != kOptColorinfo) other = true;
    }
    return layout == 1 && !other;
}

// Copies the button's filter options into the signature item.
int32_t copy_filters(VQSObject trigger, VQSObject item, uint32_t version) {
    const bool deep = version >= kVersion62;
    OwnedRef itemElement, document, root;
    std::vector<std::pair<std::u16string, std::u16string>> missing;
    std::u16string xfdlUri;
    if (deep) {
        VQSObject e = element_of_node(item);
        if (!e) return -1;
        add_ref(e);
        itemElement.reset(e);
        VQSObject t = element_of_node(trigger);
        if (!t) return -1;
        missing = missing_namespaces(t, itemElement);
        OwnedText uri;
        Node_GetNamespaceURIW(itemElement, uri.out());
        xfdlUri = text(uri.p);
    }
    for (const Filter &f : kFilters) {
        if (f.since > version) continue;
        VQSObject option = ZFLDereferenceW(trigger, nullptr, f.code, kOptionFlag);
        if (!option) continue;
        if (!deep) {
            if (!ZFLDuplicate(option, item, 1, nullptr)) return -1;
            continue;
        }
        VQSObject source = element_of_node(option);
        if (!source) return -1;
        OwnedRef clone, appended;
        // Deep copy: DOM yes/no arguments are status-style (0 yes).
        int32_t st = Node_CloneNode(source, 0, clone.out());
        if (st == 0 && !clone) st = -1;
        if (st == 0) st = strip_computes(clone, xfdlUri);
        if (st == 0) st = apply_namespaces(clone, missing);
        if (st == 0) st = Node_AppendChild(itemElement, clone, appended.out());
        if (st != 0) return st;
    }
    return 0;
}

// The element "apiversion" in the API namespace, holding "6.5.0".
int32_t append_api_version(VQSObject item) {
    VQSObject element = element_of_node(item);
    if (!element) return -1;
    const std::u16string ns = api_namespace();
    OwnedRef document, made, value, added, appended;
    int32_t st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && !document) st = -1;
    if (st == 0) st = Document_CreateElementNSW(document, ns.c_str(), u"apiversion", made.out());
    if (st == 0 && !made) st = -1;
    if (st == 0) st = Element_SetAttributeNSW(made, kXmlnsUri, u"xmlns", ns.c_str());
    if (st == 0) st = Document_CreateTextNodeW(document, u"6.5.0", value.out());
    if (st == 0) st = Node_AppendChild(made, value, added.out());
    if (st == 0) st = Node_AppendChildWithWS(element, made, -1, appended.out());
    return st;
}

// The children of the items whose run-time options a new signature item changes: the
// button, the item after it, the page's global item, the first item after it and the last
// item, which the ring of the page's items links to the new item. The item's making puts
// such an option into them where a program had taken it out (an "itemprevious" removed), and
// taking the item out again re-points the ring but keeps the option: a refused signing then
// takes out what was not there before, with the white space that came with it.
class NearbyChildren {
  public:
    void take(VQSObject trigger) {
        VQSObject button = element_of_node(trigger);
        if (!button) return;
        OwnedRef page;
        if (Node_GetParentNode(button, page.out()) != 0 || !page.get()) return;
        add_ref(button);
        OwnedRef held(button), next, first, second, last;
        Node_GetNextSiblingByType(button, 1, next.out());
        Node_GetFirstChildByType(page.get(), 1, first.out());
        if (first.get()) Node_GetNextSiblingByType(first.get(), 1, second.out());
        if (Node_GetLastChild(page.get(), last.out()) == 0 && last.get()) {
            uint16_t type = 0;
            Node_GetNodeType(last.get(), &type);
            if (type != 1) {
                OwnedRef element;
                Node_GetPreviousSiblingByType(last.get(), 1, element.out());
                last = std::move(element);
            }
        }
        for (VQSObject item : {button, next.get(), first.get(), second.get(), last.get()}) {
            if (!item || taken(item)) continue;
            std::vector<OwnedRef> children;
            OwnedRef child;
            Node_GetFirstChild(item, child.out());
            while (child.get()) {
                OwnedRef following;
                Node_GetNextSibling(child.get(), following.out());
                children.push_back(std::move(child));
                child = std::move(following);
            }
            add_ref(item);
            items_.emplace_back(OwnedRef(item), std::move(children));
        }
    }
    // Takes out every child of the items that was not there when they were taken.
    void put_back() {
        for (auto &[item, children] : items_) {
            OwnedRef child;
            Node_GetFirstChild(item.get(), child.out());
            while (child.get()) {
                OwnedRef following, removed;
                Node_GetNextSibling(child.get(), following.out());
                const bool was = std::any_of(children.begin(), children.end(),
                                             [&](const OwnedRef &c) { return c.get() == child.get(); });
                if (!was) Node_RemoveChild(item.get(), child.get(), removed.out());
                child = std::move(following);
            }
        }
        items_.clear();
    }

  private:
    bool taken(VQSObject item) const {
        return std::any_of(items_.begin(), items_.end(), [&](const auto &i) { return i.first.get() == item; });
    }
    std::vector<std::pair<OwnedRef, std::vector<OwnedRef>>> items_;
};

struct Signing {
    VQSObject trigger = nullptr;
    VQSObject item = nullptr;
    int32_t kept = -1;     // 0: the item was made here
    bool button = true;    // the trigger is a button (not the item itself)
    bool entered = false;  // the item has its table entry
    bool locked = false;   // the lock work ran for it
    bool laidOut = false;  // the layout step of the signed content ran
    NearbyChildren nearby; // the children of the items a new signature item changes
};

// The forms a signing is under way on (by their top node), on any thread. A signing asked
// for while another of the same form runs (from a listener of the changes the first makes)
// would sign a tree the first is still changing, and its signature would cover bytes the
// first then changes: it is refused before it changes anything.
std::mutex g_signingMutex;
std::unordered_set<VQSObject> g_signingForms;

class SigningUnderWay {
  public:
    explicit SigningUnderWay(VQSObject form) {
        std::lock_guard<std::mutex> hold(g_signingMutex);
        if (form && g_signingForms.insert(form).second) form_ = form;
    }
    SigningUnderWay(const SigningUnderWay &) = delete;
    SigningUnderWay &operator=(const SigningUnderWay &) = delete;
    ~SigningUnderWay() {
        if (!form_) return;
        std::lock_guard<std::mutex> hold(g_signingMutex);
        g_signingForms.erase(form_);
    }
    bool refused() const { return form_ == nullptr; }

  private:
    VQSObject form_ = nullptr;
};

// Undoes a signing that failed after the item was prepared.
void undo(Signing &s) {
    // The layout of the covered items first, while the item is still the form's.
    if (s.laidOut) end_signed_layout(s.item, true, kLocCreateSignatureInternal);
    if (s.locked) apply_signature_locks(s.item, LOCK_NODES | LOCK_ACTIVATION);
    if (s.item && (s.button || s.entered)) destroy_signature_item(s.item, s.kept);
    if (s.entered && s.button) ZFLSetLiteralByRefW(s.trigger, nullptr, kOptSigner, u"");
    s.nearby.put_back();
}

} // namespace

int32_t create_signature_internal(VQSObject form, VQSObject trigger, const char16_t *signerName, VQSObject engine,
                                  VQSObject certificate, const SignParams &params, VQSObject data,
                                  int32_t *status, VQSObject *signature) {
    constexpr int32_t loc = kLocCreateSignatureInternal;
    if (status) *status = 0;
    if (signature) *signature = nullptr;
    if (!form || !trigger || !signerName || !engine || !certificate || !status) {
        NC_INVALID(loc);
        return 107;
    }
    auto word_out = [&](uint32_t code) { *status = static_cast<int32_t>(code); };
    const SigningUnderWay underWay(ZFLGetTopNode(trigger));
    if (underWay.refused()) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgCreateFailed,
                  u"another signing of this form is under way (a signing asked for while one runs, from a "
                  u"listener of its changes, is refused and changes nothing; sign once it has ended)");
        return -1;
    }
    // 1. The certificate must be able to sign.
    uint32_t code = 0, info = 0;
    int32_t st = Certificate_GetStatus(certificate, &code, &info);
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    if (code != 0) {
        word_out(code);
        return 0;
    }
    if ((info & 0x1u) == 0) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNoPrivateKey, nullptr);
        return -1;
    }
    Signing s;
    s.trigger = trigger;
    OwnedRef state;
    std::u16string name;
    if (ZFLGetRefCode(trigger) == kItemSignature) {
        // 2. A signature item that signs itself.
        s.button = false;
        s.item = trigger;
        int32_t locked = -1;
        if ((st = ZFLCheckSignatureStatus(trigger, 0, nullptr, 0, &locked)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (locked == 0) {
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgTriggerSigned, nullptr);
            return -1;
        }
        OwnedText reference;
        if ((st = ZFLGetReferenceW(trigger, reference.out())) == 0)
            st = ZFLSetLiteralByRefW(trigger, nullptr, kOptSignature, reference.p);
        if (st == 0) st = Certificate_SignMessageStart(certificate, data, &code, state.out());
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        if (code != 0) {
            word_out(code);
            return 0;
        }
    } else {
        // 3. A button: it must be a signature button that may be signed.
        if (VQSObject signer = ZFLDereferenceW(trigger, nullptr, kOptSigner, kOptionFlag)) {
            int32_t writeable = 0;
            if ((st = ZFLIsWriteable(signer, 0, &writeable)) != 0) {
                NC_CALL(loc, st);
                return st;
            }
            if (writeable != 0) {
                NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgTriggerSigned, nullptr);
                return -1;
            }
        }
        if (literal(trigger, kOptType) != u"signature") {
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNotSignatureType, nullptr);
            return -1;
        }
        if (literal(trigger, kOptEditstate) == u"readonly") {
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgReadonly, nullptr);
            return -1;
        }
        const std::u16string itemName = literal(trigger, kOptSignature);
        if (itemName.empty()) {
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNoSignatureOption, nullptr);
            return -1;
        }
        // 4, 5. The signature item: made here, or an existing one with only its layout.
        s.item = ZFLDereferenceW(trigger, itemName.c_str(), 0, kItemFlag);
        s.nearby.take(trigger);
        if (!s.item) {
            s.item = ZFLCreateW(trigger, 2, u"signature", nullptr, nullptr, itemName.c_str());
            if (!s.item) {
                NC_CALL(loc, -1);
                return -1;
            }
            s.kept = 0;
        } else if (!reusable(s.item)) {
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgItemExists, nullptr);
            return -1;
        }
        auto fail = [&](int32_t failed) {
            undo(s);
            NC_CALL(loc, failed);
            return failed;
        };
        auto word = [&](uint32_t w) {
            undo(s);
            word_out(w);
            return 0;
        };
        // 6. The signformat, with the certificate's signing name as "signengine".
        std::u16string signformat = literal(trigger, kOptSignformat);
        if (signformat.empty()) {
            OwnedText read;
            if ((st = ZFLGetReadMIMETypeW(trigger, read.out())) != 0) return fail(st);
            signformat = text(read.p);
        }
        OwnedText signingName, updated;
        OwnedRef mime;
        if ((st = Certificate_GetSigningNameW(certificate, signingName.out())) != 0) return fail(st);
        if ((st = MIMEManager_GetSingleton(mime.out())) != 0 || !mime) return fail(st ? st : -1);
        if ((st = MIMEManager_UpdateParamW(mime, signformat.c_str(), u"signengine", signingName.p ? signingName.p : u"",
                                           updated.out())) != 0)
            return fail(st);
        if ((st = ZFLSetLiteralByRefW(s.item, nullptr, kOptSignformat, updated.p)) != 0) return fail(st);
        // 7. Signing starts.
        if ((st = Certificate_SignMessageStart(certificate, data, &code, state.out())) != 0) return fail(st);
        if (code != 0) return word(code);
        // 8. The signer and the button the item belongs to.
        if ((st = legacy_subject_name(certificate, false, &code, &name)) != 0) return fail(st);
        if (code != 0) return word(code);
        OwnedText reference;
        if ((st = ZFLSetLiteralByRefW(s.item, nullptr, kOptSigner, name.c_str())) != 0) return fail(st);
        if ((st = ZFLGetReferenceW(trigger, reference.out())) != 0) return fail(st);
        if ((st = ZFLSetLiteralByRefW(s.item, nullptr, kOptSignature, reference.p)) != 0) return fail(st);
        // 9, 10. The API version and the copied filters.
        uint32_t version = 0;
        if ((st = ZFLGetVersion(s.item, &version)) != 0) return fail(st);
        if (version >= kVersion62 && (st = append_api_version(s.item)) != 0) return fail(st);
        if ((st = copy_filters(trigger, s.item, version)) != 0) return fail(st);
        // 11. The full subject name, and the signer in the button.
        OwnedRef dn;
        if ((st = Certificate_GetSubjectDistinguishedName(certificate, &code, dn.out())) != 0) return fail(st);
        if (code != 0) return word(code);
        OwnedText full;
        if (dn && (st = DistinguishedName_GetW(dn, 1, 0, full.out())) != 0) return fail(st);
        if ((st = ZFLSetLiteralByRefW(s.item, nullptr, kOptFullname, full.p ? full.p : u"")) != 0) return fail(st);
        if ((st = ZFLSetLiteralByRefW(trigger, nullptr, kOptSigner, name.c_str())) != 0) return fail(st);
    }

    auto fail = [&](int32_t failed) {
        undo(s);
        NC_CALL(loc, failed);
        return failed;
    };
    // 12. The table entry; not valid until verified.
    if ((st = add_signature_to_form_globals(nullptr, s.item, SIG_STATE_NOT_VERIFIED)) != 0) return fail(st);
    s.entered = true;
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    if ((st = get_sig_info(s.item, nullptr, &table, &index)) != 0 || !table || index < 0) return fail(st ? st : -1);
    uint32_t version = 0;
    ZFLGetVersion(s.item, &version);
    if (is_lock_off(params, version)) table->signatures[index].flags |= SIG_LOCK_OFF;
    else table->signatures[index].flags &= ~SIG_LOCK_OFF;
    const bool lockOff = (table->signatures[index].flags & SIG_LOCK_OFF) != 0;

    // The signed content must determine the bytes: normalise what the bytes ignore (the
    // bytes stay the same), then refuse what another document could share.
    s.locked = true;
    s.laidOut = true;
    if ((st = normalize_signed_content(s.item, loc)) != 0) return fail(st);
    OwnedText found;
    if ((st = check_signed_content(s.item, loc, found.out())) != 0) return fail(st);
    if (found.p) {
        undo(s);
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgCreateFailed, found.p);
        return -1;
    }

    // 13, 14. The signed bytes, and the locks (which follow the marks of this write).
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    if ((st = generate_signature_message(form, s.item, params, &bytes, &length)) != 0) return fail(st);
    st = apply_signature_locks(s.item, lockOff ? (LOCK_NODES | LOCK_NODES_ON)
                                               : (LOCK_NODES | LOCK_NODES_ON | LOCK_ACTIVATION | LOCK_ACTIVE_ON));
    // 15. One block to the certificate.
    if (st == 0) st = Certificate_SignMessageNext(certificate, state, bytes, length);
    zt_free(bytes);
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    if (st == 0) st = Certificate_SignMessageEnd(certificate, state, &code, &blob, &blobLength);
    state.reset();
    if (st != 0) {
        zt_free(blob);
        return fail(st);
    }
    // 16. The certificate refused.
    if (code != 0) {
        zt_free(blob);
        undo(s);
        word_out(code);
        return 0;
    }
    // 17. The signature object and the stored bytes.
    OwnedRef made;
    uint32_t entryState = SIG_STATE_VALID;
    if (blobLength >= 1 && blob) {
        st = SecurityEngine_GetSignatureFromBlob(engine, blob, blobLength, made.out());
        if (st != 0 || !made) {
            zt_free(blob);
            undo(s);
            NC_REPORT(TB_ERRKIND_CALL, st ? st : -1, loc, kMsgCreateFailed, nullptr);
            return st ? st : -1;
        }
        // The node takes the buffer when the bytes are stored; a failure leaves it here.
        st = ZFLSetBinMemLiteralByRef(s.item, nullptr, kOptMimedata, blob, blobLength);
        if (st != 0) {
            zt_free(blob);
            return fail(st);
        }
        OwnedRef datum;
        if (SecurityEngine_GetObjectDataW(engine, u"formNodeP", datum.out()) == 0 && datum)
            VQUDSetInterface(datum, s.item);
    } else {
        zt_free(blob);
        made.reset(VQSObject_AllocateObjectW(u"com.vexo.security.DefaultSignature", 0x01010300u, -1, 0));
        if (!made || DefaultSignature_SetStatus(made, 0x10000u) != 0) return fail(-1);
        entryState = SIG_STATE_UNVERIFIABLE;
    }
    // 18. The entry, and the signature for the caller.
    if ((st = add_signature_to_form_globals(made, s.item, entryState)) != 0) return fail(st);
    if ((st = end_signed_layout(s.item, false, loc)) != 0) return fail(st);
    update_signature_image(s.item);
    if (signature) *signature = made.release();
    // A valid new signature may approve the broken non-locking ones it covers.
    if (entryState == SIG_STATE_VALID && get_sig_info(s.item, nullptr, &table, &index) == 0 && table && index >= 0)
        validate_existing_signatures(table, index, form, s.item);
    return 0;
}

int32_t create_signature(VQSObject form, VQSObject trigger, const char16_t *signerName, int32_t location) {
    if (!form || !trigger || !signerName) {
        NC_INVALID(location);
        return -1;
    }
    // The signature is made on the form the call is made on: a trigger of another form would
    // sign that form, and the call's form would then hold a signature that covers nothing.
    VQSObject formTop = ZFLGetTopNode(form), triggerTop = ZFLGetTopNode(trigger);
    if (!formTop || formTop != triggerTop) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, kMsgTriggerOfAnotherForm, nullptr);
        return -1;
    }
    SignParams params;
    OwnedRef engine, certificate;
    int32_t st = parse_sign_format(trigger, kOpSign, &params, engine.out(), nullptr, nullptr, location);
    if (st != 0) {
        cleanup_parameters(&params);
        NC_CALL(location, st);
        return -1;
    }
    if (!engine) {
        cleanup_parameters(&params);
        return -1; // 13590 is registered already
    }
    uint32_t code = 0;
    st = SecurityEngine_GetCertificateByZTNameW(engine, signerName, &code, certificate.out());
    int32_t word = static_cast<int32_t>(code);
    if (st == 0 && code == 0 && certificate)
        st = create_signature_internal(form, trigger, signerName, engine, certificate, params, nullptr, &word, nullptr);
    cleanup_parameters(&params);
    if (st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    // Nothing signed is no success: no certificate of that name, or a status word.
    if (word != 0 || !certificate) {
        NC_REPORT(TB_ERRKIND_NEW, word, location, kMsgCreateFailed, signerName);
        return -1;
    }
    return 0;
}

int32_t sign_form(VQSObject trigger, VQSObject certificate, VQSObject data, uint32_t *status, VQSObject *signature,
                  int32_t location) {
    if (status) *status = 0;
    if (signature) *signature = nullptr;
    if (!trigger || !certificate) {
        NC_INVALID(location);
        return -1;
    }
    SignParams params;
    OwnedRef engine;
    int32_t st = parse_sign_format(trigger, kOpSign, &params, engine.out(), nullptr, nullptr, 0);
    uint32_t code = 0;
    std::u16string name;
    if (st == 0) st = legacy_subject_name(certificate, true, &code, &name);
    if (st != 0) {
        cleanup_parameters(&params);
        NC_CALL(location, st);
        return -1;
    }
    if (code != 0) {
        cleanup_parameters(&params);
        if (status) *status = code;
        return 0;
    }
    int32_t word = 0;
    OwnedRef made;
    st = create_signature_internal(ZFLGetTopNode(trigger), trigger, name.c_str(), engine, certificate, params, data,
                                   &word, made.out());
    cleanup_parameters(&params);
    if (st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    if (status) *status = static_cast<uint32_t>(word);
    if (signature) *signature = made.release();
    return 0;
}

} // namespace tb::nodecompat::digisign
