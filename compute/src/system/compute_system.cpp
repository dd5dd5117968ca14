// The compute system of one form document (com.Tamberly.compute.ComputeSystem).
//
// For every compute it keeps a compute entry; for every object a compute reads or writes (a
// form node, or the notifier of a toggle) a node entry. The two meet in links: a compute's
// links to the nodes its references name (targets) and pass through (path nodes), which the
// node entries see as their value and path dependents, and the links of the computes that
// write a node (result node, context node, notifier). Every link knows its place in both
// lists that hold it, so that taking it out costs the same however many computes read one
// node: removing the n computes that read a node is linear in n, not quadratic.
//
// A change of a node schedules the computes that read it, each after every compute that
// reads its result (depth first, on an explicit stack, so that a long chain of computes
// cannot exhaust the thread's stack), and runs the run stack from the top. A compute's
// execution writes its result node, whose change re-enters this system on the same thread:
// the nested run executes what the change scheduled above the running compute and stops at
// it. A compute already scheduled is not scheduled again, which ends cycles.
//
// Every method but GetOption holds the system's object write lock, which the nested events
// of a running compute take again on the same thread.
#include <type_traits>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Compute.h"
#include "ComputeSystem_impl.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "Node.h"
#include "Node_impl.h"
#include "NodeList.h"
#include "TreeWalker.h"
#include "VQSUserData.h"
#include "compute_classes.h"
#include "evaluate/value.h"
#include "modulekit/classes.h"
#include "modulekit/form_limits.h"
#include "object_lock.h"
#include "objects/objects.h"
#include "objects/own_methods.h"
#include "reference/reference.h"
#include "system/compute_system.h"
#include "system/entry_tables.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

#define CP_SOURCE u"src/compute/ComputeSystem"
#include "compute_report.h"

namespace tb::compute {
namespace {

// ---- locations ----
constexpr int32_t kLocRegister = 117601;
constexpr int32_t kLocCreate = 3249;
constexpr int32_t kLocAddCompute = 117610;
constexpr int32_t kLocRemoveCompute = 117613;
constexpr int32_t kLocGetComputeList = 117616;
constexpr int32_t kLocRemoveAllComputes = 117619;
constexpr int32_t kLocEvent = 117622;
constexpr int32_t kLocAddReferences = 117625;
constexpr int32_t kLocRemoveReferences = 117628;
constexpr int32_t kLocExecuteCompute = 117631;
constexpr int32_t kLocSetOption = 117634;
constexpr int32_t kLocGetOption = 117637;
constexpr int32_t kLocNewComputeEntry = 3319;
constexpr int32_t kLocRemoveComputeEntry = 3320;
constexpr int32_t kLocBuildReferences = 3326;
constexpr int32_t kLocExecuteComputes = 3330;
constexpr int32_t kLocEventDeleted = 3333;

// Messages of the compute system.
constexpr int32_t kMsgOtherSystem = 3285; // "The compute belongs to another compute system and cannot be added twice."
constexpr int32_t kMsgAddedTwice = 3286;  // "The compute has been added more than once."

// Show elements only.
constexpr uint32_t kShowElements = 0x1;
constexpr const char16_t *kTraversalInterface = u"com.Tamberly.dom.traversal.DocumentTraversal";

// ---- compute entry flags ----
constexpr uint32_t kWritesResult = 0x1;
constexpr uint32_t kWritesContext = 0x2;
constexpr uint32_t kWritesNotifier = 0x4;
constexpr uint32_t kWriterFlags = kWritesResult | kWritesContext | kWritesNotifier;
constexpr uint32_t kScheduled = 0x8;
constexpr uint32_t kExecuting = 0x10;
constexpr uint32_t kRemoved = 0x20;
// Node entry flags while two lists are compared, and while the entry is being removed.
constexpr uint32_t kInNewList = 0x40000000;
constexpr uint32_t kKept = 0x20000000;
constexpr uint32_t kRemoving = 0x10000000;
// Either entry: free in its pool.
constexpr uint32_t kFree = 0x80000000;

struct NodeEntry;
struct ComputeEntry;

// One compute in one list of a node entry. `nodeSlot` is its place there; `computeSlot` its
// place in the compute's targets or path nodes (unused for the links of writers).
struct Link {
    uint32_t flags;
    ComputeEntry *compute;
    NodeEntry *node;
    uint32_t nodeSlot;
    uint32_t computeSlot;
};

using LinkList = tables::ShortList<Link>;

struct NodeEntry {
    uint32_t flags;
    uintptr_t key;      // the node or notifier; not counted
    LinkList writers;   // computes whose result node, context node or notifier this is
    LinkList values;    // computes whose references name it, or that hold this notifier
    LinkList paths;     // computes whose references pass through it
};

struct ComputeEntry {
    uint32_t flags;
    VQSObject compute; // one count held
    int32_t key;
    NodeEntry *output; // the result node's entry, else the notifier's, else none
    LinkList targets;
    LinkList paths;
    Link *resultLink;   // in the writers of the result node's entry (flag 0x1)
    Link *contextLink;  // ... of the context node's entry (0x2)
    Link *notifierLink; // ... of the notifier's entry (0x4)
    int32_t incompleteSlot; // place in the incomplete list, -1 when not there
};

// Fixed-size entries handed out from blocks: the first of 50 entries, each later one twice
// the one before; released entries go to a free list that is used first. Entries never
// move, so pointers to them stay good while they are in use.
template <class T> class Pool {
  public:
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    T *take() {
        if (!free_.empty()) {
            T *e = free_.back();
            free_.pop_back();
            e->flags = 0;
            return e;
        }
        if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
            size_t size = blocks_.empty() ? 50 : blocks_.back().size * 2;
            free_.reserve(free_.size() + size); // giving back never needs memory
            blocks_.push_back(Block{std::make_unique<T[]>(size), size, 0});
        }
        Block &b = blocks_.back();
        T *e = &b.items[b.used++];
        e->flags = 0;
        return e;
    }
    // `e` must have been reset by the caller.
    void give(T *e) {
        e->flags = kFree;
        free_.push_back(e);
    }
    // Every entry in use, block by block.
    template <class F> void each(F f) {
        for (Block &b : blocks_)
            for (size_t i = 0; i < b.used; ++i)
                if (!(b.items[i].flags & kFree)) f(&b.items[i]);
    }
    void clear() {
        blocks_.clear();
        free_.clear();
    }

