// Node wrappers, the conversions between wrappers and Xerces-C nodes, and the reporting
// of Xerces DOM exceptions.
#define XDOM_SOURCE "xdom/bridge/bridge"
#include "bridge/bridge.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "bridge/instance_data.h"
#include "bridge/wrapper_links.h"
#include "events/event_system.h"
#include "module/lifetime.h"
#include "module/registration.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/user_data_link.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_data_tokens.h"

using namespace xercesc;

namespace tb::xdom {

namespace {
constexpr int32_t kLocCreate = 2548;
constexpr int32_t kLocToXerces = 2616;
constexpr int32_t kLocNodeList = 2609;
constexpr int32_t kLocNamedNodeMap = 2617;
constexpr int32_t kLocReportException = 3107;
constexpr int32_t kLocLoadTokens = 4174;
constexpr int32_t kLocCreateNodeList = 4175;
constexpr int32_t kLocAddRelationship = 6088;
// The first DOM message: message 2866 + code for the codes 1 to 16.
constexpr int32_t kDomMessageBase = 2866;
constexpr int32_t kLastDomCode = 16;

// The user-data key of a document's life.
constexpr const char16_t *kLifeKey = u"TamberlyDocumentLife";
} // namespace

// ---- document life ----

struct DocumentLife {
    std::atomic<int32_t> holds{1}; // the document's own hold, and one per record
    std::atomic<bool> alive{true};
    std::atomic<NodeTable *> table{nullptr}; // the document's node table, as it told the life
    // The id of the wrapper link's key in the document's pool of user-data key names; 0
    // until the first wrapper of an element of the document is linked.
    std::atomic<unsigned int> wrapperKey{0};
};

namespace {
void drop_life(DocumentLife *life) {
    if (life && life->holds.fetch_sub(1) == 1) delete life;
}

// Ends the life when Xerces-C releases the document.
class LifeEnd final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) override {
        if (operation != NODE_DELETED || !data) return;
        auto *life = static_cast<DocumentLife *>(data);
        life->alive.store(false);
        drop_life(life);
    }
};
LifeEnd &life_end() {
    static LifeEnd handler;
    return handler;
}

const DOMDocument *document_of_node(const DOMNode *node) {
    return node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<const DOMDocument *>(node)
                                                         : node->getOwnerDocument();
}

// The life of the document `doc`, with one hold for the caller; made on first use. The
// document's node table `table` (null for none), when it has one, keeps it at hand.
DocumentLife *hold_life_in(const DOMDocument *doc, NodeTable *table) {
    DocumentLife *life = table ? table->life() : nullptr;
    if (!life) {
        life = static_cast<DocumentLife *>(doc->getUserData(kLifeKey));
        if (!life) {
            life = new DocumentLife;
            const_cast<DOMDocument *>(doc)->setUserData(kLifeKey, life, &life_end());
        }
        if (table) table->set_life(life);
    }
    life->holds.fetch_add(1);
    return life;
}

// The node's document's life, with one hold for the caller (none without a document); the
// table looked up, or given when the caller has it at hand (null for none).
DocumentLife *hold_life(const DOMNode *node) {
    const DOMDocument *doc = document_of_node(node);
    return doc ? hold_life_in(doc, NodeTable::of_document(doc, false)) : nullptr;
}
DocumentLife *hold_life(const DOMNode *node, NodeTable *table) {
    const DOMDocument *doc = document_of_node(node);
    return doc ? hold_life_in(doc, table) : nullptr;
}
} // namespace

bool document_alive(const DocumentLife *life) { return !life || life->alive.load(); }
DocumentLife *hold_document_life(const DOMNode *node) { return node ? hold_life(node) : nullptr; }
void drop_document_life(DocumentLife *life) { drop_life(life); }
DocumentLife *hold_document_life_again(DocumentLife *life) {
    if (life) life->holds.fetch_add(1);
    return life;
}
NodeTable *document_table(const DocumentLife *life) {
    return life ? life->table.load(std::memory_order_acquire) : nullptr;
}
void set_document_table(DocumentLife *life, NodeTable *table) {
    if (life) life->table.store(table, std::memory_order_release);
}
void forget_document_table(DocumentLife *life, NodeTable *table) {
    if (life) life->table.compare_exchange_strong(table, nullptr, std::memory_order_acq_rel);
}

