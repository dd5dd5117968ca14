// The Xerces-side node filters: the adapter of an object-system NodeFilter and the
// built-in XFDL filters. Each built-in filter owns the filter inside it (`next`) and
// answers with its own skip or reject at once; only when it accepts does the inner
// filter answer, so the caller's own filter, innermost, answers last.
#define XDOM_SOURCE "xdom/traversal/xfdl_filters"

#include <new>
#include <string_view>

#include "NodeFilter_impl.h"
#include "bridge/bridge.h"
#include "events/hub.h"
#include "nodes/node_common.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/legacy_forms.h"
#include "traversal/traversal.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using Action = DOMNodeFilter::FilterAction;
constexpr Action kAccept = DOMNodeFilter::FILTER_ACCEPT;
constexpr Action kReject = DOMNodeFilter::FILTER_REJECT;
constexpr Action kSkip = DOMNodeFilter::FILTER_SKIP;

// XFDL types of elements.
constexpr int32_t kTypeItem = 3;
constexpr int32_t kTypeOption = 4;
constexpr int32_t kTypeArgument = 5;

constexpr int32_t kFormatFieldVersion = 0x01030300;
constexpr int32_t kFormatListVersion = 0x03020300;
constexpr int32_t kFormatButtonVersion = 0x04000300;

int32_t version_of(const XMLCh *ns) {
    if (!ns) return 0;
    int32_t v = XFDLUtils_GetVersionNumberW(ns);
    return v > 0 ? v : 0;
}
bool is_element(const DOMNode *n) { return n->getNodeType() == DOMNode::ELEMENT_NODE; }
// Whether the node's local name (its node name when it has none, as local_name reads it)
// is `name`, compared up to the first difference without measuring either: the compute
// walk asks it of every element.
bool named(const DOMNode *n, const char16_t *name) {
    const XMLCh *l = n->getLocalName();
    if (!l) l = n->getNodeName();
    if (!l) return !*name;
    while (*l && *l == *name) ++l, ++name;
    return *l == *name;
}
// An XFDL element or attribute of that local name.
bool xfdl_named(const DOMNode *n, const char16_t *name) { return named(n, name) && is_xfdl(n->getNamespaceURI()); }

// The element's XFDL type: the cached one, else computed. False after an error record
// (location 99), which the filters answer with skip.
bool xfdl_type(const DOMNode *n, int32_t *type) {
    *type = 0;
    if (Xerces_GetCachedXFDLType(n, type) == 0 && *type != 0) return true;
    if (compute_xfdl_type(const_cast<DOMElement *>(static_cast<const DOMElement *>(n)), type, kLocXercesSide) != 0) {
        XDOM_CALL(kLocXercesSide, -1);
        return false;
    }
    return true;
}

// Whether the element's XFDL type is argument. With `table` (the element's document's node
// table, found by the caller) a cached type is read from it: its one type bit, argument's
// being XFDL_ARRAY_FLAG (several bits read as type 6, as Xerces_GetCachedXFDLType reads
// them). Without a table or a cached type, as xfdl_type tells it; false after its error
// record.
bool is_argument(const DOMNode *n, const NodeTable *table, bool *argument) {
    if (table)
        if (const uint32_t bits = get_xfdl_flags_in(*table, n) & XFDL_TYPE_FLAGS) {
            *argument = bits == XFDL_ARRAY_FLAG;
            return true;
        }
    int32_t type = 0;
    if (!xfdl_type(n, &type)) return false;
    *argument = type == kTypeArgument;
    return true;
}

// Whether the node carries a signature lock that counts under the lock information.
bool locked(const SignatureSet *lockInfo, const DOMNode *n) {
    static const SignatureSet kNone{0, 0, nullptr};
    return Xerces_IsSignatureLocked(lockInfo ? *lockInfo : kNone, n, -1, lockInfo == nullptr, false) == 0;
}