  private:
    struct Block {
        std::unique_ptr<T[]> items;
        size_t size;
        size_t used;
    };
    std::vector<Block> blocks_;
    std::vector<T *> free_;
};

// One compute on the stack of schedule().
struct ScheduleFrame {
    ComputeEntry *compute;
    int list; // 0 the output's value dependents, 1 its path dependents, 2 done
    size_t next;
};

struct SystemRecord {
    Pool<NodeEntry> nodes;
    Pool<ComputeEntry> computes;
    Pool<Link> links;
    // The entry index: objects to their entries.
    tables::AddressIndex<NodeEntry *> nodeIndex;
    tables::AddressIndex<ComputeEntry *> computeIndex;
    std::vector<ComputeEntry *> incomplete;
    std::vector<ComputeEntry *> runStack; // the top is the end
    std::vector<ScheduleFrame> scheduleFrames; // schedule()'s stack, kept for its capacity
    bool inactive = false;
    bool disabled = false;
    bool scheduleOnAdd = false; // "in_startup" starts on
    std::atomic<bool> alive{true};
    // The nodes the references of the computes added while they start found, kept for
    // their first runs (reference/reference.h), and where the element change count of the document they
    // were found in lies: asked of the document once (its work "ElementChangeCount") and
    // kept while the document's table serves that document (its generation unchanged).
    ResolutionMemos memos;
    VQSObject countedDocument = nullptr; // not counted: only compared
    const std::atomic<uint64_t> *documentChanges = nullptr;
    const std::atomic<uint64_t> *tableGeneration = nullptr;
    uint64_t generationAt = 0;
    TBReferenceWalkProc documentWalk = nullptr; // the counted document's, or null
    // What the values its computes wrote hold together (objects/objects.h).
    ComputedText computedText;
};

SystemRecord *record_of(VQSObject o) {
    return o ? reinterpret_cast<SystemRecord *>(o->levelWords[ComputeSystem_LEVEL]) : nullptr;
}

uintptr_t key_of(VQSObject o) { return reinterpret_cast<uintptr_t>(o); }

// ---- lists of links ----

void node_list_add(LinkList &list, Link *link) {
    link->nodeSlot = static_cast<uint32_t>(list.size());
    list.push_back(link);
}
void node_list_remove(LinkList &list, Link *link) {
    Link *last = list.back();
    list[link->nodeSlot] = last;
    last->nodeSlot = link->nodeSlot;
    list.pop_back();
}
void compute_list_add(LinkList &list, Link *link) {
    link->computeSlot = static_cast<uint32_t>(list.size());
    list.push_back(link);
}
void compute_list_remove(LinkList &list, Link *link) {
    Link *last = list.back();
    list[link->computeSlot] = last;
    last->computeSlot = link->computeSlot;
    list.pop_back();
}

// The computes of a list of links, copied: the list may change while they are handled.
std::vector<ComputeEntry *> computes_of(const LinkList &list) {
    std::vector<ComputeEntry *> out;
    out.reserve(list.size());
    for (Link *l : list) out.push_back(l->compute);
    return out;
}

Link *new_link(SystemRecord &s, ComputeEntry *c, NodeEntry *n) {
    Link *l = s.links.take();
    l->compute = c;
    l->node = n;
    l->nodeSlot = l->computeSlot = 0;
    return l;
}

// ---- entries ----

NodeEntry *find_node(SystemRecord &s, uintptr_t key) {
    auto it = s.nodeIndex.find(key);
    return it == s.nodeIndex.end() ? nullptr : it->second;
}

NodeEntry *node_entry(SystemRecord &s, uintptr_t key) {
    if (NodeEntry *found = find_node(s, key)) return found;
    NodeEntry *n = s.nodes.take();
    n->key = key;
    try {
        s.nodeIndex.emplace(key, n);
    } catch (...) {
        s.nodes.give(n);
        throw;
    }
    return n;
}

ComputeEntry *find_compute(SystemRecord &s, VQSObject compute) {
    auto it = s.computeIndex.find(key_of(compute));
    return it == s.computeIndex.end() ? nullptr : it->second;
}

// The compute's entry, made (with a count on the compute) when it has none.
ComputeEntry *compute_entry(SystemRecord &s, VQSObject compute) {
    if (ComputeEntry *found = find_compute(s, compute)) return found;
    ComputeEntry *c = s.computes.take();
    c->compute = compute;
    c->key = 0;
    c->output = nullptr;
    c->resultLink = c->contextLink = c->notifierLink = nullptr;
    c->incompleteSlot = -1;
    try {
        s.computeIndex.emplace(key_of(compute), c);
    } catch (...) {
        s.computes.give(c);
        throw;
    }
    if (int32_t st = modulekit::add_ref(compute); st != 0) {
        s.computeIndex.erase(key_of(compute));
        s.computes.give(c);
        CP_CALL(kLocNewComputeEntry, st);
        return nullptr;
    }
    return c;
}

Link *add_writer(SystemRecord &s, ComputeEntry *c, NodeEntry *n) {
    Link *l = new_link(s, c, n);
    try {
        node_list_add(n->writers, l);
    } catch (...) {
        l->flags = 0;
        s.links.give(l);
        throw;
    }
    return l;
}

void drop_writer(SystemRecord &s, Link *&link) {
    if (!link) return;
    node_list_remove(link->node->writers, link);
    s.links.give(link);
    link = nullptr;
}

void incomplete_add(SystemRecord &s, ComputeEntry *c) {
    if (c->incompleteSlot >= 0) return;
    c->incompleteSlot = static_cast<int32_t>(s.incomplete.size());
    s.incomplete.push_back(c);
}

void incomplete_remove(SystemRecord &s, ComputeEntry *c) {
    if (c->incompleteSlot < 0) return;
    ComputeEntry *last = s.incomplete.back();
    s.incomplete[static_cast<size_t>(c->incompleteSlot)] = last;
    last->incompleteSlot = c->incompleteSlot;
    s.incomplete.pop_back();
    c->incompleteSlot = -1;
}

// Takes one link out of the compute's list and the node's list and frees it.
void unlink(SystemRecord &s, Link *l, bool target) {
    compute_list_remove(target ? l->compute->targets : l->compute->paths, l);
    node_list_remove(target ? l->node->values : l->node->paths, l);
    s.links.give(l);
}

void unlink_all(SystemRecord &s, ComputeEntry *c) {
    while (!c->targets.empty()) unlink(s, c->targets.back(), true);
    while (!c->paths.empty()) unlink(s, c->paths.back(), false);
}

// ---- references ----

// The node entries a compute's references name and pass through, each once.
// Most computes name one or two nodes and pass through none: the lists hold them inside.
using EntryList = tables::ShortList<NodeEntry>;
struct References {
    EntryList targets;
    EntryList paths;
};

void add_unique(EntryList &list, NodeEntry *n) {
    if (n->flags & kInNewList) return;
    n->flags |= kInNewList;
    list.push_back(n);
}
void clear_marks(EntryList &list) {
    for (NodeEntry *n : list) n->flags &= ~(kInNewList | kKept);
}

// Adds the entries of the nodes of `list` (released afterwards).
int32_t add_nodes(SystemRecord &s, VQSObject list, EntryList &out) {
    int32_t length = 0;
    if (int32_t st = NodeList_GetLength(list, &length); st != 0) return st;
    for (int32_t i = 0; i < length; ++i) {
        VQSObject node = nullptr;
        if (int32_t st = NodeList_Item(list, i, &node); st != 0) return st;
        if (!node) continue;
        NodeEntry *n = nullptr;
        try {
            n = node_entry(s, key_of(node));
            add_unique(out, n);
        } catch (...) {
            modulekit::release(node);
            throw;
        }
        modulekit::release(node);
    }
    return 0;
}

// Adds the entries of the nodes of `nodes` (each released afterwards).
void add_nodes(SystemRecord &s, std::vector<VQSObject> &nodes, EntryList &out) {
    for (VQSObject node : nodes) add_unique(out, node_entry(s, key_of(node)));
}

// The nodes a compute of this module collects in vectors, each with one count, given back
// when the collection ends, but the counts the memos were promised (ResolutionMemos::
// hand_over), which go to them.
struct CollectedNodes {
    std::vector<VQSObject> targets;
    std::vector<VQSObject> paths;
    ResolutionMemos *memos = nullptr;
    ~CollectedNodes() {
        if (memos) memos->hand_over(targets);
        for (VQSObject n : targets) modulekit::release(n);
        for (VQSObject n : paths) modulekit::release(n);
    }
};

// Asks the compute for its references and puts it into, or takes it out of, the incomplete
// list. The marks of the lists are left set for the caller (clear_marks). A compute of this
// module hands its nodes over in vectors (objects/own_methods.h); any other through its
// method's node lists.
int32_t build_references(SystemRecord &s, ComputeEntry *c, References &refs, ResolutionMemos *memos = nullptr) {
    VQSObject targets = nullptr, paths = nullptr;
    VQSObject *notifiers = nullptr;
    int32_t notifierCount = 0, complete = -1;
    CollectedNodes collected;
    const bool own = XCURunsOwnBuildReferences(c->compute);
    int32_t st = 0;
    if (own) {
        collected.memos = memos;
        st = XCUCollectReferences(c->compute, collected.targets, collected.paths, &notifiers, &notifierCount,
                                  &complete, memos);
        if (st != 0) modulekit::failed_as_frame(kComputeBuildReferences, st);
    } else {
        st = Compute_BuildReferences(c->compute, &targets, &paths, &notifiers, &notifierCount, &complete);
    }
    try {
        if (own) {
            if (st == 0) add_nodes(s, collected.targets, refs.targets);
            if (st == 0 && !collected.paths.empty()) {
                // The path marks are separate: a node may be both named and passed through.
                clear_marks(refs.targets);
                add_nodes(s, collected.paths, refs.paths);
                clear_marks(refs.paths);
                for (NodeEntry *n : refs.targets) n->flags |= kInNewList;
            }
        }
        if (st == 0 && targets) st = add_nodes(s, targets, refs.targets);
        if (st == 0 && paths) {
            // The path marks are separate: a node may be both named and passed through.
            clear_marks(refs.targets);
            st = add_nodes(s, paths, refs.paths);
            clear_marks(refs.paths);
            for (NodeEntry *n : refs.targets) n->flags |= kInNewList;
        }
        for (int32_t i = 0; st == 0 && i < notifierCount; ++i)
            if (notifiers[i]) add_unique(refs.targets, node_entry(s, key_of(notifiers[i])));
        if (st == 0) {
            if (complete != 0) incomplete_remove(s, c);
            else incomplete_add(s, c);
        }
    } catch (...) {
        clear_marks(refs.targets);
        clear_marks(refs.paths);
        st = -1;
        CP_NO_MEMORY(kLocBuildReferences);
    }
    if (notifiers) VQSObject_ReleaseRefListW(notifiers, notifierCount);
    modulekit::release(targets);
    modulekit::release(paths);
    if (st != 0) {
        clear_marks(refs.targets);
        CP_CALL(kLocBuildReferences, st);
    }
    return st;
}

// Links a new compute to what it reads.
int32_t build_dependencies(SystemRecord &s, ComputeEntry *c) {
    if (c->flags & kRemoved) return 0;
    References refs;
    if (int32_t st = build_references(s, c, refs, s.memos.changes ? &s.memos : nullptr); st != 0) return st;
    clear_marks(refs.targets);
    for (NodeEntry *n : refs.targets) {
        Link *l = new_link(s, c, n);
        compute_list_add(c->targets, l);
        node_list_add(n->values, l);
    }
    for (NodeEntry *n : refs.paths) {
        Link *l = new_link(s, c, n);
        compute_list_add(c->paths, l);
        node_list_add(n->paths, l);
    }
    return 0;
}

void schedule(SystemRecord &s, ComputeEntry *start);

// Brings one list of a compute up to date with `fresh` (marked kInNewList): the links to
// nodes no longer in it go, links to nodes new in it come. True when anything differed.
bool update_list(SystemRecord &s, ComputeEntry *c, bool target, EntryList &fresh) {
    bool changed = false;
    LinkList &own = target ? c->targets : c->paths;
    for (size_t i = own.size(); i-- > 0;) {
        Link *l = own[i];
        if (l->node->flags & kInNewList) {
            l->node->flags |= kKept;
        } else {
            unlink(s, l, target);
            changed = true;
        }
    }
    for (NodeEntry *n : fresh) {
        if (n->flags & kKept) continue;
        Link *l = new_link(s, c, n);
        compute_list_add(own, l);
        node_list_add(target ? n->values : n->paths, l);
        changed = true;
    }
    clear_marks(fresh);
    return changed;
}

// Rebuilds what a compute reads; when that changed, the compute is scheduled.
int32_t update_dependencies(SystemRecord &s, ComputeEntry *c) {
    if (c->flags & kRemoved) return 0;
    References refs;
    if (int32_t st = build_references(s, c, refs); st != 0) return st;
    bool changed = update_list(s, c, true, refs.targets);
    for (NodeEntry *n : refs.paths) n->flags |= kInNewList;
    changed = update_list(s, c, false, refs.paths) || changed;
    if (changed) schedule(s, c);
    return 0;
}

// ---- scheduling and running ----

// Puts the compute on the run stack after everything that reads its output, recursively,
// value dependents before path dependents, each list in order. Computes already scheduled
// or removed are passed over.
void schedule(SystemRecord &s, ComputeEntry *start) {
    if (start->flags & (kScheduled | kRemoved)) return;
    // The system's own stack, emptied at each call: scheduling calls nothing outside, so it
    // is never entered twice, and a run of every compute schedules each without a stack
    // made for it.
    std::vector<ScheduleFrame> &frames = s.scheduleFrames;
    frames.clear();
    start->flags |= kScheduled;
    frames.push_back(ScheduleFrame{start, 0, 0});
    while (!frames.empty()) {
        ScheduleFrame &f = frames.back();
        NodeEntry *out = f.compute->output;
        ComputeEntry *deeper = nullptr;
        while (out && f.list < 2 && !deeper) {
            LinkList &list = f.list == 0 ? out->values : out->paths;
            if (f.next >= list.size()) {
                ++f.list;
                f.next = 0;
                continue;
            }
            ComputeEntry *d = list[f.next++]->compute;
            if (!(d->flags & (kScheduled | kRemoved))) deeper = d;
        }
        if (deeper) {
            deeper->flags |= kScheduled;
            frames.push_back(ScheduleFrame{deeper, 0, 0});
            continue;
        }
        s.runStack.push_back(f.compute);
        frames.pop_back();
    }
}

void remove_compute_entry(SystemRecord &s, VQSObject system, ComputeEntry *c);

// Takes the compute's entry off the run stack, the nearest to the top first.
void take_off_stack(SystemRecord &s, ComputeEntry *c) {
    for (size_t i = s.runStack.size(); i-- > 0;) {
        if (s.runStack[i] != c) continue;
        s.runStack.erase(s.runStack.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

// Compute executions nested in one another on this thread. A compute's execution can start
// another before it ends: a copy it makes runs its own compute as soon as it is inserted, and a
// value it writes runs, inside its own run, the computes that read that value and were not yet
// scheduled. Each such execution runs inside the one that started it, on the thread's stack,
// and a form can make the chain endless (an item whose compute copies that item: each copy's
// compute copies it again, about 11 KB of stack a level). Past modulekit::kMostNestedComputeRuns
// the next execution is refused, however the computes start one another.
constexpr int kMostNestedExecutions = modulekit::kMostNestedComputeRuns;

// What the runs on this thread keep together, one record so that a run finds it once.
struct PassState {
    int runs = 0;       // runs nested on this thread; the outermost is the pass
    int executions = 0; // executions nested in one another
    // The computes added to a system while a compute runs (a copy of an item brings its
    // computes along), counted over the pass: past modulekit::kMostComputesAddedByComputes
    // the next one is refused. Each is new work for the pass (a copy and the runs of its
    // computes), and a form whose copies' computes set off more copies would otherwise grow
    // the form until the pass's budget ends it, a million runs later.
    uint64_t added = 0;
    // The elements that copies made while computes run have brought, counted over the pass
    // against modulekit::copied_elements_limit() (read at the pass's first copy, 0 until then).
    uint64_t copied = 0;
    uint64_t copyLimit = 0;
    // The pass met its limit on added computes or on copied elements: past it, every compute
    // that copies would fail in turn, each leaving its records.
    bool limited = false;
};
thread_local PassState t_pass;
// Trivially destructible: a thread-local with a destructor would end before the thread's
// last destructors, which may still run here (platform/thread_record.h).
static_assert(std::is_trivially_destructible_v<PassState>);

// One run: the outermost opens the pass's count of added computes.
class RunScope {
  public:
    RunScope() : pass_(t_pass) {
        if (pass_.runs++ == 0) {
            pass_.added = 0;
            pass_.copied = 0;
            pass_.copyLimit = 0;
            pass_.limited = false;
        }
    }
    ~RunScope() { --pass_.runs; }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;
    PassState &pass() const { return pass_; }

  private:
    PassState &pass_;
};

class NestedExecution {
  public:
    explicit NestedExecution(PassState &pass) : pass_(pass) { ++pass_.executions; }
    ~NestedExecution() { --pass_.executions; }
    NestedExecution(const NestedExecution &) = delete;
    NestedExecution &operator=(const NestedExecution &) = delete;

  private:
    PassState &pass_;
};

// The refusal of an execution past the bound on nesting: the text names the limit.
void report_nesting_refusal() {
    const std::u16string text = u"The computes of the form start one another more than " +
                                modulekit::decimal_text(kMostNestedExecutions) +
                                u" deep (the limit on nested compute runs).";
    CP_REPORT(TB_ERRKIND_NEW, 0, kLocExecuteComputes, TB_MSG_OS_ERROR, text.c_str());
}

// One more compute added while a compute runs: false, with the refusal recorded, past the
// bound. A compute added outside any execution (the form's read, a program's change) is free.
bool take_added_compute() {
    PassState &pass = t_pass;
    if (pass.executions == 0) return true;
    if (++pass.added <= modulekit::kMostComputesAddedByComputes) return true;
    const std::u16string text = u"The computes of the form add more than " +
                                modulekit::decimal_text(modulekit::kMostComputesAddedByComputes) +
                                u" computes while they run (the limit on computes added by computes).";
    pass.limited = true;
    CP_REPORT(TB_ERRKIND_NEW, 0, kLocAddCompute, TB_MSG_OS_ERROR, text.c_str());
    return false;
}

// A copy of `elements` elements about to be made while a compute runs: false, with the
// refusal recorded, when the pass's copies would bring more than the bound together. A copy
// made outside any execution (a program's) is free. Reached through the compute systems'
// object data (modulekit::kCopiedElementsSpendKey) by the function that copies.
bool spend_copied_elements(uint64_t elements) {
    PassState &pass = t_pass;
    if (pass.executions == 0) return true;
    if (pass.copyLimit == 0) pass.copyLimit = modulekit::copied_elements_limit();
    if (elements <= pass.copyLimit - std::min(pass.copied, pass.copyLimit)) {
        pass.copied += elements;
        return true;
    }
    const std::u16string text = u"The computes of the form copy more than " + modulekit::decimal_text(pass.copyLimit) +
                                u" elements in one pass (the limit on copied elements, " +
                                modulekit::kCopiedElementsLimitSetting + u").";
    pass.limited = true;
    CP_REPORT(TB_ERRKIND_NEW, 0, kLocExecuteComputes, TB_MSG_OS_ERROR, text.c_str());
    return false;
}

// Runs the run stack from the top until it is empty, the system is inactive, or the top
// compute is running in an outer run on this thread. The outermost run on the thread is a
// pass: the loops of every compute it runs, and of the runs nested in it, share one budget.
// Every execution spends one from the pass's budget (LoopPassScope). A compute that fails is
// taken off the stack, its result left as it was. Then the run stops and fails, the rest
// waiting for the next run; or, when `goOn` (the run of every compute, the form's start), the
// run goes on with the others and fails once they have run, or once the budget is spent.
int32_t run(SystemRecord &s, VQSObject system, bool goOn = false) {
    LoopPassScope loops;
    RunScope scope;
    PassState &pass = scope.pass();
    int32_t failed = 0;
    while (!s.inactive && !s.runStack.empty()) {
        ComputeEntry *top = s.runStack.back();
        if (top->flags & kExecuting) break;
        if (top->flags & kRemoved) {
            s.runStack.pop_back();
            top->flags &= ~kScheduled;
            remove_compute_entry(s, system, top);
            continue;
        }
        // Every run spends from the pass's budget, at any depth: a chain of computes that set
        // one another off, or copy items whose computes do, ends with it.
        int32_t st = -1;
        if (pass.executions >= kMostNestedExecutions) {
            report_nesting_refusal();
        } else if (loops.take_run()) {
            NestedExecution nested(pass);
            top->flags |= kExecuting;
            st = Compute_Execute(top->compute);
            top->flags &= ~kExecuting;
        }
        // What the execution's nested runs left above the compute (a failure, or "active"
        // set off meanwhile) stays scheduled: take the compute itself off, wherever it is.
        if (st != 0) {
            take_off_stack(s, top);
            top->flags &= ~kScheduled;
            if (top->flags & kRemoved) remove_compute_entry(s, system, top);
            CP_CALL(kLocExecuteComputes, st);
            if (!goOn) return st;
            if (failed == 0) failed = st;
            // A pass that met one of its limits ends: the computes it has not run keep their
            // values and wait for the next run.
            if (pass.limited || loops.spent()) return failed;
            continue;
        }
        if (top->flags & kRemoved) continue; // freed when it reaches the top
        take_off_stack(s, top);
        top->flags &= ~kScheduled;
    }
    return failed;
}

// ---- removal ----

void remove_node_entry(SystemRecord &s, VQSObject system, NodeEntry *n);

// Removes one compute: at once, or, while it is on the run stack, when it leaves it.
void remove_compute_entry(SystemRecord &s, VQSObject system, ComputeEntry *c) {
    incomplete_remove(s, c);
    unlink_all(s, c);
    drop_writer(s, c->resultLink);
    drop_writer(s, c->contextLink);
    if (c->notifierLink) {
        NodeEntry *notifier = c->notifierLink->node;
        drop_writer(s, c->notifierLink);
        if (notifier->writers.empty() && !(notifier->flags & kRemoving)) remove_node_entry(s, system, notifier);
    }
    if (c->flags & kScheduled) {
        c->output = nullptr;
        c->flags = (c->flags & ~kWriterFlags) | kRemoved;
        if (c->flags & kExecuting) {
            // The running execution must write nothing any more.
            Compute_SetContextNode(c->compute, nullptr);
            Compute_SetResultNode(c->compute, nullptr);
            Compute_SetNotifier(c->compute, nullptr);
        }
        return;
    }
    s.computeIndex.erase(key_of(c->compute));
    VQSObject compute = c->compute;
    c->compute = nullptr;
    c->output = nullptr;
    LinkList().swap(c->targets);
    LinkList().swap(c->paths);
    s.computes.give(c);
    XCUShareComputedText(compute, nullptr);
    // The compute may take its toggles' nested computes out of this system meanwhile.
    if (int32_t st = XCUSetComputeSystem(compute, nullptr); st != 0) CP_CALL(kLocRemoveComputeEntry, st);
    modulekit::release(compute);
}

// Removes the listed computes (those with `key`, or all for 0): every one is marked removed
// first, so that none of them is scheduled or run while the others go; then they go from
// the last to the first.
void remove_compute_list(SystemRecord &s, VQSObject system, const std::vector<ComputeEntry *> &list, int32_t key) {
    std::vector<ComputeEntry *> going;
    going.reserve(list.size());
    for (ComputeEntry *c : list) {
        if (key != 0 && c->key != key) continue;
        if (c->flags & kRemoved) continue; // already on its way
        c->flags |= kRemoved;
        going.push_back(c);
    }
    for (size_t i = going.size(); i-- > 0;) {
        ComputeEntry *c = going[i];
        // Clear the mark so that the removal decides for itself whether it must wait.
        c->flags &= ~kRemoved;
        remove_compute_entry(s, system, c);
    }
}

// Removes a node entry: the computes that read it rebuild their references (and run again
// when those changed), no compute depends on it any more, and the computes that write it go.
void remove_node_entry(SystemRecord &s, VQSObject system, NodeEntry *n) {
    n->flags |= kRemoving;
    for (ComputeEntry *c : computes_of(n->values)) update_dependencies(s, c);
    for (ComputeEntry *c : computes_of(n->paths)) update_dependencies(s, c);
    while (!n->values.empty()) unlink(s, n->values.back(), true);
    while (!n->paths.empty()) unlink(s, n->paths.back(), false);
    remove_compute_list(s, system, computes_of(n->writers), 0);
    s.nodeIndex.erase(n->key);
    LinkList().swap(n->writers);
    LinkList().swap(n->values);
    LinkList().swap(n->paths);
    n->key = 0;
    s.nodes.give(n);
}

// ---- events ----

int32_t event_value_changed(SystemRecord &s, VQSObject system, VQSObject node) {
    if (!node) {
        s.computes.each([&](ComputeEntry *c) { schedule(s, c); });
        // Every compute runs, whichever of them fail: a compute that fails keeps the value
        // the form holds, and the others are computed all the same.
        return run(s, system, true);
    }
    NodeEntry *n = find_node(s, key_of(node));
    if (!n) return 0;
    // A reference through the node may now lead elsewhere.
    if (!n->paths.empty())
        for (ComputeEntry *c : computes_of(n->paths)) update_dependencies(s, c);
    for (ComputeEntry *c : computes_of(n->values)) schedule(s, c);
    for (ComputeEntry *c : computes_of(n->paths)) schedule(s, c);
    return run(s, system);
}

int32_t event_created(SystemRecord &s, VQSObject system) {
    if (!s.incomplete.empty()) {
        std::vector<ComputeEntry *> waiting(s.incomplete);
        for (ComputeEntry *c : waiting) update_dependencies(s, c);
    }
    return run(s, system);
}

int32_t event_deleted(SystemRecord &s, VQSObject system, VQSObject node) {
    if (!s.nodeIndex.empty()) {
        // The entries of the nodes below the deleted one, found by a walk over its subtree.
        VQSObject document = nullptr, traversal = nullptr, walker = nullptr;
        int32_t st = Node_GetOwnerDocument(node, &document);
        if (st == 0 && document) st = VQSObject_QueryInterfaceW(document, kTraversalInterface, &traversal);
        if (st == 0 && traversal)
            st = DocumentTraversal_CreateIncludedTreeWalker(traversal, node, kShowElements, nullptr, -1, &walker);
        modulekit::release(traversal);
        modulekit::release(document);
        if (st != 0) {
            CP_CALL(kLocEventDeleted, st);
            return st;
        }
        std::vector<uintptr_t> below;
        while (walker) {
            VQSObject met = nullptr;
            st = TreeWalker_NextNode(walker, &met);
            if (st != 0 || !met) break;
            if (met != node && s.nodeIndex.count(key_of(met))) below.push_back(key_of(met));
            modulekit::release(met);
        }
        modulekit::release(walker);
        if (st != 0) {
            CP_CALL(kLocEventDeleted, st);
            return st;
        }
        for (uintptr_t key : below)
            if (NodeEntry *n = find_node(s, key)) remove_node_entry(s, system, n);
        if (NodeEntry *own = find_node(s, key_of(node))) remove_node_entry(s, system, own);
    }
    return run(s, system);
}

// ---- methods ----

// The system's record and its write lock for a method.
class MethodScope {
  public:
    MethodScope(VQSObject system, int32_t location, bool write = true)
        : record_(record_of(system)), lock_(system, write) {
        if (lock_.status() != 0) CP_CALL(location, lock_.status());
    }
    SystemRecord *record() const { return lock_.status() == 0 ? record_ : nullptr; }
    int32_t status() const { return lock_.status(); }

  private:
    SystemRecord *record_;
    ScopedObjectLock lock_;
};

constexpr modulekit::FrameMethod kNodeGetOwnerDocument = TB_FRAME_METHOD(Node, GetOwnerDocument);

// Points the memos at the element change count of the context's document, or at nothing
// when the document does not tell it. Leaves no error behind: the count only spares work.
//
// The document is asked of the context once per compute: through the node's own slot when
// the generated function would do nothing but call it (no pre-function hook, the slot set;
// modulekit/direct_calls.h), else through that function, so a replaced method answers and
// a hook hears the call as before.
void count_changes_of(SystemRecord &s, VQSObject context) {
    s.memos.changes = nullptr;
    s.memos.walk = nullptr;
    // With an error already recorded, nothing is asked: a failure would add to its chain.
    if (!context || ZEIsError() == 0) return;
    VQSObject document = nullptr;
    if (modulekit::call_one_out<Node_GetOwnerDocument_SlotW>(kNodeGetOwnerDocument, context, Node_GetOwnerDocument,
                                                              &document) == 0 &&
        document) {
        if (document != s.countedDocument || !s.tableGeneration ||
            s.tableGeneration->load(std::memory_order_acquire) != s.generationAt) {
            s.countedDocument = nullptr;
            s.documentChanges = s.tableGeneration = nullptr;
            s.documentWalk = nullptr;
            VQSObject *results = nullptr;
            int32_t count = 0;
            intptr_t changes = 0, generation = 0;
            if (Document_PerformWorkW(document, u"ElementChangeCount", nullptr, 0, &results, &count) == 0 &&
                count == 2 && results && results[0] && results[1] && VQUDGetRaw(results[0], &changes) == 0 &&
                VQUDGetRaw(results[1], &generation) == 0 && changes && generation) {
                s.documentChanges = reinterpret_cast<const std::atomic<uint64_t> *>(changes);
                s.tableGeneration = reinterpret_cast<const std::atomic<uint64_t> *>(generation);
                s.generationAt = s.tableGeneration->load(std::memory_order_acquire);
                s.countedDocument = document;
            }
            if (results) VQSObject_ReleaseRefListW(results, count);
            // The DOM module's walk of plain references, asked with the count: the memos'
            // nodes are found by it while the computes start.
            results = nullptr;
            count = 0;
            intptr_t walk = 0;
            if (s.countedDocument &&
                Document_PerformWorkW(document, u"ReferenceWalk", nullptr, 0, &results, &count) == 0 &&
                count == 1 && results && results[0] && VQUDGetRaw(results[0], &walk) == 0 && walk)
                s.documentWalk = reinterpret_cast<TBReferenceWalkProc>(walk);
            if (results) VQSObject_ReleaseRefListW(results, count);
        }
        s.memos.changes = s.documentChanges;
        s.memos.walk = s.documentWalk;
    }

    modulekit::release(document);
    // Only a failure of the calls above is cleared: an error system may be shared by
    // threads, and clearing it when nothing failed would drop what the others recorded.
    if (ZEIsError() == 0) ZEClearError(0);
}

bool is_on(const TBWChar *value) {
    if (!value) return false;
    std::u16string_view v(value);
    return v == u"on" || v == u"true";
}

// Lets go of the nodes kept for first runs when a call that ends the computes' start
// returns, whatever way it returns (a failed run, memory running out midway): no run
// follows that would take them, and a kept node keeps its document, whose record keeps
// this system. Made after the method's lock, so that it lets go while the lock is held.
class StartEnd {
  public:
    explicit StartEnd(ResolutionMemos *memos) : memos_(memos) {}
    ~StartEnd() {
        if (memos_) memos_->clear();
    }
    StartEnd(const StartEnd &) = delete;
    StartEnd &operator=(const StartEnd &) = delete;
    // The call succeeded and the start goes on: the nodes stay for the run that ends it.
    void goes_on() { memos_ = nullptr; }

  private:
    ResolutionMemos *memos_;
};

int32_t add_compute(VQSObject system, VQSObject compute, int32_t key) try {
    if (!record_of(system) || !compute || key == 0) {
        CP_INVALID(kLocAddCompute);
        return -1;
    }
    // The links are read without counts when the compute's own getters answer (entries hold
    // no counts); else through the counted calls, whose counts are given back.
    ComputeLinks links{};
    const bool peeked = XCUPeekComputeLinks(compute, &links);
    VQSObject owner = links.system;
    if (!peeked) {
        if (int32_t st = XCUComputeLink(compute, ComputeLink::System, &owner); st != 0) {
            CP_CALL(kLocAddCompute, st);
            return st;
        }
    }
    if (owner) {
        if (!peeked) modulekit::release(owner);
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocAddCompute, kMsgOtherSystem, nullptr);
        return -1;
    }
    MethodScope scope(system, kLocAddCompute);
    SystemRecord *s = scope.record();
    if (!s) return scope.status() ? scope.status() : -1;
    if (!s->alive) return 0;
    if (!take_added_compute()) return -1;
    // Nodes kept for first runs that a change of the elements has made stale go now.
    s->memos.drop_stale();
    // No run of the computes may follow a failed start: the nodes kept for it go.
    StartEnd end(&s->memos);
    ComputeEntry *c = compute_entry(*s, compute);
    if (!c) {
        CP_CALL(kLocAddCompute, -1);
        return -1;
    }
    if (c->key != 0) {
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocAddCompute, kMsgAddedTwice, nullptr);
        return -1;
    }
    c->key = key;
    VQSObject result = links.result, context = links.context, notifier = links.notifier;
    int32_t st = 0;
    if (!peeked) {
        // Through the compute's own methods when nothing stands between (objects/own_methods.h).
        st = XCUComputeLink(compute, ComputeLink::Result, &result);
        if (st == 0) st = XCUComputeLink(compute, ComputeLink::Context, &context);
        if (st == 0) st = XCUComputeLink(compute, ComputeLink::Notifier, &notifier);
        // Entries hold no counts on nodes or notifiers.
        modulekit::release(result);
        modulekit::release(context);
        modulekit::release(notifier);
    }
    if (st == 0) {
        if (result) {
            NodeEntry *n = node_entry(*s, key_of(result));
            c->resultLink = add_writer(*s, c, n);
            c->flags |= kWritesResult;
            c->output = n;
        }
        if (context && context != result) {
            c->contextLink = add_writer(*s, c, node_entry(*s, key_of(context)));
            c->flags |= kWritesContext;
        }
        if (notifier) {
            NodeEntry *n = node_entry(*s, key_of(notifier));
            c->notifierLink = add_writer(*s, c, n);
            c->flags |= kWritesNotifier;
            if (!result) c->output = n;
        }
        if (key == 1) {
            // Nodes are kept for first runs only while the computes start (a run of them all
            // follows); a compute added to a running system runs when the caller asks.
            if (!s->scheduleOnAdd && !s->inactive && !s->disabled) {
                count_changes_of(*s, context);
            } else {
                s->memos.changes = nullptr;
                s->memos.walk = nullptr;
            }
            st = build_dependencies(*s, c);
        }
        if (st == 0 && s->scheduleOnAdd) schedule(*s, c);
        if (st == 0) st = XCUSetComputeSystem(compute, system);
        if (st == 0) XCUShareComputedText(compute, &s->computedText);
    }
    if (st != 0) {
        s->memos.clear();
        remove_compute_list(*s, system, {c}, 0);
        CP_CALL(kLocAddCompute, st);
        return st;
    }
    end.goes_on();
    return 0;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocAddCompute);
    return -1;
}

int32_t remove_compute(VQSObject system, VQSObject compute) try {
    SystemRecord *r = record_of(system);
    if (!r || !compute) {
        CP_INVALID(kLocRemoveCompute);
        return -1;
    }
    if (!r->alive) return 0;
    MethodScope scope(system, kLocRemoveCompute);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    if (!s->alive) return 0;
    ComputeEntry *c = find_compute(*s, compute);
    if (c) remove_compute_list(*s, system, {c}, 0);
    return 0;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocRemoveCompute);
    return -1;
}