// ---- the wrapper link ----

namespace {
// Sets the node's "TamberlyNode" user data as DOMNode::setUserData does. For an element,
// the usual wrapped node, the document is read from the element's own record instead of
// through the library's owner-document lookup, whose node casts cost some 860 instructions
// a call; the document keeps the data in the same table either way, under the same
// record, and the node is marked as carrying user data as the library marks it. With the
// document's life at hand (`life`, the node's document's), a link set on an element finds
// its key's id in the document's pool of key names once per document, and puts the entry as
// the library's setUserData does after its own look-up of that id.
//
// While the element's document keeps its wrapper links in its node table alone (`table`
// given and NodeTable::links_in_table), a new link gets no user data: the node is only
// marked as carrying some, so that the document's release visits it (and tells its wrapper
// of the deletion from the table's links), and everything in the module that releases,
// clones, imports or renames the node, or puts handled user data on it, first gives
// the link its user data (give_link_its_user_data).
void set_wrapper_link(DOMNode *node, void *wrapper, DOMUserDataHandler *handler, DocumentLife *life = nullptr,
                      const NodeTable *table = nullptr) {
    if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
        DOMNodeImpl *impl = links::impl(node);
        if (!wrapper && !impl->hasUserData()) return;
        if (wrapper && table && table->links_in_table()) {
            impl->hasUserData(true);
            return;
        }
        if (DOMDocument *doc = links::owner_document(node)) {
            const bool marked = impl->hasUserData();
            impl->hasUserData(true);
            auto *docImpl = static_cast<DOMDocumentImpl *>(doc);
            if (wrapper && life) {
                unsigned int key = life->wrapperKey.load(std::memory_order_relaxed);
                if (key == 0) {
                    key = user_data_key_id(docImpl, kWrapperKey);
                    life->wrapperKey.store(key, std::memory_order_relaxed);
                }
                if (put_user_data(docImpl, impl, key, wrapper, handler, marked)) return;
            }
            docImpl->setUserData(impl, kWrapperKey, wrapper, handler);
            return;
        }
    }
    node->setUserData(kWrapperKey, wrapper, handler);
}
} // namespace

void give_link_its_user_data(DOMNode *node, void *wrapper) {
    if (!node || !wrapper || node->getNodeType() != DOMNode::ELEMENT_NODE) return;
    if (links::user_data(node, kWrapperKey)) return;
    set_wrapper_link(node, wrapper, wrapper_data_handler());
}

void give_link_its_user_data(DOMNode *node) {
    if (!node || node->getNodeType() != DOMNode::ELEMENT_NODE) return;
    NodeTable *t = NodeTable::of(node, false);
    if (!t || !t->links_in_table()) return;
    give_link_its_user_data(node, t->wrapper(node));
}

void wrapper_follows_rename(const DOMNode *from, DOMNode *to) {
    if (!from || !to || from == to) return;
    auto *wrapper = static_cast<VQSObject>(linked_wrapper(to));
    if (!wrapper) return;
    if (NodeRecord *rec = find_node_record(wrapper); rec && rec->node == from) rec->node = to;
}

void give_links_their_user_data_below(DOMNode *node) {
    if (!node) return;
    NodeTable *t = NodeTable::of(node, false);
    if (!t || !t->links_in_table() || t->size() == 0) return;
    std::vector<DOMNode *> stack{node};
    while (!stack.empty()) {
        DOMNode *n = stack.back();
        stack.pop_back();
        // Elements may stand below other kinds of node too (an entity reference's children).
        if (n->getNodeType() == DOMNode::ELEMENT_NODE) give_link_its_user_data(n, t->wrapper(n));
        for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    }
}

void give_links_their_user_data(NodeTable *table) {
    if (!table || !table->links_in_table()) return;
    // The mode ends once every link has its user data: should memory run out midway, the
    // links without it are still told from the table (those with it are passed over there).
    table->each_wrapper([](const DOMNode *node, void *wrapper) {
        give_link_its_user_data(const_cast<DOMNode *>(node), wrapper);
    });
    table->set_links_in_table(false);
}

