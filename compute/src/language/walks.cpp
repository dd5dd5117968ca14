// Walks over an expression tree and the printer that writes a tree back as compute text.
// Both move through the tree without recursion and without memory of their own: down through
// the child fields and back up through the parent links that every tree keeps (see
// language/tree.h), so a tree of any depth is walked and printed on any thread's stack.
#include "language/walks.h"

#include <cstdlib>
#include <new>

#include "Compute.h"
#include "ComputeSystem.h"
#include "NodeList.h"
#include "Reference.h"
#include "Reference_impl.h"
#include "SimpleNodeList.h"
#include "compute_classes.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_objects.h"
#include "language/toggle_record.h"
#include "objects/own_methods.h"
#include "reference/reference.h"

#define CP_SOURCE u"src/compute/FormComputeUtils"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocWalkTree = 3297;
constexpr int32_t kLocUpdateContextNode = 3298;
constexpr int32_t kLocBuildReferences = 3299;
constexpr int32_t kLocAddComputes = 3874;
constexpr int32_t kLocReferenceBuildReferences = 117135;
constexpr int32_t kLocComputeSetContextNode = 117520;

constexpr const char16_t *kSimpleNodeListClass = u"com.Tamberly.dom.SimpleNodeList";
constexpr uint32_t kSimpleNodeListVersion = 0x01000300u;

// ---- moving through a tree ----

// What a traversal visits below a node: the walks (optionally without the insides of forLoop
// and noDeps) or the printer (which also prints a toggle's trees).
enum class Visit { Walk, WalkNoLoops, Print };

// The child slots of a node; a slot may be empty. An argument list fills one slot of its
// call (its first element); the traversal goes along the list through the next links.
int slot_count(const ComputeNode *node, Visit visit) {
    switch (node->kind) {
    case kNodeConditional:
        return 3;
    case kNodeArgument:
    case kNodeCall:
        return 1;
    case kNodeString:
    case kNodeReference:
        return 0;
    case kNodeToggle:
        return visit == Visit::Print ? 3 : 0;
    case kNodeForLoop:
        return visit == Visit::WalkNoLoops ? 0 : 4;
    case kNodeNoDeps:
        return visit == Visit::WalkNoLoops ? 0 : 1;
    default:
        return node->kind <= kLastOperatorKind ? 2 : 0;
    }
}

ComputeNode *slot_child(const ComputeNode *node, int slot) {
    switch (node->kind) {
    case kNodeConditional:
        return slot == 0 ? node->cond.condition : slot == 1 ? node->cond.thenBranch : node->cond.elseBranch;
    case kNodeArgument:
        return node->arg.value;
    case kNodeCall:
        return node->call.arguments;
    case kNodeToggle: {
        const ToggleRecord *r = node->toggle.record;
        if (!r) return nullptr;
        if (slot == 0) return r->watched;
        if (slot == 1) return (r->flags & kFromIsTree) ? r->from.tree : nullptr;
        return (r->flags & kToIsTree) ? r->to.tree : nullptr;
    }
    case kNodeForLoop:
        return slot == 0 ? node->loop.variable
               : slot == 1 ? node->loop.start
               : slot == 2 ? node->loop.end
                           : node->loop.body;
    case kNodeNoDeps:
        return node->nodeps.expression;
    default:
        return slot == 0 ? node->op.left : node->op.right;
    }
}

// What a traversal is told: a node is entered, a slot is about to be taken, a node is left,
// and the argument list goes on with its next element. Returning false stops the walk.
struct Visitor {
    virtual bool enter(const ComputeNode *) { return true; }
    virtual void before(const ComputeNode *, int) {}
    virtual bool leave(const ComputeNode *) { return true; }
    virtual void next_argument() {}
};