int32_t get_compute_list(VQSObject system, VQSObject node, int32_t key, VQSObject **computes, int32_t *count) try {
    if (computes) *computes = nullptr;
    if (count) *count = 0;
    if (!record_of(system) || !node || !computes || !count) {
        CP_INVALID(kLocGetComputeList);
        return -1;
    }
    MethodScope scope(system, kLocGetComputeList);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    NodeEntry *n = find_node(*s, key_of(node));
    if (!n || n->writers.empty()) return 0;
    auto *list = static_cast<VQSObject *>(std::calloc(n->writers.size(), sizeof(VQSObject)));
    if (!list) {
        CP_NO_MEMORY(kLocGetComputeList);
        return -1;
    }
    int32_t taken = 0;
    for (Link *l : n->writers) {
        if (key != 0 && l->compute->key != key) continue;
        if (int32_t st = modulekit::add_ref(l->compute->compute); st != 0) {
            if (taken > 0) VQSObject_ReleaseRefListW(list, taken);
            else std::free(list);
            CP_CALL(kLocGetComputeList, st);
            return st;
        }
        list[taken++] = l->compute->compute;
    }
    if (taken == 0) {
        std::free(list);
        return 0;
    }
    *computes = list;
    *count = taken;
    return 0;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocGetComputeList);
    return -1;
}