// ---- node records ----

namespace {
// The data token of the record's area in the XercesNode class, as the running object
// system gave it (0: none declared). Token numbers are never given twice in a process, so
// a number left from an ended object system finds no area in the objects of a later one.
std::atomic<int32_t> g_recordArea{0};

// Whether the record lies in the wrapper's own block (its area) rather than in a block of
// its own: the object's block holds its header, level words and areas before its
// instance record.
bool record_in_block(VQSObject wrapper, const NodeRecord *rec) {
    const auto *at = reinterpret_cast<const char *>(rec);
    return at > reinterpret_cast<const char *>(wrapper) && at < reinterpret_cast<const char *>(wrapper->instance);
}
} // namespace

TBStatus declare_node_record_area() {
    VQSClassToken k = nullptr;
    int32_t st = VQSObject_GetClassTokenW(kNodeClass, kClassVersion, &k);
    if (st == 0 && !k) st = -1;
    int32_t id = 0;
    if (st == 0)
        st = VQSObject_GetDataTokenW(k, kNodeClass, static_cast<int32_t>(sizeof(NodeRecord)),
                                     VQS_DATA_WHILE_LEVEL_WORD | kNodeLevel, &id);
    if (st != 0) {
        XDOM_CALL(kLocCreate, st);
        return st;
    }
    g_recordArea.store(id, std::memory_order_release);
    return 0;
}

TBStatus node_record_on_creation(VQSObject wrapper) {
    if (wrapper && has_node_level(wrapper)) {
        void *area = nullptr;
        if (int32_t token = g_recordArea.load(std::memory_order_acquire);
            token != 0 && VQSObject_GetDataByToken(wrapper, token, &area) == 0 && area) {
            // A pooled wrapper's area still holds its last record: every record starts
            // zero-filled.
            std::memset(area, 0, sizeof(NodeRecord));
            wrapper->levelWords[kNodeLevel] = reinterpret_cast<uintptr_t>(area);
            return 0;
        }
    }
    NodeRecord *made = nullptr;
    TBStatus st = create_record<NodeRecord>(wrapper, kNodeClass, kLocCreate, &made);
    if (st == 0 && has_node_level(wrapper)) wrapper->levelWords[kNodeLevel] = reinterpret_cast<uintptr_t>(made);
    return st;
}

TBStatus node_record_on_destruction(VQSObject wrapper) {
    TBStatus st = 0;
    NodeRecord *rec = nullptr;
    bool ownBlock = true;
    if (has_node_level(wrapper)) {
        // The level word holds the record from its creation to here: a wrapper whose record
        // has already ended (a pooled wrapper deleted later) has none to end.
        rec = wrapper_record(wrapper);
        if (!rec) return 0;
        wrapper->levelWords[kNodeLevel] = 0;
        // A record in the wrapper's area ended with the word (no entry to empty, no block
        // to free).
        ownBlock = !record_in_block(wrapper, rec);
        if (ownBlock) VQSObject_SetDataW(wrapper, kNodeClass, nullptr);
    } else {
        rec = record_for_deletion<NodeRecord>(wrapper, kNodeClass, kLocCreate, &st);
        if (!rec) return st;
    }
    try {
        end_detached_root(rec);
        if (rec->node && document_alive(rec->life) && linked_wrapper(rec->node) == wrapper) {
            set_wrapper_link(rec->node, nullptr, nullptr);
            if (NodeTable *t = NodeTable::of(rec->node, false)) t->set_wrapper(rec->node, nullptr);
            // The node's registrations last as long as its wrapper.
            if (DocumentEventSystem *es = event_system_of(rec->node->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE
                                                                 ? static_cast<xercesc::DOMDocument *>(rec->node)
                                                                 : rec->node->getOwnerDocument(),
                                                             false)) es->node_deleted(rec->node);
        }
    } catch (...) {
        XDOM_CALL(kLocCreate, 0);
        st = -1;
    }
    if (rec->eventTarget) VQSObject_ReleaseRef(rec->eventTarget);
    drop_life(rec->life);
    if (rec->countedDocument) document_wrapper_gone();
    if (ownBlock) std::free(rec);
    return st;
}