// Visits the tree from `root`: each node is entered, its slots are taken in order, and it is
// left after them (so leaving is children first). The elements of an argument list are left
// one after the other, each before the next one is entered. False when the visitor stopped
// or a parent link does not lead back to the node's parent (a tree wrongly linked).
bool traverse(const ComputeNode *root, Visit visit, Visitor &v) {
    if (!root) return true;
    const ComputeNode *node = root;
    int slot = 0;
    if (!v.enter(node)) return false;
    for (;;) {
        const int slots = slot_count(node, visit);
        const ComputeNode *child = nullptr;
        while (slot < slots) {
            v.before(node, slot);
            child = slot_child(node, slot);
            if (child) break;
            ++slot;
        }
        if (child) {
            node = child;
            slot = 0;
            if (!v.enter(node)) return false;
            continue;
        }
        if (!v.leave(node)) return false;
        if (node == root) return true;
        if (node->kind == kNodeArgument) {
            if (node->arg.next) {
                v.next_argument();
                node = node->arg.next;
                slot = 0;
                if (!v.enter(node)) return false;
                continue;
            }
            // The list is done: back to its call (or whatever holds the list).
            const ComputeNode *holder = node->parent;
            if (!holder || holder->kind != kNodeCall) return false;
            node = holder;
            slot = 1;
            continue;
        }
        const ComputeNode *parent = node->parent;
        if (!parent) return false;
        const int parentSlots = slot_count(parent, visit);
        int found = -1;
        for (int i = 0; i < parentSlots && found < 0; ++i)
            if (slot_child(parent, i) == node) found = i;
        if (found < 0) return false;
        node = parent;
        slot = found + 1;
    }
}

// ---- the walks ----

struct WalkVisitor : Visitor {
    WalkCallback callback;
    void *data;
    bool failed = false;
    WalkVisitor(WalkCallback c, void *d) : callback(c), data(d) {}
    bool leave(const ComputeNode *node) override {
        if (callback(const_cast<ComputeNode *>(node), data) == 0) return true;
        failed = true;
        return false;
    }
};

// A list of nodes, created on first use, that gathers the lists handed to it.
int32_t gather(VQSObject *into, VQSObject list) {
    if (!list) return 0;
    if (!*into) {
        *into = VQSObject_AllocateObjectW(kSimpleNodeListClass, kSimpleNodeListVersion, -1, 0);
        if (!*into) return -1;
    }
    return SimpleNodeList_AddNodeList(*into, list);
}

// Appends the nodes of a list (when there is one) with one count each.
int32_t append_nodes(std::vector<VQSObject> &into, VQSObject list) {
    if (!list) return 0;
    int32_t length = 0;
    if (int32_t st = NodeList_GetLength(list, &length); st != 0) return st;
    try {
        into.reserve(into.size() + static_cast<size_t>(length > 0 ? length : 0));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (int32_t i = 0; i < length; ++i) {
        VQSObject node = nullptr;
        if (int32_t st = NodeList_Item(list, i, &node); st != 0) return st;
        if (node) into.push_back(node);
    }
    return 0;
}

// ---- the printer ----

const char16_t *const kOperatorTexts[] = {u"+",  u"-",  u"+.", u"*", u"/",  u"%",  u"-",  u"^",  u"||",
                                          u"&&", u"!",  u">",  u"<", u">=", u"<=", u"==", u"!="};

// Characters of Latin-1 that a literal prints as they are when escapes are asked for:
// letters, digits, punctuation and symbols and the blank. Controls (C0, DEL, C1), the no-break
// space and the soft hyphen are escaped; units above U+00FF always print as they are.
bool printable(char16_t c) {
    if (c > 0xFF) return true;
    if (c >= 0x20 && c <= 0x7E) return true;
    return c >= 0xA1 && c != 0xAD;
}

// Where the printer's characters go: counted, or written.
struct Sink {
    char16_t *out; // null: count only
    size_t count = 0;
    void put(char16_t c) {
        if (out) *out++ = c;
        ++count;
    }
    void put(const char16_t *s) {
        while (*s) put(*s++);
    }
};

void put_literal(Sink &sink, const char16_t *text, uint32_t flags) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    const char16_t quote = (flags & kTextDoubleQuotes) ? u'"' : u'\'';
    sink.put(quote);
    for (const char16_t *p = text ? text : u""; *p; ++p) {
        const char16_t c = *p;
        if (c == u'\t') {
            sink.put(u"\\t");
        } else if (c == u'\r' || c == u'\n') {
            // CR LF, a lone CR and a lone LF all print as \n.
            if (c == u'\r' && p[1] == u'\n') ++p;
            sink.put(u"\\n");
        } else if (c == quote || c == u'\\') {
            sink.put(u'\\');
            sink.put(c);
        } else if ((flags & kTextEscape) && !printable(c)) {
            sink.put(u"\\x");
            sink.put(kHex[(c >> 4) & 0xF]);
            sink.put(kHex[c & 0xF]);
        } else {
            sink.put(c);
        }
    }
    sink.put(quote);
}