int32_t remove_all_computes(VQSObject system, VQSObject node, int32_t key) try {
    if (!record_of(system) || !node) {
        CP_INVALID(kLocRemoveAllComputes);
        return -1;
    }
    MethodScope scope(system, kLocRemoveAllComputes);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    if (!s->alive) return 0;
    if (NodeEntry *n = find_node(*s, key_of(node))) remove_compute_list(*s, system, computes_of(n->writers), key);
    return 0;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocRemoveAllComputes);
    return -1;
}

int32_t event(VQSObject system, int32_t type, VQSObject node) try {
    if (!record_of(system) || type < 1 || type > 3 || (type == 3 && !node)) {
        CP_INVALID(kLocEvent);
        return -1;
    }
    MethodScope scope(system, kLocEvent);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    if (!s->alive) return 0;
    // After a run of every compute (no node: the computes' start) the nodes kept for first
    // runs have served, whether the run succeeded or not. A node's change is told in the
    // middle of runs (the value a first run writes), when the computes after it still take
    // theirs.
    StartEnd end(node ? nullptr : &s->memos);
    int32_t st = 0;
    switch (type) {
    case 1: st = event_value_changed(*s, system, node); break;
    case 2: st = event_created(*s, system); break;
    default: st = event_deleted(*s, system, node); break;
    }
    if (!node) s->memos.clear();
    if (st != 0) CP_CALL(kLocEvent, st);
    return st;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocEvent);
    return -1;
}