NodeRecord *find_node_record(VQSObject wrapper) {
    if (!wrapper) return nullptr;
    if (NodeRecord *rec = wrapper_record(wrapper)) return rec;
    void *data = nullptr;
    if (VQSObject_GetDataW(wrapper, kNodeClass, &data) != 0) return nullptr;
    return static_cast<NodeRecord *>(data);
}

NodeRecord *node_record(VQSObject wrapper, int32_t location) {
    if (wrapper)
        if (NodeRecord *rec = wrapper_record(wrapper)) return rec;
    return get_record<NodeRecord>(wrapper, kNodeClass, location);
}

// ---- tokens ----

namespace {
constexpr std::array<const char16_t *, static_cast<size_t>(Token::Count)> kTokenClasses = {
    u"com.Tamberly.dom.xerces.XercesDocument",
    u"com.Tamberly.dom.xerces.XercesElement",
    u"com.Tamberly.dom.xerces.XercesNode",
    u"com.Tamberly.dom.xerces.XercesAttr",
    u"com.Tamberly.dom.xerces.XercesText",
    u"com.Tamberly.dom.xerces.XercesCDATASection",
    u"com.Tamberly.dom.xerces.XercesEntityReference",
    u"com.Tamberly.dom.xerces.XercesEntity",
    u"com.Tamberly.dom.xerces.XercesProcessingInstruction",
    u"com.Tamberly.dom.xercse.XercesComment",
    u"com.Tamberly.dom.xerces.XercesDocumentType",
    u"com.Tamberly.dom.xerces.XercesDocumentFragment",
    u"com.Tamberly.dom.xerces.XercesNotation",
    u"com.Tamberly.dom.xerces.XercesNodeList",
    u"com.Tamberly.dom.xerces.XercesNamedNodeMap",
    u"com.Tamberly.dom.SimpleNodeList",
    u"com.Tamberly.dom.events.xerces.XercesMutationEvent",
    u"com.Tamberly.dom.events.xerces.XercesMutationAfterEvent",
};
std::array<std::atomic<VQSClassToken>, static_cast<size_t>(Token::Count)> g_tokens{};

// The class token, fetched on first use; null after an error record.
VQSClassToken token_of(Token t) {
    auto &slot = g_tokens[static_cast<size_t>(t)];
    if (VQSClassToken k = slot.load(std::memory_order_acquire)) return k;
    VQSClassToken k = nullptr;
    int32_t st = VQSObject_GetClassTokenW(kTokenClasses[static_cast<size_t>(t)], kClassVersion, &k);
    if (st != 0 || !k) {
        XDOM_CALL(kLocLoadTokens, st ? st : -1);
        return nullptr;
    }
    slot.store(k, std::memory_order_release);
    return k;
}

std::array<std::atomic<WrapperInitProc>, 13> g_wrapperInit{};
} // namespace

const char16_t *token_class_name(Token t) {
    return t < Token::Count ? kTokenClasses[static_cast<size_t>(t)] : nullptr;
}

TBStatus Xerces_LoadTokens() {
    for (int32_t i = 0; i < static_cast<int32_t>(Token::Count); ++i)
        if (!token_of(static_cast<Token>(i))) return -1;
    return 0;
}

void forget_tokens() {
    for (auto &t : g_tokens) t.store(nullptr);
}

void forget_tokens_for_tests() { forget_tokens(); }

VQSObject allocate_by_token(Token t, int32_t location) {
    VQSClassToken k = token_of(t);
    VQSObject obj = k ? VQSObject_AllocateObjectByTokenW(k, 0, 0, 0, nullptr) : nullptr;
    if (!obj) XDOM_CALL(location, -1);
    return obj;
}

void set_wrapper_init(int16_t nodeType, WrapperInitProc proc) {
    if (nodeType >= 0 && nodeType < static_cast<int16_t>(g_wrapperInit.size())) g_wrapperInit[nodeType].store(proc);
}

