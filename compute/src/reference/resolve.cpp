// Resolution of form references: the walk over pages, items, options, elements and
// attributes (with creation when asked), wildcards, dereferences, searches and preferences.
#include <cstring>
#include <mutex>
#include <thread>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "Reference_impl.h"
#include "SimpleNodeList.h"
#include "VQSUserData.h"
#include "reference/direct_calls.h"
#include "reference/reference.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#define CP_SOURCE u"src/compute/XFDLReference"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocResolve = 3121;
constexpr int32_t kLocSingleResolve = 3362;
constexpr int32_t kLocBuildReferences = 3122;
constexpr int32_t kLocResolveReference = 3132;
constexpr int32_t kLocPrefs = 3133;
constexpr int32_t kLocWalk = 3134;
constexpr int32_t kLocGroupSearch = 3135;
constexpr int32_t kLocItemTypeSearch = 3136;
constexpr int32_t kLocGetNth = 3143;
constexpr int32_t kLocCreateOption = 3144;
constexpr int32_t kLocGetChildByName = 3145;
constexpr int32_t kLocCreateAttribute = 3610;
constexpr int32_t kLocGetAttributeByName = 3927;

constexpr int32_t kMsgBadMove = 3953; // "The relative reference moved to a node that does not allow ..."

constexpr uint32_t kLevelForm = 1, kLevelPage = 2, kLevelItem = 3, kLevelOption = 4;
constexpr int16_t kElementNode = 1;
constexpr uint16_t kAttributeNode = 2;
constexpr int32_t kYes = 0;

constexpr const char16_t *kNodeListClass = u"com.Tamberly.dom.SimpleNodeList";
constexpr uint32_t kNodeListVersion = 0x01000300u;
constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;

// A node held with a reference of its own, released when replaced or at scope end.
class Held {
  public:
    Held() = default;
    explicit Held(VQSObject o) : o_(o) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    Held(Held &&other) noexcept : o_(other.o_) { other.o_ = nullptr; }
    Held &operator=(Held &&other) noexcept {
        if (this != &other) {
            reset();
            o_ = other.o_;
            other.o_ = nullptr;
        }
        return *this;
    }
    ~Held() { reset(); }
    void reset() {
        if (o_) VQSObject_ReleaseRef(o_);
        o_ = nullptr;
    }
    VQSObject *out() {
        reset();
        return &o_;
    }
    VQSObject get() const { return o_; }
    VQSObject take() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }
    static Held share(VQSObject o) {
        if (o) VQSObject_AddRef(o);
        return Held(o);
    }
    explicit operator bool() const { return o_ != nullptr; }

  private:
    VQSObject o_ = nullptr;
};

// A wide string owned by the system's allocator.
class Text {
  public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { cp_freeW(t_); }
    TBWChar **out() {
        cp_freeW(t_);
        t_ = nullptr;
        return &t_;
    }
    const TBWChar *get() const { return t_; }
    bool empty() const { return !t_ || !*t_; }
    std::u16string_view view() const { return t_ ? std::u16string_view(t_) : std::u16string_view(); }

  private:
    TBWChar *t_ = nullptr;
};

// The XFDL level of an element; 0 for a node that is not an element.
uint32_t level_of(VQSObject node) {
    uint16_t type = 0;
    if (!node || Node_GetNodeType(node, &type) != 0 || type != 1) return 0;
    uint32_t level = 6;
    if (Element_GetXFDLType(node, &level) != 0) return 6;
    return level;
}

int32_t first_child_element(VQSObject node, Held &out) {
    return direct::first_child_by_type(node, kElementNode, out.out());
}

int32_t next_sibling_element(VQSObject node, Held &out) {
    return direct::next_sibling_by_type(node, kElementNode, out.out());
}

// The namespace of the nearest element at or above `node` that lies in an XFDL
// namespace, or the XFDL 6.5 namespace when there is none.
std::u16string nearest_xfdl_namespace(VQSObject node) {
    Held cur = Held::share(node);
    while (cur) {
        uint16_t type = 0;
        Node_GetNodeType(cur.get(), &type);
        int32_t in = -1;
        if (type == 1 && Node_IsInXFDLNamespace(cur.get(), &in) == 0 && in == kYes) {
            Text uri;
            if (Node_GetNamespaceURIW(cur.get(), uri.out()) == 0 && !uri.empty()) return std::u16string(uri.view());
        }
        Held parent;
        if (Node_GetParentNode(cur.get(), parent.out()) != 0) break;
        cur = std::move(parent);
    }
    std::u16string fallback;
    for (const char *p = TB_NAMESPACE_BASE_URI "/XFDL/6.5"; *p; ++p) fallback += static_cast<char16_t>(*p);
    return fallback;
}

// Whether a signature locks the element: nothing may be created inside it. A document
// without signature bookkeeping answers "not locked" and leaves no error behind.
bool signature_locked(VQSObject element) {
    const bool clean = ZEIsError() != 0;
    int32_t locked = -1;
    int32_t st = Node_CheckSignatureStatus(element, 0, nullptr, 0, &locked);
    if (st != 0) {
        if (clean) ZEClearError(0);
        return false;
    }
    return locked == kYes;
}

std::u16string_view prefix_of(std::u16string_view qname, std::u16string_view *local) {
    size_t colon = qname.find(u':');
    if (colon == std::u16string_view::npos) {
        *local = qname;
        return {};
    }
    *local = qname.substr(colon + 1);
    return qname.substr(0, colon);
}