// A built-in filter: its own verdict first, then the inner filter's.
class ChainFilter : public DOMNodeFilter {
  public:
    explicit ChainFilter(DOMNodeFilter *next) : next_(next) {}
    ~ChainFilter() override { delete next_; }
    ChainFilter(const ChainFilter &) = delete;
    ChainFilter &operator=(const ChainFilter &) = delete;
    Action acceptNode(const DOMNode *node) const override {
        if (!node) return kSkip;
        Action own = kSkip;
        try {
            own = verdict(node);
        } catch (...) {
            XDOM_CALL(kLocXercesSide, -1);
            return kSkip;
        }
        if (own != kAccept) return own;
        return next_ ? next_->acceptNode(node) : kAccept;
    }

  protected:
    virtual Action verdict(const DOMNode *node) const = 0;

  private:
    DOMNodeFilter *next_;
};

class ItemFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override {
        int32_t type = 0;
        if (!is_element(n) || !xfdl_type(n, &type)) return kSkip;
        return type == kTypeItem ? kAccept : kSkip;
    }
};

class DataItemFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override {
        int32_t type = 0;
        if (!is_element(n) || !xfdl_type(n, &type)) return kSkip;
        return type == kTypeItem && xfdl_named(n, u"data") ? kAccept : kSkip;
    }
};

class SignatureAndButtonFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override {
        int32_t type = 0;
        if (!is_element(n) || !xfdl_type(n, &type)) return kSkip;
        if (type == kTypeItem) {
            std::u16string_view name = local_name(n);
            return name == u"signature" || name == u"button" ? kAccept : kReject;
        }
        if (type == kTypeOption || type == kTypeArgument) return kReject;
        return kSkip;
    }
};

// Whether the format filter accepts the node: an XFDL "format" under an item of a kind
// that has formats in the node's version.
bool format_option(const DOMNode *n) {
    if (!xfdl_named(n, u"format")) return false;
    const DOMNode *parent = links::parent(const_cast<DOMNode *>(n));
    if (!parent) return false;
    int32_t version = version_of(n->getNamespaceURI());
    std::u16string_view p = local_name(parent);
    int32_t from = 0;
    if (p == u"field")
        from = kFormatFieldVersion;
    else if (p == u"combobox" || p == u"label" || p == u"list" || p == u"popup")
        from = kFormatListVersion;
    else if (p == u"button")
        from = kFormatButtonVersion;
    return from != 0 && version >= from;
}

class FormatFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override { return format_option(n) ? kAccept : kSkip; }
};

class BinaryOptionsFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override { return xfdl_named(n, u"mimedata") ? kAccept : kSkip; }
};

// The namespace that counts for an attribute: its own, else its element's.
const XMLCh *attribute_namespace(const DOMNode *attr, const DOMNode *element) {
    const XMLCh *ns = attr->getNamespaceURI();
    return ns ? ns : element->getNamespaceURI();
}

class Pre60ComputeFilter final : public ChainFilter {
    using ChainFilter::ChainFilter;
    Action verdict(const DOMNode *n) const override {
        const DOMNamedNodeMap *attrs = n->getAttributes();
        if (!attrs) return kSkip;
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            const DOMNode *a = attrs->item(i);
            const XMLCh *value = a->getNodeValue();
            if (local_name(a) == u"content" && is_xfdl(attribute_namespace(a, n)) && value &&
                std::u16string_view(value) == u"compute")
                return kAccept;
        }
        return kSkip;
    }
};

class UnlockedFilter final : public ChainFilter {
  public:
    UnlockedFilter(DOMNodeFilter *next, const SignatureSet *lockInfo) : ChainFilter(next), lockInfo_(lockInfo) {}

  private:
    Action verdict(const DOMNode *n) const override { return locked(lockInfo_, n) ? kSkip : kAccept; }
    const SignatureSet *lockInfo_;
};

// Compute flags: any compute, only unlocked computes, transient attributes too.
constexpr uint32_t kAnyCompute = 1;
constexpr uint32_t kUnlockedCompute = 2;
constexpr uint32_t kTransients = 4;

class ComputeFilter final : public ChainFilter {
  public:
    ComputeFilter(DOMNodeFilter *next, uint32_t flags, const SignatureSet *lockInfo)
        : ChainFilter(next), flags_(flags), lockInfo_(lockInfo) {}