void report_wrong_node_kind(int32_t location) { XDOM_INVALID(location); }

// ---- wrappers ----

namespace {
Token token_for_type(int16_t type) {
    switch (type) {
    case DOMNode::ELEMENT_NODE: return Token::Element;
    case DOMNode::ATTRIBUTE_NODE: return Token::Attr;
    case DOMNode::TEXT_NODE: return Token::Text;
    case DOMNode::CDATA_SECTION_NODE: return Token::CDATASection;
    case DOMNode::ENTITY_REFERENCE_NODE: return Token::EntityReference;
    case DOMNode::ENTITY_NODE: return Token::Entity;
    case DOMNode::PROCESSING_INSTRUCTION_NODE: return Token::ProcessingInstruction;
    case DOMNode::COMMENT_NODE: return Token::Comment;
    case DOMNode::DOCUMENT_NODE: return Token::Document;
    case DOMNode::DOCUMENT_TYPE_NODE: return Token::DocumentType;
    case DOMNode::DOCUMENT_FRAGMENT_NODE: return Token::DocumentFragment;
    case DOMNode::NOTATION_NODE: return Token::Notation;
    default: return Token::Node;
    }
}

// The parent in the wrapper tree: the owner element of an attribute, else the parent.
DOMNode *holder_node(const DOMNode *node) {
    if (node->getNodeType() == DOMNode::ATTRIBUTE_NODE) return static_cast<const DOMAttr *>(node)->getOwnerElement();
    return links::parent(node);
}


// Xerces_CreateTamberlyNode with the node's document's table at hand (null for none).
TBStatus create_wrapper(DOMNode *node, NodeTable *table, VQSObject *out);
} // namespace

TBStatus Xerces_CreateTamberlyNode(DOMNode *node, VQSObject *out) {
    if (!out) {
        XDOM_INVALID(kLocCreate);
        return -1;
    }
    *out = nullptr;
    if (!node) return 0;
    return guarded(kLocCreate, [&]() -> TBStatus { return create_wrapper(node, NodeTable::of(node, false), out); });
}

namespace {
TBStatus create_wrapper(DOMNode *node, NodeTable *table, VQSObject *out) {
    auto type = static_cast<int16_t>(node->getNodeType());
    VQSObject wrapper = allocate_by_token(token_for_type(type), kLocCreate);
    if (!wrapper) return -1;
    NodeRecord *rec = node_record(wrapper, kLocCreate);
    if (!rec) {
        VQSObject_ReleaseRef(wrapper);
        return -1;
    }
    rec->node = node;
    rec->life = hold_life(node, table);
    if (type == DOMNode::DOCUMENT_NODE) {
        rec->countedDocument = true;
        document_wrapper_made();
    }
    try {
        set_wrapper_link(node, wrapper, wrapper_data_handler(), rec->life, table);
        if (table) table->set_wrapper(node, wrapper);
    } catch (...) {
        rec->node = nullptr;
        VQSObject_ReleaseRef(wrapper);
        throw;
    }
    if (WrapperInitProc init = type < static_cast<int16_t>(g_wrapperInit.size()) ? g_wrapperInit[type].load()
                                                                                   : nullptr) {
        TBStatus st = init(wrapper, node);
        if (st != 0) {
            XDOM_CALL(kLocCreate, st);
            VQSObject_ReleaseRef(wrapper);
            return -1;
        }
    }
    *out = wrapper;
    return 0;
}
} // namespace

TBStatus Xerces_ConvertToTamberly(const DOMNode *cnode, VQSObject *out) {
    return Xerces_ConvertToTamberlyUnder(cnode, nullptr, out);
}

TBStatus Xerces_ConvertToTamberlyUnder(const DOMNode *cnode, VQSObject holder, VQSObject *out) {
    return convert_to_tamberly_under(cnode, holder, nullptr, out);
}