// Creates a child element named `qname` under `parent` (appended with indentation unless
// `noAppend`). `created` stays empty when the name's prefix is bound to nothing.
int32_t create_option_node(VQSObject parent, std::u16string_view qname, bool noAppend, VQSObject nsNode,
                           Held &created) {
    created.reset();
    const std::u16string x = nearest_xfdl_namespace(parent);
    std::u16string_view local;
    std::u16string_view prefix = prefix_of(qname, &local);
    std::u16string name;
    std::u16string uri;
    bool hasUri = true;
    std::u16string declare; // a prefix to declare on the new element, when not empty
    bool declareDefault = false;
    if (!prefix.empty()) {
        std::u16string p(prefix);
        if (p == u"null") {
            hasUri = false;
            name.assign(local);
        } else {
            Text u;
            if (Node_LookupNamespaceURIW(nsNode ? nsNode : parent, p.c_str(), u.out()) != 0 || u.empty())
                return 0;
            uri.assign(u.view());
            int32_t isDefault = -1;
            Node_IsDefaultNamespaceW(parent, uri.c_str(), &isDefault);
            if (isDefault == kYes) {
                name.assign(local);
            } else {
                name.assign(qname);
                if (nsNode) {
                    Text atParent;
                    Node_LookupNamespaceURIW(parent, p.c_str(), atParent.out());
                    if (atParent.empty() || atParent.view() != uri) declare = p;
                }
            }
        }
    } else {
        uri = x;
        int32_t isDefault = -1;
        Node_IsDefaultNamespaceW(parent, x.c_str(), &isDefault);
        if (isDefault == kYes) {
            name.assign(qname);
        } else {
            Text bound;
            Node_LookupPrefixW(parent, x.c_str(), bound.out());
            if (!bound.empty()) {
                name.assign(bound.view());
                name += u':';
                name.append(qname);
            } else {
                // Neither the default namespace nor bound to a prefix here: the element
                // declares the namespace as its own default.
                name.assign(qname);
                declareDefault = true;
            }
        }
    }
    Held doc;
    if (int32_t st = Node_GetOwnerDocument(parent, doc.out()); st != 0 || !doc) {
        CP_CALL(kLocCreateOption, st ? st : -1);
        return st ? st : -1;
    }
    Held element;
    if (int32_t st = Document_CreateElementNSW(doc.get(), hasUri ? uri.c_str() : nullptr, name.c_str(), element.out());
        st != 0 || !element) {
        CP_CALL(kLocCreateOption, st ? st : -1);
        return st ? st : -1;
    }
    if (!declare.empty() || declareDefault) {
        std::u16string attr = declareDefault ? u"xmlns" : u"xmlns:" + declare;
        if (int32_t st = Element_SetAttributeNSW(element.get(), kXmlnsNamespace, attr.c_str(), uri.c_str()); st != 0) {
            CP_CALL(kLocCreateOption, st);
            return st;
        }
    }
    if (noAppend) {
        created = std::move(element);
        return 0;
    }
    if (int32_t st = Node_AppendChildWithWS(parent, element.get(), 1, created.out()); st != 0) {
        CP_CALL(kLocCreateOption, st);
        return st;
    }
    if (!created) created = std::move(element);
    return 0;
}

// Creates the attribute `qname` on `element`.
int32_t create_attribute_node(VQSObject element, std::u16string_view qname, VQSObject nsNode, Held &created) {
    created.reset();
    std::u16string_view local;
    std::u16string_view prefix = prefix_of(qname, &local);
    Text own;
    Node_GetNamespaceURIW(element, own.out());
    std::u16string uri;
    std::u16string name;
    bool hasUri = true;
    auto prefixed = [&](const std::u16string &u) -> bool {
        Text p;
        Node_LookupPrefixW(element, u.c_str(), p.out());
        if (p.empty()) return false;
        name.assign(p.view());
        name += u':';
        name.append(local);
        return true;
    };
    if (!prefix.empty()) {
        std::u16string p(prefix);
        if (p == u"null") {
            hasUri = false;
            name.assign(local);
        } else {
            Text u;
            if (Node_LookupNamespaceURIW(nsNode ? nsNode : element, p.c_str(), u.out()) != 0 || u.empty()) return 0;
            uri.assign(u.view());
            if (XFDLUtils_IsXFDLNamespaceW(uri.c_str()) != kYes) {
                if (!prefixed(uri)) name.assign(qname);
            } else if (own.view() == uri) {
                name.assign(local);
            } else if (!prefixed(uri)) {
                name.assign(qname);
            }
        }
    } else {
        uri = nearest_xfdl_namespace(element);
        if (own.view() == uri) {
            // An unprefixed attribute of an element in the namespace is the element's own.
            hasUri = false;
            name.assign(qname);
        } else if (!prefixed(uri)) {
            return 0;
        }
    }
    // Set as an empty attribute, then found again: the node the element holds.
    if (int32_t st = Element_SetAttributeNSW(element, hasUri ? uri.c_str() : nullptr, name.c_str(), u""); st != 0) {
        CP_CALL(kLocCreateAttribute, st);
        return st;
    }
    if (int32_t st = Element_GetAttributeNodeByQualifiedNameW(element, std::u16string(qname).c_str(),
                                                              nsNode ? nsNode : element, created.out());
        st != 0) {
        CP_CALL(kLocCreateAttribute, st);
        return st;
    }
    return 0;
}

int32_t get_child_by_name(VQSObject node, bool create, const std::u16string &qname, VQSObject nsNode, Held &out) {
    out.reset();
    int32_t st =
        direct::single_element_by_qualified_name(node, qname.c_str(), nsNode ? nsNode : node, -1, out.out());
    if (st != 0) {
        CP_CALL(kLocGetChildByName, st);
        return st;
    }
    if (out || !create || signature_locked(node)) return 0;
    if ((st = create_option_node(node, qname, false, nsNode, out)) != 0) CP_CALL(kLocGetChildByName, st);
    return st;
}

int32_t get_attribute_by_name(VQSObject node, bool create, const std::u16string &qname, VQSObject nsNode, Held &out) {
    out.reset();
    int32_t st = direct::attribute_by_qualified_name(node, qname.c_str(), nsNode ? nsNode : node, out.out());
    if (st != 0) {
        CP_CALL(kLocGetAttributeByName, st);
        return st;
    }
    if (out || !create || signature_locked(node)) return 0;
    if ((st = create_attribute_node(node, qname, nsNode, out)) != 0) CP_CALL(kLocGetAttributeByName, st);
    return st;
}