    // The filter's own verdict, with the node's document's node table at hand when the
    // caller found it (null: each type is read as xfdl_type reads it).
    Action judge(const DOMNode *n, const NodeTable *table) const {
        if (!is_element(n)) return kSkip;
        if (xfdl_named(n, u"instances")) return kReject;
        bool argument = false;
        if (!is_argument(n, table, &argument)) return kSkip;
        if (argument) {
            for (const DOMNode *up = links::parent(const_cast<DOMNode *>(n)); up && is_element(up);
                 up = links::parent(const_cast<DOMNode *>(up))) {
                int32_t upType = 0;
                if (!xfdl_type(up, &upType)) return kSkip;
                if (upType == kTypeOption) {
                    if (xfdl_named(up, u"mimedata")) return kReject;
                    break;
                }
                if (upType != kTypeArgument) break;
                if (xfdl_named(up, u"instances")) return kReject;
            }
        }
        const DOMNamedNodeMap *attrs = n->getAttributes();
        if (!attrs) return kSkip;
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            const DOMNode *a = attrs->item(i);
            const bool compute = named(a, u"compute");
            if (!compute && !named(a, u"transient")) continue;
            const XMLCh *ns = attribute_namespace(a, n);
            if (!is_xfdl(ns)) continue;
            if (compute) {
                if ((flags_ & kAnyCompute) || ((flags_ & kUnlockedCompute) && !locked(lockInfo_, n))) return kAccept;
            } else if ((flags_ & kTransients) && version_of(ns) >= kTransientMinimumVersion) {
                return kAccept;
            }
        }
        return kSkip;
    }

  private:
    Action verdict(const DOMNode *n) const override { return judge(n, nullptr); }
    uint32_t flags_;
    const SignatureSet *lockInfo_;
};

// The adapter of an object-system NodeFilter: the node's wrapper goes to the object's
// AcceptNode, through its own method table so that an installed procedure answers.
class TamberlyNodeFilter final : public DOMNodeFilter {
  public:
    explicit TamberlyNodeFilter(VQSObject filter) : filter_(filter) {}
    ~TamberlyNodeFilter() override { VQSObject_ReleaseRef(filter_); }
    TamberlyNodeFilter(const TamberlyNodeFilter &) = delete;
    TamberlyNodeFilter &operator=(const TamberlyNodeFilter &) = delete;
    Action acceptNode(const DOMNode *node) const override {
        VQSObject wrapper = nullptr;
        if (!node || Xerces_ConvertToTamberly(node, &wrapper) != 0 || !wrapper) {
            XDOM_CALL(kLocXercesSide, -1);
            return kSkip;
        }
        int16_t verdict = -1;
        auto accept = nodes::own_slot<NodeFilter_AcceptNode_SlotW>(filter_, NodeFilter_LEVEL, NodeFilter_Slot_AcceptNode);
        TBStatus st = accept ? accept(filter_, wrapper, &verdict) : -1;
        VQSObject_ReleaseRef(wrapper);
        if (st != 0) {
            XDOM_CALL(kLocXercesSide, st);
            return kSkip;
        }
        if (verdict == kAccept || verdict == kReject) return static_cast<Action>(verdict);
        return kSkip;
    }

  private:
    VQSObject filter_;
};

} // namespace

bool XercesDocumentTraversal_ComputeFilterAlone(uint32_t whatToShow) {
    const uint32_t xfdl = whatToShow & kShowXFDLMask;
    if (!(xfdl & (SHOW_XFDL_COMPUTES | SHOW_XFDL_TRANSIENTS))) return false;
    if (xfdl & ~(SHOW_XFDL_COMPUTES | SHOW_XFDL_TRANSIENTS | SHOW_XFDL_UNLOCKED)) return false;
    // The lock bit without computes makes an unlocked filter of its own, which accepts texts.
    return !(xfdl & SHOW_XFDL_UNLOCKED) || (xfdl & SHOW_XFDL_COMPUTES);
}

DOMNodeFilter::FilterAction XercesDocumentTraversal_ComputeVerdict(const DOMNodeFilter *chain, const DOMNode *node,
                                                                    const NodeTable *table) {
    // The chain's acceptNode, without its two virtual calls: the compute filter has no
    // inner filter, so its own verdict is the chain's.
    if (!node) return kSkip;
    try {
        return static_cast<const ComputeFilter *>(chain)->judge(node, table);
    } catch (...) {
        XDOM_CALL(kLocXercesSide, -1);
        return kSkip;
    }
}