struct PrintVisitor : Visitor {
    Sink &sink;
    uint32_t flags;
    PrintVisitor(Sink &s, uint32_t f) : sink(s), flags(f) {}

    bool enter(const ComputeNode *node) override {
        for (int i = 0; i < node->parens; ++i) sink.put(u'(');
        switch (node->kind) {
        case kNodeString:
            put_literal(sink, node->str.text, flags);
            break;
        case kNodeReference:
            if (node->ref.text) sink.put(node->ref.text);
            break;
        case kNodeCall:
            if (node->call.name) sink.put(node->call.name);
            sink.put(u'(');
            break;
        case kNodeToggle:
            sink.put(u"toggle(");
            break;
        case kNodeForLoop:
            sink.put(u"forLoop(");
            break;
        case kNodeNoDeps:
            sink.put(u"noDeps(");
            break;
        default:
            break;
        }
        return true;
    }
    void before(const ComputeNode *node, int slot) override {
        if (slot == 0) return;
        switch (node->kind) {
        case kNodeConditional:
            sink.put(slot == 1 ? u" ? " : u" : ");
            break;
        case kNodeForLoop:
            sink.put(u", ");
            break;
        case kNodeToggle: {
            const ToggleRecord *r = node->toggle.record;
            if (!r) break;
            const bool isTree = r->flags & (slot == 1 ? kFromIsTree : kToIsTree);
            const ToggleOperand &operand = slot == 1 ? r->from : r->to;
            if (!operand.text) break; // absent (the union's two members share the pointer)
            sink.put(u", ");
            if (!isTree) put_literal(sink, operand.text, flags);
            break;
        }
        default:
            if (node->kind <= kLastOperatorKind) {
                sink.put(u' ');
                sink.put(kOperatorTexts[node->kind]);
                sink.put(u' ');
            }
            break;
        }
    }
    bool leave(const ComputeNode *node) override {
        switch (node->kind) {
        case kNodeCall:
        case kNodeToggle:
        case kNodeForLoop:
        case kNodeNoDeps:
            sink.put(u')');
            break;
        default:
            break;
        }
        for (int i = 0; i < node->parens; ++i) sink.put(u')');
        return true;
    }
    void next_argument() override { sink.put(u", "); }
};

} // namespace

int32_t XCUWalkTree(ComputeNode *tree, WalkCallback callback, void *data) {
    if (!callback) {
        CP_INVALID(kLocWalkTree);
        return -1;
    }
    WalkVisitor v(callback, data);
    const Visit visit = callback == XCUBuildReferences ? Visit::WalkNoLoops : Visit::Walk;
    if (traverse(tree, visit, v)) return 0;
    CP_CALL(kLocWalkTree, -1);
    return -1;
}