int32_t add_references(VQSObject, VQSObject, VQSObject, int32_t) {
    CP_UNIMPLEMENTED(kLocAddReferences);
    return -1;
}

int32_t remove_references(VQSObject, VQSObject, VQSObject, int32_t) {
    CP_UNIMPLEMENTED(kLocRemoveReferences);
    return -1;
}

int32_t execute_compute(VQSObject system, VQSObject compute) try {
    if (!record_of(system) || !compute) {
        CP_INVALID(kLocExecuteCompute);
        return -1;
    }
    MethodScope scope(system, kLocExecuteCompute);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    if (!s->alive) return 0;
    StartEnd end(&s->memos);
    ComputeEntry *c = compute_entry(*s, compute);
    if (!c) {
        CP_CALL(kLocExecuteCompute, -1);
        return -1;
    }
    schedule(*s, c);
    int32_t st = run(*s, system);
    s->memos.clear();
    if (st != 0) CP_CALL(kLocExecuteCompute, st);
    return st;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocExecuteCompute);
    return -1;
}

int32_t set_option(VQSObject system, const TBWChar *name, const TBWChar *value) try {
    if (!record_of(system) || !name) {
        CP_INVALID(kLocSetOption);
        return -1;
    }
    MethodScope scope(system, kLocSetOption);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    std::u16string_view option(name);
    // A null value is no text of "on": off, as an empty one is.
    const bool on = value && is_on(value);
    // Nodes kept for first runs serve the run that ends a start; a system stopped, disabled
    // or started again lets them go.
    if ((option == u"active" && !on) || (option == u"enabled" && !on) || (option == u"in_startup" && on))
        s->memos.clear();
    if (option == u"active") {
        const bool wasInactive = s->inactive;
        s->inactive = !on;
        if (on && wasInactive) {
            StartEnd end(&s->memos);
            int32_t st = run(*s, system);
            s->memos.clear();
            if (st != 0) CP_CALL(kLocSetOption, st);
            return st;
        }
        return 0;
    }
    if (option == u"enabled") {
        s->disabled = !on;
        return 0;
    }
    if (option == u"in_startup") {
        s->scheduleOnAdd = !on;
        return 0;
    }
    CP_CALL(kLocSetOption, -1);
    return -1;
} catch (const std::bad_alloc &) {
    CP_NO_MEMORY(kLocSetOption);
    return -1;
}