// The child element at position k (from 0, over all child elements); missing ones are
// appended as "ae" when creation is allowed, up to kMaxCreatedPosition.
int32_t get_nth_child_element(VQSObject node, bool create, int32_t k, VQSObject nsNode, Held &out) {
    out.reset();
    Held cur;
    int32_t st = first_child_element(node, cur);
    int32_t count = 0;
    while (st == 0 && cur) {
        if (count == k) {
            out = std::move(cur);
            return 0;
        }
        ++count;
        Held next;
        st = next_sibling_element(cur.get(), next);
        cur = std::move(next);
    }
    if (st != 0) {
        CP_CALL(kLocGetNth, st);
        return st;
    }
    if (!create || k > kMaxCreatedPosition || signature_locked(node)) return 0;
    for (; count <= k; ++count) {
        Held made;
        if ((st = create_option_node(node, u"ae", false, nsNode, made)) != 0) {
            CP_CALL(kLocGetNth, st);
            return st;
        }
        if (!made) return 0;
        out = std::move(made);
    }
    return 0;
}

int32_t add_to_list(VQSObject list, VQSObject node) { return list && node ? SimpleNodeList_AddNode(list, node) : 0; }

// The value of an element (its XFDL value) or of an attribute.
int32_t value_of(VQSObject node, Text &value) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    return type == kAttributeNode ? Node_GetNodeValueW(node, value.out()) : Element_GetXFDLValueW(node, value.out());
}

// The nodes of a segment's walk, one before each identifier and the last reached: inside
// itself for the walks of up to four identifiers (every valid walk without a dereferenced
// value's), on the heap beyond. Only shrinks before it grows, and never beyond `room`.
class HeldPath {
  public:
    explicit HeldPath(size_t room) : big_(room > kInside) {
        if (big_) heap_.reserve(room);
    }
    HeldPath(const HeldPath &) = delete;
    HeldPath &operator=(const HeldPath &) = delete;
    ~HeldPath() { clear(); }
    Held &operator[](size_t i) { return big_ ? heap_[i] : inside_[i]; }
    Held &back() { return (*this)[size() - 1]; }
    size_t size() const { return big_ ? heap_.size() : count_; }
    void push_back(Held &&node) {
        if (big_) heap_.push_back(std::move(node));
        else inside_[count_++] = std::move(node);
    }
    // Keeps the first `n` nodes (n no more than the size), released in order from the first
    // dropped, as a vector releases them.
    void resize(size_t n) {
        if (big_) {
            heap_.resize(n);
            return;
        }
        for (size_t i = n; i < count_; ++i) inside_[i].reset();
        count_ = n;
    }
    void clear() { resize(0); }

  private:
    static constexpr size_t kInside = 5;
    bool big_;
    size_t count_ = 0;
    Held inside_[kInside];
    std::vector<Held> heap_;
};

struct WildcardEntry {
    size_t position;
    Held candidate;
};