int32_t XCUBuildReferences(ComputeNode *node, void *data) {
    auto *record = static_cast<ReferenceCollection *>(data);
    if (node->kind == kNodeReference) {
        if (!node->ref.reference) {
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocReferenceBuildReferences, TB_MSG_INVALID_PARAMETERS, nullptr);
            return -1;
        }
        int32_t complete = -1;
        int32_t st = 0;
        if (record->targetNodes &&
            RunsOwnMethod(node->ref.reference, kReferenceBuildReferences, &XFDLReference_BuildReferences)) {
            st = XFDLReference_CollectReferences(node->ref.reference, *record->targetNodes, *record->pathNodeList,
                                                 &complete, record->memos);
            if (st != 0) modulekit::failed_as_frame(kReferenceBuildReferences, st);
        } else {
            VQSObject named = nullptr, path = nullptr;
            st = Reference_BuildReferences(node->ref.reference, &named, &path, nullptr, &complete);
            if (record->targetNodes) {
                if (st == 0) st = append_nodes(*record->targetNodes, named);
                if (st == 0) st = append_nodes(*record->pathNodeList, path);
            } else {
                if (st == 0) st = gather(&record->targets, named);
                if (st == 0) st = gather(&record->pathNodes, path);
            }
            modulekit::release(named);
            modulekit::release(path);
        }
        if (st != 0) {
            CP_CALL(kLocBuildReferences, st);
            return -1;
        }
        if (complete == 0) record->complete = 0;
    } else if (node->kind == kNodeToggle && node->toggle.notifier) {
        if (record->notifierCount == record->notifierCapacity) {
            const int32_t grown = record->notifierCapacity ? record->notifierCapacity * 2 : 2;
            auto *d = static_cast<VQSObject *>(
                std::realloc(record->notifiers, static_cast<size_t>(grown) * sizeof(VQSObject)));
            if (!d) {
                CP_NO_MEMORY(kLocBuildReferences);
                return -1;
            }
            record->notifiers = d;
            record->notifierCapacity = grown;
        }
        if (int32_t st = VQSObject_AddRef(node->toggle.notifier); st != 0) {
            CP_CALL(kLocBuildReferences, st);
            return -1;
        }
        record->notifiers[record->notifierCount++] = node->toggle.notifier;
    }
    return 0;
}

int32_t XCUAddComputes(ComputeNode *node, void *data) {
    if (node->kind != kNodeToggle || !node->toggle.nestedCompute) return 0;
    auto *systems = static_cast<ComputeSystemSwitch *>(data);
    int32_t st = 0;
    if (systems->oldSystem) st = ComputeSystem_RemoveCompute(systems->oldSystem, node->toggle.nestedCompute);
    if (st == 0 && systems->newSystem)
        st = ComputeSystem_AddCompute(systems->newSystem, node->toggle.nestedCompute, 1);
    if (st != 0) {
        CP_CALL(kLocAddComputes, st);
        return -1;
    }
    return 0;
}

int32_t XCUUpdateContextNode(ComputeNode *node, void *data) {
    auto contextNode = static_cast<VQSObject>(data);
    if (node->kind == kNodeReference) {
        if (!node->ref.reference) {
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocUpdateContextNode, TB_MSG_INVALID_PARAMETERS, nullptr);
            return -1;
        }
        if (int32_t st = Reference_SetContextNode(node->ref.reference, contextNode); st != 0) {
            CP_CALL(kLocUpdateContextNode, st);
            return -1;
        }
    } else if (node->kind == kNodeToggle) {
        if (!node->toggle.nestedCompute) {
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocComputeSetContextNode, TB_MSG_INVALID_PARAMETERS, nullptr);
            return -1;
        }
        if (int32_t st = Compute_SetContextNode(node->toggle.nestedCompute, contextNode); st != 0) {
            CP_CALL(kLocUpdateContextNode, st);
            return -1;
        }
        const ToggleRecord *r = node->toggle.record;
        if (r && (r->flags & kFromIsTree) && XCUWalkTree(r->from.tree, XCUUpdateContextNode, data) != 0) return -1;
        if (r && (r->flags & kToIsTree) && XCUWalkTree(r->to.tree, XCUUpdateContextNode, data) != 0) return -1;
    }
    return 0;
}

int32_t XCUCollectToggles(ComputeNode *node, void *data) {
    if (node->kind != kNodeToggle) return 0;
    auto **head = static_cast<ComputeNode **>(data);
    node->toggle.nextToggle = *head;
    *head = node;
    return 0;
}

void XCUResetToggles(ComputeNode *head) {
    for (ComputeNode *t = head; t; t = t->toggle.nextToggle)
        if (t->toggle.record) t->toggle.record->flags &= ~kToggled;
}

size_t XCUComputeTextLength(const ComputeNode *tree, uint32_t flags) {
    Sink sink{nullptr};
    PrintVisitor v(sink, flags);
    traverse(tree, Visit::Print, v);
    return sink.count;
}

char16_t *XCUWriteComputeText(char16_t *buffer, const ComputeNode *tree, uint32_t flags) {
    Sink sink{buffer};
    PrintVisitor v(sink, flags);
    traverse(tree, Visit::Print, v);
    *sink.out = 0;
    return sink.out;
}

} // namespace tb::compute