int32_t get_option(VQSObject system, const TBWChar *name, TBWChar **value) {
    if (value) *value = nullptr;
    if (!record_of(system) || !name || !value) {
        CP_INVALID(kLocGetOption);
        return -1;
    }
    MethodScope scope(system, kLocGetOption, false);
    SystemRecord *s = scope.record();
    if (!s) return scope.status();
    std::u16string_view option(name);
    bool on;
    if (option == u"active") on = !s->inactive;
    else if (option == u"enabled") on = !s->disabled;
    else {
        CP_CALL(kLocGetOption, -1);
        return -1;
    }
    *value = cp_strdupW(on ? u"on" : u"off");
    if (!*value) {
        CP_NO_MEMORY(kLocGetOption);
        return -1;
    }
    return 0;
}

// ---- life ----

TBStatus system_created(VQSObject o) {
    auto *r = new (std::nothrow) SystemRecord;
    if (!r) {
        CP_NO_MEMORY(kLocCreate);
        return -1;
    }
    o->levelWords[ComputeSystem_LEVEL] = reinterpret_cast<uintptr_t>(r);
    // The function that copies spends from the pass through this procedure.
    modulekit::CopiedElementsSpendProc spend = &spend_copied_elements;
    if (VQSObject_SetDataW(o, modulekit::kCopiedElementsSpendKey, reinterpret_cast<void *>(spend)) != 0) {
        o->levelWords[ComputeSystem_LEVEL] = 0;
        delete r;
        CP_CALL(kLocCreate, -1);
        return -1;
    }
    return 0;
}