// Walks segment `index` from `context` with the prefix identifiers in front of its own;
// `reached` receives the node it names, or stays empty.
int32_t walk_one(ReferenceRecord *r, size_t index, VQSObject context, const std::vector<std::u16string> &prefix,
                 VQSObject visitors, Held &reached) {
    ReferenceSegment &seg = r->segments[index];
    const bool last = index + 1 == r->segments.size();
    // The segment's own identifiers, with a dereferenced value's in front when there are any.
    std::vector<std::u16string> joined;
    if (!prefix.empty()) {
        joined = prefix;
        joined.insert(joined.end(), seg.ids.begin(), seg.ids.end());
    }
    const std::vector<std::u16string> &ids = prefix.empty() ? seg.ids : joined;
    const int64_t n = static_cast<int64_t>(ids.size());
    const bool create = last && (r->flags & kRefFlagCreate);
    const uint32_t kind = last ? r->kind : kRefOption;
    int64_t S = 0, K = 0;
    switch (kind) {
    case kRefOption: S = 4 - n; K = n - 1; break;
    case kRefItem: S = 3 - n; K = n; break;
    case kRefPage: S = 2 - n; K = n; break;
    case kRefFormRooted: S = 1; K = 2; break;
    case kRefElement:
        if (n > 0) { S = 4 - n; K = n - 1; } else { S = 5; K = 0; }
        break;
    default: return 0;
    }
    if (K < 0) K = 0;

    // The start node.
    Held cur;
    if (seg.moveUps > 0) {
        cur = Held::share(context);
        for (uint16_t m = 0; m < seg.moveUps; ++m) {
            Held parent;
            direct::parent_node(cur.get(), parent.out());
            cur = std::move(parent);
            if (!cur) break;
        }
        if (!cur || level_of(cur.get()) < kLevelOption) {
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocWalk, kMsgBadMove, nullptr);
            return -1;
        }
    } else {
        if (S < 1 || S > 6) return 0;
        if (int32_t st = direct::ancestor_by_type(context, static_cast<uint32_t>(S), cur.out()); st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        if (!cur) return 0;
    }
    if (int32_t st = add_to_list(visitors, cur.get()); st != 0) {
        CP_CALL(kLocWalk, st);
        return st;
    }

    // Identifiers, with depth-first backtracking over wildcards.
    HeldPath path(ids.size() + 1); // path[i]: the node current before identifier i
    path.push_back(std::move(cur));
    std::vector<WildcardEntry> stack;
    size_t i = 0;
    while (i < ids.size()) {
        VQSObject here = path[i].get();
        Held found;
        const bool sidPosition = static_cast<int64_t>(i) < K;
        int32_t st = 0;
        if (sidPosition && ids[i] == u"*") {
            st = first_child_element(here, found);
            if (st == 0 && found) stack.push_back({i, Held::share(found.get())});
        } else if (sidPosition) {
            st = direct::element_by_sid(here, ids[i].c_str(), found.out());
        } else {
            st = get_child_by_name(here, create, ids[i], r->nsNode, found);
        }
        if (st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        if (found) {
            if ((st = add_to_list(visitors, found.get())) != 0) {
                CP_CALL(kLocWalk, st);
                return st;
            }
            path.resize(i + 1);
            path.push_back(std::move(found));
            ++i;
            continue;
        }
        // Back to the most recent wildcard with a further candidate.
        bool resumed = false;
        while (!stack.empty()) {
            WildcardEntry &w = stack.back();
            Held next;
            if ((st = next_sibling_element(w.candidate.get(), next)) != 0) {
                CP_CALL(kLocWalk, st);
                return st;
            }
            if (!next) {
                stack.pop_back();
                continue;
            }
            w.candidate = Held::share(next.get());
            if ((st = add_to_list(visitors, next.get())) != 0) {
                CP_CALL(kLocWalk, st);
                return st;
            }
            path.resize(w.position + 1);
            path.push_back(std::move(next));
            i = w.position + 1;
            resumed = true;
            break;
        }
        if (!resumed) return 0;
    }
    stack.clear();
    cur = std::move(path.back());
    path.clear();

    // Bracket entries, without backtracking.
    for (const BracketEntry &b : seg.brackets) {
        Held found;
        int32_t st = b.isName ? get_child_by_name(cur.get(), create, b.name, r->nsNode, found)
                              : get_nth_child_element(cur.get(), create, b.number, r->nsNode, found);
        if (st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        if (!found) return 0;
        if ((st = add_to_list(visitors, found.get())) != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        cur = std::move(found);
    }

    // The attribute part.
    if (seg.attribute) {
        Held found;
        if (int32_t st = get_attribute_by_name(cur.get(), create, *seg.attribute, r->nsNode, found); st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        if (!found) return 0;
        if (int32_t st = add_to_list(visitors, found.get()); st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        cur = std::move(found);
    }

    reached = std::move(cur);
    return 0;
}

// Walks the segments in turn: each "->" reads the value of the node reached so far and
// walks the next segment from that node with the value's identifiers in front. A loop,
// not a recursion: a text may hold any number of segments. `last` holds the node the last
// segment reached and `keep` every other node recorded in the segments, while the caller
// uses them (a single segment, the common reference, fills no vector). The reference's own
// context is walked from without a count of the walk's: its compute holds it, and only a
// walk that creates what it names (whose insertion tells listeners) holds one.
int32_t walk_segments(ReferenceRecord *r, VQSObject visitors, std::vector<Held> &keep, Held &last) {
    Held held = (r->flags & kRefFlagCreate) ? Held::share(r->context) : Held();
    VQSObject context = r->context;
    std::vector<std::u16string> prefix;
    for (size_t index = 0; index < r->segments.size(); ++index) {
        Held cur;
        if (int32_t st = walk_one(r, index, context, prefix, visitors, cur); st != 0) return st;
        if (!cur) return 0;
        ReferenceSegment &seg = r->segments[index];
        if (index + 1 == r->segments.size()) {
            seg.reached = cur.get();
            last = std::move(cur);
            return 0;
        }
        Text value;
        if (int32_t st = value_of(cur.get(), value); st != 0) {
            CP_CALL(kLocWalk, st);
            return st;
        }
        if (value.empty()) {
            seg.reached = cur.get();
            keep.push_back(std::move(cur));
            return 0;
        }
        std::vector<std::u16string> next;
        if (ParseDereferencedValue(value.view(), next) != 0) return 0;
        seg.reached = cur.get();
        keep.push_back(Held::share(cur.get()));
        prefix = std::move(next);
        context = cur.get();
        held = std::move(cur);
    }
    return 0;
}

// ---- preferences ----

int32_t prefs_reference(ReferenceRecord *r, Held &out) {
    out.reset();
    const std::vector<std::u16string> &ids = r->segments.front().ids;
    if (ids.size() != 4 || ids[0] != u"prefs") return 0;
    const char16_t *radio = nullptr;
    const char16_t *key = PreferenceKeyOf(ids[2], &radio);
    if (!key) return 0;
    Held manager, config;
    int32_t st = ConfigManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = ConfigManager_GetCurrentConfig(manager.get(), config.out());
    if (st == 0 && !config) st = -1;
    Text value;
    if (st == 0) st = Config_GetW(config.get(), key, value.out());
    if (st != 0) {
        CP_CALL(kLocPrefs, st);
        return st;
    }
    std::u16string result(value.view());
    if (radio) result = result == radio ? u"on" : u"off";
    Held element;
    if ((st = create_option_node(r->context, u"ae", true, nullptr, element)) != 0 || !element) {
        CP_CALL(kLocPrefs, st ? st : -1);
        return st ? st : -1;
    }
    if ((st = Element_SetXFDLValueW(element.get(), result.c_str())) != 0) {
        CP_CALL(kLocPrefs, st);
        return st;
    }
    out = std::move(element);
    return 0;
}

// ---- searches ----

bool xfdl_type_is(VQSObject node, const std::u16string &type) {
    int32_t in = -1, equal = -1;
    return Node_IsInXFDLNamespace(node, &in) == 0 && in == kYes && Node_CheckLocalNameW(node, type.c_str(), &equal) == 0 &&
           equal == kYes;
}

std::u16string name_of_node(VQSObject element) {
    Held attr;
    if (Element_GetXFDLAttributeNodeW(element, u"sid", attr.out()) != 0 || !attr) return {};
    Text value;
    Node_GetNodeValueW(attr.get(), value.out());
    return std::u16string(value.view());
}

struct SearchInput {
    VQSObject ns;
    std::u16string group;
    std::u16string pageSid;
    const std::u16string *itemType; // null: none
    uint32_t flags;
};

// Whether the item type test admits the candidate.
bool type_admits(VQSObject item, const SearchInput &in, const char16_t *const *types, bool anyItem) {
    if (in.itemType) return xfdl_type_is(item, *in.itemType);
    if (anyItem) return true;
    for (; types && *types; ++types)
        if (xfdl_type_is(item, *types)) return true;
    return false;
}

bool new_group_match(VQSObject item, const SearchInput &in) {
    static const char16_t *const cellsAndRadios[] = {u"cell", u"radio", nullptr};
    static const char16_t *const cells[] = {u"cell", nullptr};
    const uint32_t filter = in.flags & kRefFlagItemFilter;
    if (!in.itemType && filter == 6) return false;
    if (!type_admits(item, in, filter == 0 ? cellsAndRadios : cells, filter == 4)) return false;
    Text value;
    if (Element_GetXFDLByReferenceW(item, u"XFDL", u"group", 0, in.ns ? in.ns : item, value.out()) != 0 || !value.get())
        return false;
    std::u16string_view v = value.view();
    size_t dot = v.find(u'.');
    if (dot == std::u16string_view::npos) return v == in.group;
    return v.substr(0, dot) == in.pageSid && v.substr(dot + 1) == in.group;
}

bool old_group_match(VQSObject item, const SearchInput &in) {
    static const char16_t *const cells[] = {u"cell", nullptr};
    const uint32_t filter = in.flags & kRefFlagItemFilter;
    if (!in.itemType && filter == 6) return false;
    if (!type_admits(item, in, cells, filter == 0 || filter == 4)) return false;
    Held group;
    if (Element_GetSingleElementByQualifiedNameW(item, u"group", in.ns ? in.ns : item, -1, group.out()) != 0 || !group)
        return false;
    Text value;
    return Element_GetXFDLValueW(group.get(), value.out()) == 0 && value.view() == in.group;
}

// The first of `candidate` and the sibling elements after it that `accept` takes, into
// `out`; `out` is left as it is when none does.
template <class Accept> void first_accepted(Held candidate, Held &out, Accept accept) {
    while (candidate) {
        if (accept(candidate.get())) {
            out = std::move(candidate);
            return;
        }
        Held next;
        next_sibling_element(candidate.get(), next);
        candidate = std::move(next);
    }
}

template <class Accept> bool each_datagroup_value(VQSObject item, const SearchInput &in, Accept accept) {
    Held list;
    if (Element_GetSingleElementByQualifiedNameW(item, u"datagroup", in.ns ? in.ns : item, -1, list.out()) != 0 ||
        !list)
        return false;
    Held first, found;
    first_child_element(list.get(), first);
    first_accepted(std::move(first), found, [&](VQSObject value) {
        Text text;
        return Element_GetXFDLValueW(value, text.out()) == 0 && text.get() && accept(text.view());
    });
    return static_cast<bool>(found);
}

bool new_datagroup_match(VQSObject item, const SearchInput &in) {
    static const char16_t *const data[] = {u"data", nullptr};
    if (!type_admits(item, in, data, false)) return false;
    return each_datagroup_value(item, in, [&](std::u16string_view v) {
        size_t dot = v.find(u'.');
        if (dot == std::u16string_view::npos) return v == in.group;
        return v.substr(0, dot) == in.pageSid && v.substr(dot + 1) == in.group;
    });
}

bool old_datagroup_match(VQSObject item, const SearchInput &in) {
    if (!type_admits(item, in, nullptr, true)) return false;
    return each_datagroup_value(item, in, [&](std::u16string_view v) {
        if (v == in.group) return true;
        size_t dot = v.find(u'.');
        return dot != std::u16string_view::npos && v.substr(dot + 1) == in.group;
    });
}

using Matcher = bool (*)(VQSObject, const SearchInput &);

// The ancestor of `context` at `startLevel` where a search starts, into `start` (empty when
// there is none); a failure is recorded at `location`.
int32_t search_start(VQSObject context, uint32_t startLevel, int32_t location, Held &start) {
    if (int32_t st = Element_GetAncestorByType(context, startLevel, start.out()); st != 0) {
        CP_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t group_search(VQSObject context, uint32_t startLevel, const std::u16string *pageId, SearchInput &in,
                     Matcher match, Held &out) {
    out.reset();
    Held start;
    if (int32_t st = search_start(context, startLevel, kLocGroupSearch, start); st != 0) return st;
    if (!start) return 0;
    Held candidate;
    if (startLevel == kLevelForm) {
        if (!pageId) return 0;
        Held page;
        Element_GetElementBySIDW(start.get(), pageId->c_str(), page.out());
        if (!page) return 0;
        first_child_element(page.get(), candidate);
    } else if (startLevel == kLevelItem) {
        next_sibling_element(start.get(), candidate);
    } else {
        first_child_element(start.get(), candidate);
    }
    if (!candidate) return 0;
    if (pageId) {
        in.pageSid = *pageId;
    } else {
        Held page;
        Node_GetParentNode(candidate.get(), page.out());
        in.pageSid = page ? name_of_node(page.get()) : std::u16string();
        if (in.pageSid.empty()) return 0;
    }
    first_accepted(std::move(candidate), out, [&](VQSObject c) { return match(c, in); });
    return 0;
}

// A typed value for a document work's argument, filled by `set`; null when it could not be made.
template <class Set> Held work_value(Set set) {
    Held v(VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, -1, 0));
    if (v && set(v.get()) != 0) v.reset();
    return v;
}

// The first element in an XFDL namespace named `type` among the children of `start` (or
// the siblings after it), found by the document's read-only work "ElementOfType", which
// walks the tree without a wrapper per node passed over. False when the document did not
// answer (it does not know the work, or the work failed): the caller then walks itself.
bool element_of_type_by_work(VQSObject start, bool fromChildren, const std::u16string &type, Held &out) {
    Held document;
    if (Node_GetOwnerDocument(start, document.out()) != 0 || !document) return false;
    Held args[] = {work_value([&](VQSObject v) { return VQUDSetInterface(v, start); }),
                   work_value([&](VQSObject v) { return VQUDSetStringW(v, type.c_str()); }),
                   work_value([&](VQSObject v) { return VQUDSetBoolean(v, fromChildren ? -1 : 0); })};
    VQSObject values[3];
    for (size_t i = 0; i < 3; ++i) {
        if (!args[i]) return false;
        values[i] = args[i].get();
    }
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = Document_PerformWorkW(document.get(), u"ElementOfType", values, 3, &results, &count);
    bool answered = st == 0 && count == 1 && results && results[0];
    if (answered) {
        Held found;
        answered = VQUDGetInterface(results[0], found.out()) == 0;
        if (answered) out = std::move(found);
    }
    if (results) VQSObject_ReleaseRefListW(results, count);
    return answered;
}

int32_t item_type_search(VQSObject context, uint32_t startLevel, const std::u16string &type, Held &out) {
    out.reset();
    Held start;
    if (int32_t st = search_start(context, startLevel, kLocItemTypeSearch, start); st != 0) return st;
    if (!start) return 0;
    if (element_of_type_by_work(start.get(), startLevel == kLevelPage, type, out)) return 0;
    Held candidate;
    if (startLevel == kLevelPage) first_child_element(start.get(), candidate);
    else next_sibling_element(start.get(), candidate);
    first_accepted(std::move(candidate), out, [&](VQSObject c) { return xfdl_type_is(c, type); });
    return 0;
}

std::atomic<uint64_t> g_memoEpoch{1};

// Whether the reference's resolution walks one segment without creating anything: then it
// reads only the elements, their places, names, namespaces, sids and attributes.
bool walk_may_be_kept(const ReferenceRecord *r) {
    return (r->kind == kRefOption || r->kind == kRefElement) && !(r->flags & kRefFlagCreate) &&
           r->segments.size() == 1 && r->segments.front().ids.size() < 4;
}

// The node the dependencies' resolution found, when nothing it read can have changed since
// (the memo is used up either way).
VQSObject kept_node(ReferenceRecord *r) {
    const ResolvedNode kept = r->resolved;
    r->resolved = {};
    if (!kept.node || !walk_may_be_kept(r)) return nullptr;
    if (kept.epoch != g_memoEpoch.load(std::memory_order_acquire)) return nullptr;
    if (kept.changes->load(std::memory_order_relaxed) != kept.at) return nullptr;
    return kept.node;
}

void clear_reached(ReferenceRecord *r) {
    for (ReferenceSegment &s : r->segments) s.reached = nullptr;
}

bool walks(uint32_t kind) {
    return kind == kRefOption || kind == kRefItem || kind == kRefPage || kind == kRefFormRooted || kind == kRefElement;
}

ReferenceRecord *verified(VQSObject self, int32_t location) {
    ReferenceRecord *r = self ? ReferenceRecordOf(self, location) : nullptr;
    if (!r) {
        CP_INVALID(location);
        return nullptr;
    }
    if (int32_t st = XFDLReference_VerifyReference(self, r); st != 0) {
        CP_CALL(location, st);
        return nullptr;
    }
    return r;
}

// Opens a resolve method: clears the caller's result slot, then checks the slot and the
// reference. The reference, or null with the error recorded at `location`.
ReferenceRecord *begin_resolve(VQSObject self, VQSObject *out, int32_t location) {
    if (out) *out = nullptr;
    if (!out) {
        CP_INVALID(location);
        return nullptr;
    }
    return verified(self, location);
}

VQSObject new_node_list() { return VQSObject_AllocateObjectW(kNodeListClass, kNodeListVersion, 0, 0); }

int32_t walk_first(ReferenceRecord *r, VQSObject visitors, std::vector<Held> &keep, Held &last) {
    clear_reached(r);
    try {
        return walk_segments(r, visitors, keep, last);
    } catch (const std::bad_alloc &) {
        CP_NO_MEMORY(kLocWalk);
        return -1;
    }
}

// A reference of one plain segment (an ancestor, sids and a child by name, nothing made,
// no move up, bracket or attribute) walked by the DOM module's own walk, which makes an
// object only for the node it reaches (tamberly/reference_walk.h). True when it walked:
// `*status` is the walk's status, recorded as the separate steps record it, and `reached`
// and the segment's node are set as walk_first sets them. False when the reference or the
// objects on its way need the separate steps (the walk then did nothing).
bool walk_directly(ReferenceRecord *r, TBReferenceWalkProc walk, Held &reached, int32_t *status) {
    if (r->segments.size() != 1 || (r->flags & kRefFlagCreate) || (r->nsNode && r->nsNode != r->context))
        return false;
    const ReferenceSegment &seg = r->segments.front();
    const size_t n = seg.ids.size();
    if (seg.moveUps > 0 || !seg.brackets.empty() || seg.attribute || n == 0 || n > 3) return false;
    // walk_one's start and sid positions for the option and element kinds: the ancestor of
    // type 4 - n, then n - 1 sids (no wildcard among them), then the name.
    const char16_t *sids[2] = {};
    for (size_t i = 0; i + 1 < n; ++i) {
        if (seg.ids[i] == u"*") return false;
        sids[i] = seg.ids[i].c_str();
    }
    int32_t walked = 0;
    VQSObject node = nullptr;
    int32_t st = walk(r->context, r->nsNode, static_cast<uint32_t>(4 - n), sids, static_cast<int32_t>(n - 1),
                      seg.ids.back().c_str(), &direct::reference_walk_slot, &walked, &node);
    if (!walked) return false;
    clear_reached(r);
    if (st != 0) {
        // The child by name could not give its node: recorded as get_child_by_name and
        // walk_one record it.
        st = direct::single_element_by_qualified_name_failed(st);
        CP_CALL(kLocGetChildByName, st);
        CP_CALL(kLocWalk, st);
        *status = st;
        return true;
    }
    r->segments.back().reached = node;
    reached = Held(node);
    *status = 0;
    return true;
}

} // namespace


int32_t XFDLReference_ResolveReference(ReferenceRecord *r, VQSObject *node) {
    *node = nullptr;
    Held result;
    try {
        const ReferenceSegment &first = r->segments.front();
        const int64_t n = static_cast<int64_t>(first.ids.size());
        const bool c = r->code != 0;
        if (walks(r->kind)) {
            if (n == 4) {
                if (int32_t st = prefs_reference(r, result); st != 0) {
                    CP_CALL(kLocResolveReference, st);
                    return st;
                }
            } else if (VQSObject kept = kept_node(r)) {
                // The walk would find the same node: its segment records it as the walk does.
                clear_reached(r);
                r->segments.back().reached = kept;
                result = Held::share(kept);
            } else {
                std::vector<Held> keep;
                Held last;
                if (int32_t st = walk_first(r, nullptr, keep, last); st != 0) {
                    CP_CALL(kLocResolveReference, st);
                    return st;
                }
                result = std::move(last);
            }
        } else if (r->kind == kRefGroupSearch || r->kind == kRefDatagroupSearch) {
            if (n == (c ? 1 : 0)) return 0;
            const std::u16string *pageId = nullptr;
            SearchInput in{r->nsNode, {}, {}, nullptr, r->flags};
            if (n > (c ? 2 : 1)) {
                pageId = &first.ids[0];
                in.group = first.ids[1];
            } else {
                in.group = first.ids[0];
            }
            if (c) in.itemType = &first.ids.back();
            const int64_t own = c ? n - 1 : n;
            const uint32_t startLevel = (r->flags & kRefFlagCreate) ? static_cast<uint32_t>(3 - own) : kLevelItem;
            const bool old = (r->flags & kRefFlagOldStyle) != 0;
            Matcher match = r->kind == kRefGroupSearch ? (old ? old_group_match : new_group_match)
                                                       : (old ? old_datagroup_match : new_datagroup_match);
            if (int32_t st = group_search(r->context, startLevel, pageId, in, match, result); st != 0) {
                CP_CALL(kLocResolveReference, st);
                return st;
            }
        } else if (r->kind == kRefItemTypeSearch) {
            const uint32_t startLevel = (r->flags & kRefFlagCreate) ? kLevelPage : kLevelItem;
            if (int32_t st = item_type_search(r->context, startLevel, first.ids.front(), result); st != 0) {
                CP_CALL(kLocResolveReference, st);
                return st;
            }
        }
    } catch (const std::bad_alloc &) {
        CP_NO_MEMORY(kLocResolveReference);
        return -1;
    }
    *node = result.take();
    return 0;
}

int32_t XFDLReference_Resolve(VQSObject self, VQSObject *nodes) {
    ReferenceRecord *r = begin_resolve(self, nodes, kLocResolve);
    if (!r) return -1;
    Held node;
    if (int32_t st = XFDLReference_ResolveReference(r, node.out()); st != 0) {
        CP_CALL(kLocResolve, st);
        return st;
    }
    if (!node) return 0;
    Held list(new_node_list());
    if (!list) {
        CP_CALL(kLocResolve, -1);
        return -1;
    }
    if (int32_t st = SimpleNodeList_AddNode(list.get(), node.get()); st != 0) {
        CP_CALL(kLocResolve, st);
        return st;
    }
    *nodes = list.take();
    return 0;
}

int32_t XFDLReference_SingleResolve(VQSObject self, VQSObject *node) {
    ReferenceRecord *r = begin_resolve(self, node, kLocSingleResolve);
    if (!r) return -1;
    if (int32_t st = XFDLReference_ResolveReference(r, node); st != 0) {
        CP_CALL(kLocSingleResolve, st);
        return st;
    }
    return 0;
}

int32_t XFDLReference_BuildReferences(VQSObject self, VQSObject *target, VQSObject *dereferenced,
                                      VQSObject *visited, int32_t *resolved) {
    if (target) *target = nullptr;
    if (dereferenced) *dereferenced = nullptr;
    if (visited) *visited = nullptr;
    if (resolved) *resolved = -1;
    ReferenceRecord *r = verified(self, kLocBuildReferences);
    if (!r) return -1;
    Held visitors;
    if (visited) {
        visitors = Held(new_node_list());
        if (!visitors) {
            CP_CALL(kLocBuildReferences, -1);
            return -1;
        }
    }
    int32_t flag = -1;
    Held targets, earlier;
    std::vector<Held> keep;
    Held reached;
    if ((r->kind == kRefOption || r->kind == kRefElement) && r->segments.front().ids.size() < 4) {
        if (int32_t st = walk_first(r, visitors.get(), keep, reached); st != 0) {
            CP_CALL(kLocBuildReferences, st);
            return st;
        }
        if (VQSObject last = r->segments.back().reached) {
            targets = Held(new_node_list());
            if (!targets || SimpleNodeList_AddNode(targets.get(), last) != 0) {
                CP_CALL(kLocBuildReferences, -1);
                return -1;
            }
        } else {
            flag = 0;
        }
        if (r->segments.size() > 1 && r->segments.front().reached) {
            earlier = Held(new_node_list());
            if (!earlier) {
                CP_CALL(kLocBuildReferences, -1);
                return -1;
            }
            for (size_t i = 0; i + 1 < r->segments.size() && r->segments[i].reached; ++i) {
                if (int32_t st = SimpleNodeList_AddNode(earlier.get(), r->segments[i].reached); st != 0) {
                    CP_CALL(kLocBuildReferences, st);
                    return st;
                }
            }
        }
    }
    if (target) *target = targets.take();
    if (dereferenced) *dereferenced = earlier.take();
    if (visited) *visited = visitors.take();
    if (resolved) *resolved = flag;
    return 0;
}

} // namespace tb::compute

namespace tb::compute {

int32_t XFDLReference_ResolveFirst(VQSObject self, VQSObject *node) {
    ReferenceRecord *r = begin_resolve(self, node, kLocResolve);
    if (!r) return -1;
    if (int32_t st = XFDLReference_ResolveReference(r, node); st != 0) {
        CP_CALL(kLocResolve, st);
        return st;
    }
    return 0;
}

namespace {
// The memos that hold nodes, with the thread that kept them (ResolutionMemos::
// clear_this_threads).
std::mutex g_holdingLock;
std::vector<std::pair<ResolutionMemos *, std::thread::id>> g_holding;

void stop_holding(ResolutionMemos *memos) {
    std::lock_guard<std::mutex> hold(g_holdingLock);
    for (size_t i = 0; i < g_holding.size(); ++i)
        if (g_holding[i].first == memos) {
            g_holding[i] = g_holding.back();
            g_holding.pop_back();
            return;
        }
}
} // namespace

void ResolutionMemos::clear_this_threads() {
    std::vector<ResolutionMemos *> mine;
    {
        std::lock_guard<std::mutex> hold(g_holdingLock);
        if (g_holding.empty()) return;
        const std::thread::id me = std::this_thread::get_id();
        for (size_t i = 0; i < g_holding.size();) {
            if (g_holding[i].second != me) {
                ++i;
                continue;
            }
            try {
                mine.push_back(g_holding[i].first);
            } catch (const std::bad_alloc &) {
                break;
            }
            g_holding[i] = g_holding.back();
            g_holding.pop_back();
        }
    }
    for (ResolutionMemos *m : mine) m->clear();
}

void ResolutionMemos::clear() {
    if (held.empty() && waiting.empty()) return;
    stop_holding(this);
    // References found in this epoch take their nodes no more.
    g_memoEpoch.fetch_add(1, std::memory_order_acq_rel);
    for (VQSObject n : held) VQSObject_ReleaseRef(n);
    held.clear();
    for (const Waiting &w : waiting)
        if (w.counted) VQSObject_ReleaseRef(w.node);
    waiting.clear();
}

namespace {

// Puts `node` at the end of the memos' nodes (`counted`: with a count of the memos' own
// already), minding the registration of memos that hold nodes.
bool add_kept(ResolutionMemos &m, VQSObject node, bool counted) {
    const bool first = m.held.empty() && m.waiting.empty();
    try {
        if (first) {
            std::lock_guard<std::mutex> hold(g_holdingLock);
            g_holding.emplace_back(&m, std::this_thread::get_id());
        }
        // Grows by doubling: one memo per reference of every compute.
        if (counted && m.waiting.empty()) m.held.push_back(node);
        else m.waiting.push_back({node, counted});
    } catch (const std::bad_alloc &) {
        if (first) stop_holding(&m);
        return false;
    }
    return true;
}

// Takes back the node add_kept put last.
void drop_last(ResolutionMemos &m) {
    if (!m.waiting.empty()) m.waiting.pop_back();
    else m.held.pop_back();
    if (m.held.empty() && m.waiting.empty()) stop_holding(&m);
}

} // namespace

bool ResolutionMemos::keep(VQSObject node) {
    if (!add_kept(*this, node, true)) return false;
    if (VQSObject_AddRef(node) == 0) return true;
    drop_last(*this);
    return false;
}

bool ResolutionMemos::keep_owed(VQSObject node) { return add_kept(*this, node, false); }

void ResolutionMemos::hand_over(std::vector<VQSObject> &nodes) {
    if (waiting.empty()) return;
    size_t next = 0, done = 0;
    for (; done < waiting.size(); ++done) {
        const Waiting &w = waiting[done];
        if (!w.counted) {
            // The next entry of `nodes` that is this node gives its count.
            while (next < nodes.size() && nodes[next] != w.node) ++next;
            if (next == nodes.size()) break;
        }
        try {
            held.push_back(w.node);
        } catch (const std::bad_alloc &) {
            break;
        }
        if (!w.counted) nodes[next++] = nullptr;
    }
    if (done == waiting.size()) {
        waiting.clear();
        return;
    }
    // A node whose count did not come cannot be kept: every memo goes, those that came
    // with the rest (the caller gives back what it still holds).
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
    clear();
}

void ResolutionMemos::drop_stale() {
    if ((!held.empty() || !waiting.empty()) && (!changes || changes->load(std::memory_order_relaxed) != heldAt))
        clear();
}

uint64_t ResolutionMemos::epoch() { return g_memoEpoch.load(std::memory_order_acquire); }

int32_t XFDLReference_CollectReferences(VQSObject self, std::vector<VQSObject> &targets,
                                        std::vector<VQSObject> &earlierNodes, int32_t *resolved,
                                        ResolutionMemos *memos) {
    *resolved = -1;
    ReferenceRecord *r = verified(self, kLocBuildReferences);
    if (!r) return -1;
    r->resolved = {};
    // The same walk as XFDLReference_BuildReferences, the nodes appended with one count each
    // instead of into node lists.
    auto append = [](std::vector<VQSObject> &into, VQSObject node) -> int32_t {
        try {
            into.reserve(into.size() + 1);
        } catch (const std::bad_alloc &) {
            return -1;
        }
        if (VQSObject_AddRef(node) != 0) return -1;
        into.push_back(node);
        return 0;
    };
    int32_t flag = -1;
    std::vector<Held> keep;
    Held reached;
    if ((r->kind == kRefOption || r->kind == kRefElement) && r->segments.front().ids.size() < 4) {
        int32_t st = 0;
        if (!(memos && memos->walk && walk_directly(r, memos->walk, reached, &st)))
            st = walk_first(r, nullptr, keep, reached);
        if (st != 0) {
            CP_CALL(kLocBuildReferences, st);
            return st;
        }
        if (VQSObject last = r->segments.back().reached) {
            // The walk's count on the named node goes to the caller with it.
            try {
                targets.reserve(targets.size() + 1);
            } catch (const std::bad_alloc &) {
                CP_CALL(kLocBuildReferences, -1);
                return -1;
            }
            targets.push_back(reached.take());
            // Kept for the next resolution, with a count of the memos' own; the count is
            // read after the walk, which changed nothing (it creates nothing).
            if (memos && memos->changes && walk_may_be_kept(r)) {
                // Nodes kept under another count of the elements are of no use any more.
                const uint64_t at = memos->changes->load(std::memory_order_relaxed);
                if (memos->heldAt != at) memos->clear();
                // The count `targets` holds goes to the memos at the caller's hand_over,
                // where taking one and giving one back would be heard by nobody.
                const bool kept =
                    VQSObject_OwnCountsAndRelating(last) == 1 ? memos->keep_owed(last) : memos->keep(last);
                if (kept) {
                    memos->heldAt = at;
                    r->resolved = {last, memos->changes, at, ResolutionMemos::epoch()};
                }
            }
        } else {
            flag = 0;
        }
        if (r->segments.size() > 1 && r->segments.front().reached) {
            for (size_t i = 0; i + 1 < r->segments.size() && r->segments[i].reached; ++i) {
                if (int32_t st = append(earlierNodes, r->segments[i].reached); st != 0) {
                    CP_CALL(kLocBuildReferences, st);
                    return st;
                }
            }
        }
    }
    *resolved = flag;
    return 0;
}

} // namespace tb::compute