TBStatus convert_to_tamberly_under(const DOMNode *cnode, VQSObject holder, NodeTable *known, VQSObject *out,
                                   bool unlinked) {
    if (!out) {
        XDOM_INVALID(kLocCreate);
        return -1;
    }
    *out = nullptr;
    if (!cnode) return 0;
    auto *node = const_cast<DOMNode *>(cnode);
    return guarded(kLocCreate, [&]() -> TBStatus {
        // The node, its new wrapper and its parent share one document, and so one table:
        // looked up once for all three.
        NodeTable *table = known ? known : NodeTable::of(node, false);
        if (auto found = unlinked ? nullptr : static_cast<VQSObject>(linked_wrapper(node, table))) {
            TBStatus st = VQSObject_AddRef(found);
            if (st != 0) {
                XDOM_CALL(kLocCreate, st);
                return -1;
            }
            *out = found;
            return 0;
        }
        VQSObject wrapper = nullptr;
        TBStatus st = guarded(kLocCreate, [&]() -> TBStatus { return create_wrapper(node, table, &wrapper); });
        if (st != 0 || !wrapper) {
            XDOM_CALL(kLocCreate, st ? st : -1);
            return -1;
        }
        NodeRecord *rec = node_record(wrapper, kLocCreate);
        if (!rec) {
            VQSObject_ReleaseRef(wrapper);
            return -1;
        }
        if (node->getNodeType() != DOMNode::DOCUMENT_NODE) {
            DOMNode *up = holder ? nullptr : holder_node(node);
            if (!holder && !up) {
                st = make_detached_root(rec);
            } else {
                VQSObject parent = nullptr;
                // The reference taken on the holder only keeps it across the relationship. It
                // is left out while the object system says that nothing but the count would
                // see it (its own reference and relationship methods, no trace): once the
                // relationship is made, the counts and lives are those the reference taken
                // and given back would leave. Should the relationship fail, the reference is
                // taken and given back then, as it would have been around the attempt.
                // A holder found linked to the node's parent is treated alike: it is alive
                // only while its tree's group is, and the group lives while the caller may
                // use a node of the tree (its document's wrapper is a member), so the
                // reference held it across nothing the group does not.
                bool borrowed = false;
                if (holder) {
                    parent = holder;
                    borrowed = VQSObject_OwnCountsAndRelating(holder) != 0;
                    if (!borrowed) st = VQSObject_AddRef(holder);
                } else if (auto upWrapper = static_cast<VQSObject>(linked_wrapper(up, table))) {
                    // What Xerces_ConvertToTamberly(up) does with a wrapper it finds, less the
                    // reference when it may be left out (above).
                    parent = upWrapper;
                    borrowed = VQSObject_OwnCountsAndRelating(upWrapper) != 0;
                    if (!borrowed && (st = VQSObject_AddRef(upWrapper)) != 0) {
                        parent = nullptr;
                        XDOM_CALL(kLocCreate, st);
                        st = -1;
                    }
                } else {
                    // The parent's new wrapper, made under its own holder; the parent shares
                    // the node's document and so its table, whose look-up above found no
                    // wrapper for it.
                    st = convert_to_tamberly_under(up, nullptr, table, &parent, true);
                }
                if (st == 0 && !parent) {
                    XDOM_INVALID(kLocAddRelationship);
                    st = -1;
                }
                if (st == 0) {
                    st = VQSObject_AddRelationship(parent, wrapper, 0);
                    if (st == 0) rec->parent = parent;
                    else XDOM_CALL(kLocAddRelationship, st);
                }
                if (borrowed && st != 0) {
                    VQSObject_AddRef(parent);
                    borrowed = false;
                }
                if (parent && !borrowed) VQSObject_ReleaseRef(parent);
            }
            if (st != 0) {
                XDOM_CALL(kLocCreate, st);
                VQSObject_ReleaseRef(wrapper);
                return -1;
            }
        }
        *out = wrapper;
        return 0;
    });
}

TBStatus Xerces_ConvertToXerces(VQSObject wrapper, DOMNode **out) {
    TBStatus st = wrapped_node(wrapper, out);
    if (st != 0 || !*out) return st;
    // The caller may now release, copy or rename the node through Xerces-C itself, which
    // tells only the handlers of user data: every wrapper link of the document gets its own.
    NodeRecord *rec = get_record<NodeRecord>(wrapper, kNodeClass, kLocToXerces);
    NodeTable *t = rec ? document_table(rec->life) : nullptr;
    if (!t) t = NodeTable::of(*out, false);
    if (!t || !t->links_in_table()) return 0;
    st = guarded(kLocToXerces, [&]() -> TBStatus {
        give_links_their_user_data(t);
        return 0;
    });
    // A node whose document still keeps links in its table alone is not handed out.
    if (st != 0) *out = nullptr;
    return st;
}