TBStatus system_destroyed(VQSObject o) {
    SystemRecord *r = record_of(o);
    if (!r) return 0;
    // From here on, adding and removing computes does nothing: the computes told below that
    // they have no system may call back to take their toggles' computes out.
    r->alive = false;
    r->memos.clear();
    // The computes are told and released straight from their pool, in the pool's order:
    // with the system no longer alive, nothing they call back (adding, removing, events,
    // runs) changes the pool, so no list of them is gathered first.
    r->computes.each([&](ComputeEntry *c) {
        VQSObject compute = c->compute;
        if (!compute) return;
        XCUShareComputedText(compute, nullptr);
        XCUSetComputeSystem(compute, nullptr);
        modulekit::release(compute);
    });
    o->levelWords[ComputeSystem_LEVEL] = 0;
    delete r;
    return 0;
}

} // namespace

int32_t VQS_ComputeSystem_RegisterClass() {
    static modulekit::ClassGuard guard;
    if (guard.done == 0) return 0;
    static modulekit::Table<ComputeSystem_SlotCount> table;
    table.version = kComputeVersion;
    table.set(ComputeSystem_Slot_AddCompute, &add_compute);
    table.set(ComputeSystem_Slot_RemoveCompute, &remove_compute);
    table.set(ComputeSystem_Slot_GetComputeList, &get_compute_list);
    table.set(ComputeSystem_Slot_RemoveAllComputes, &remove_all_computes);
    table.set(ComputeSystem_Slot_Event, &event);
    table.set(ComputeSystem_Slot_AddReferences, &add_references);
    table.set(ComputeSystem_Slot_RemoveReferences, &remove_references);
    table.set(ComputeSystem_Slot_ExecuteCompute, &execute_compute);
    table.set(ComputeSystem_Slot_SetOption, &set_option);
    table.set(ComputeSystem_Slot_GetOption, &get_option);
    static const char16_t *const kNames[ComputeSystem_SlotCount] = {
        u"AddCompute",       u"RemoveCompute",  u"GetComputeList", u"RemoveAllComputes", u"Event",
        u"AddReferences",    u"RemoveReferences", u"ExecuteCompute", u"SetOption",       u"GetOption"};
    modulekit::ClassDefinition def{};
    def.name = kComputeSystemClass;
    def.version = kComputeVersion;
    def.base = kVQSObjectClass;
    def.baseVersion = kVQSObjectVersion;
    def.location = kLocRegister;
    def.source = CP_SOURCE;
    def.levelCount = ComputeSystem_LEVEL + 1;
    def.levels[ComputeSystem_LEVEL] = {table.epv(), nullptr};
    def.functionNames = kNames;
    def.functionCount = ComputeSystem_SlotCount;
    def.onCreation = &system_created;
    def.onDestruction = &system_destroyed;
    return modulekit::register_class(def, guard);
}

} // namespace tb::compute