bool XercesDocumentTraversal_IsXFDLItem(const DOMNode *node) {
    if (!node) return false;
    try {
        int32_t type = 0;
        return is_element(node) && xfdl_type(node, &type) && type == kTypeItem;
    } catch (...) {
        XDOM_CALL(kLocXercesSide, -1);
        return false;
    }
}

bool XercesDocumentTraversal_FormatFilterAlone(uint32_t whatToShow) {
    return (whatToShow & kShowXFDLMask) == SHOW_XFDL_FORMATS;
}

bool XercesDocumentTraversal_IsFormatOption(const DOMNode *node) {
    if (!node) return false;
    try {
        return is_element(node) && format_option(node);
    } catch (...) {
        XDOM_CALL(kLocXercesSide, -1);
        return false;
    }
}

DOMNodeFilter *XercesDocumentTraversal_CreateXFDLNodeFilter(DOMNodeFilter *inner, uint32_t whatToShow,
                                                            const SignatureSet *lockInfo) {
    DOMNodeFilter *f = inner;
    // Each step wraps the chain so far; a failed allocation deletes what was built.
    auto wrap_with = [&](auto make) -> bool {
        DOMNodeFilter *outer = make(f);
        if (!outer) {
            delete f;
            f = nullptr;
            XDOM_NO_MEMORY(kLocXercesSide);
            return false;
        }
        f = outer;
        return true;
    };
    uint32_t bits = whatToShow;
    if (bits & (SHOW_XFDL_COMPUTES | SHOW_XFDL_TRANSIENTS)) {
        uint32_t flags = 0;
        if (bits & SHOW_XFDL_COMPUTES) {
            if (bits & SHOW_XFDL_UNLOCKED) {
                flags = kUnlockedCompute;
                bits &= ~SHOW_XFDL_UNLOCKED; // the compute filter takes the lock test over
            } else {
                flags = kAnyCompute;
            }
        }
        if (bits & SHOW_XFDL_TRANSIENTS) flags |= kTransients;
        if (!wrap_with([&](DOMNodeFilter *n) -> DOMNodeFilter * {
                return new (std::nothrow) ComputeFilter(n, flags, lockInfo);
            }))
            return nullptr;
    }
    struct Step {
        uint32_t bit;
        DOMNodeFilter *(*make)(DOMNodeFilter *, const SignatureSet *);
    };
    static const Step kSteps[] = {
        {SHOW_XFDL_ITEMS, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) ItemFilter(n);
         }},
        {SHOW_XFDL_PRE60_COMPUTES, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) Pre60ComputeFilter(n);
         }},
        {SHOW_XFDL_FORMATS, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) FormatFilter(n);
         }},
        {SHOW_XFDL_BINARY_OPTIONS, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) BinaryOptionsFilter(n);
         }},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) SignatureAndButtonFilter(n);
         }},
        {SHOW_XFDL_UNLOCKED, [](DOMNodeFilter *n, const SignatureSet *l) -> DOMNodeFilter * {
             return new (std::nothrow) UnlockedFilter(n, l);
         }},
        {SHOW_XFDL_DATA_ITEMS, [](DOMNodeFilter *n, const SignatureSet *) -> DOMNodeFilter * {
             return new (std::nothrow) DataItemFilter(n);
         }},
    };
    for (const Step &s : kSteps)
        if ((bits & s.bit) && !wrap_with([&](DOMNodeFilter *n) { return s.make(n, lockInfo); })) return nullptr;
    return f;
}

TBStatus Xerces_ConvertNodeFilterToXerces(VQSObject filter, DOMNodeFilter **out) {
    if (!out) {
        XDOM_INVALID(kLocXercesSide);
        return -1;
    }
    *out = nullptr;
    if (!filter) return 0;
    TBStatus st = VQSObject_AddRef(filter);
    if (st != 0) {
        XDOM_CALL(kLocXercesSide, st);
        return st;
    }
    *out = new (std::nothrow) TamberlyNodeFilter(filter);
    if (!*out) {
        VQSObject_ReleaseRef(filter);
        XDOM_NO_MEMORY(kLocXercesSide);
        return -1;
    }
    return 0;
}

} // namespace tb::xdom