TBStatus wrapped_node(VQSObject wrapper, DOMNode **out) {
    if (!out) {
        XDOM_INVALID(kLocToXerces);
        return -1;
    }
    *out = nullptr;
    if (!wrapper) return 0;
    // Any object may come here: its record is looked up by name, never read from a level
    // word another class may own.
    NodeRecord *rec = get_record<NodeRecord>(wrapper, kNodeClass, kLocToXerces);
    if (!rec) return -1;
    if (!rec->node || !document_alive(rec->life)) {
        // The node is gone (its document was released): nothing to give.
        XDOM_CALL(kLocToXerces, 0);
        return -1;
    }
    *out = rec->node;
    return 0;
}

// ---- containers ----

TBStatus Xerces_ConvertNodeListToTamberly(DOMNodeList *list, VQSObject *out) {
    if (!out) {
        XDOM_INVALID(kLocNodeList);
        return -1;
    }
    *out = nullptr;
    if (!list) return 0;
    VQSObject obj = allocate_by_token(Token::NodeList, kLocNodeList);
    if (!obj) return -1;
    auto *rec = get_record<NodeListRecord>(obj, kNodeListClass, kLocNodeList);
    if (!rec) {
        VQSObject_ReleaseRef(obj);
        return -1;
    }
    rec->list = list;
    *out = obj;
    return 0;
}

TBStatus Xerces_ConvertNamedNodeMapToTamberly(DOMNamedNodeMap *map, VQSObject owner, VQSObject *out) {
    if (!out) {
        XDOM_INVALID(kLocNamedNodeMap);
        return -1;
    }
    *out = nullptr;
    if (!map) return 0;
    VQSObject obj = allocate_by_token(Token::NamedNodeMap, kLocNamedNodeMap);
    if (!obj) return -1;
    auto *rec = get_record<NamedNodeMapRecord>(obj, kNamedNodeMapClass, kLocNamedNodeMap);
    TBStatus st = rec ? (owner ? VQSObject_AddRef(owner) : 0) : -1;
    if (st != 0) {
        if (rec) XDOM_CALL(kLocNamedNodeMap, st);
        VQSObject_ReleaseRef(obj);
        return -1;
    }
    rec->map = map;
    rec->owner = owner;
    *out = obj;
    return 0;
}

TBStatus Xerces_CreateNodeList(VQSObject *out) {
    if (!out) {
        XDOM_INVALID(kLocCreateNodeList);
        return -1;
    }
    *out = allocate_by_token(Token::SimpleNodeList, kLocCreateNodeList);
    return *out ? 0 : -1;
}

// ---- DOM exceptions ----

void Xerces_ReportDOMException(const DOMException &e) {
    std::string extra;
    try {
        if (const XMLCh *msg = e.getMessage()) extra = tb::platform::utf16_to_utf8(msg);
    } catch (...) {
        extra.clear();
    }
    const char *text = extra.empty() ? nullptr : extra.c_str();
    int32_t code = e.code;
    if (code >= 1 && code <= kLastDomCode) {
        int32_t kind = thread_has_error() ? TB_ERRKIND_CALL : TB_ERRKIND_NEW;
        XDOM_ERROR(kind, code, kLocReportException, kDomMessageBase + code, text);
    } else {
        XDOM_ERROR(TB_ERRKIND_CALL, code, kLocReportException, TB_MSG_CALL_FAILED, text);
    }
}

void report_guard_failure(int32_t location, int32_t message, int32_t cause, const char *extra) {
    XDOM_ERROR(message == TB_MSG_OUT_OF_MEMORY ? TB_ERRKIND_NEW : TB_ERRKIND_CALL, cause, location, message, extra);
}

} // namespace tb::xdom
