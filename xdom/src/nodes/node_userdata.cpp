// User data of node wrappers: "TransientValue" travels with the Xerces node (its own user
// data, so clones and imports carry it), "formNodeP" names the form-node view of the node
// without a reference, and every other key lives in the wrapper's own store.
#define XDOM_SOURCE "xdom/nodes/node_userdata"

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UserDataHandler_impl.h"
#include "VQSUserData.h"
#include "tamberly/format_tree.h"
#include "events/event_system.h"
#include "events/insert_remove.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocSetUserData = 2473;
constexpr int32_t kLocGetUserData = 2474;
constexpr const char16_t *kTransientKey = u"TransientValue";
constexpr const char16_t *kFormNodeKey = u"formNodeP";

// Whether `key` is the text `name`, unit by unit (the two keys the store answers itself are
// asked on every call; the first unit tells most keys apart).
inline bool key_is(const char16_t *key, const char16_t *name) {
    for (;; ++key, ++name) {
        if (*key != *name) return false;
        if (*key == 0) return true;
    }
}

// The watches of wrappers' ends (nodes::watch_wrapper_end): each pair of procedure and
// context once, with the count of the wrappers under it; a wrapper's record keeps the
// pair's place plus one. A form's change lists watch every node they list with one pair,
// so the table holds a few pairs for each document whose nodes are listed, and a watched
// node costs no block of its own. Places are 16 bits: with all of them in use a new pair is
// refused, and its caller keeps a watch of its own.
class EndWatches {
  public:
    struct Watch {
        TBNodeEndProc ended = nullptr;
        void *context = nullptr;
    };

    // The one table; never destroyed, as wrappers may end while the process exits.
    static EndWatches &table() {
        static EndWatches *const one = new EndWatches;
        return *one;
    }

    // One more wrapper under the pair: its place plus one; 0 every place is in use, -1
    // memory ran out (nothing changed either way).
    int32_t begin(TBNodeEndProc ended, void *context) {
        std::lock_guard<std::mutex> hold(lock_);
        if (last_ != 0 && slots_[last_ - 1].count != 0 && same(slots_[last_ - 1].watch, ended, context)) {
            ++slots_[last_ - 1].count;
            return last_;
        }
        auto found = places_.find(Key{ended, context});
        if (found == places_.end()) {
            try {
                if (free_.empty()) {
                    if (slots_.size() >= kPlaces) return 0;
                    // The free list's room for every place, so that ending a pair never
                    // allocates.
                    if (free_.capacity() <= slots_.size()) free_.reserve(2 * slots_.size() + 16);
                    slots_.emplace_back();
                    free_.push_back(static_cast<uint16_t>(slots_.size()));
                }
                found = places_.emplace(Key{ended, context}, free_.back()).first;
            } catch (const std::bad_alloc &) {
                return -1;
            }
            free_.pop_back();
            slots_[found->second - 1] = {{ended, context}, 0};
        }
        last_ = found->second;
        ++slots_[last_ - 1].count;
        return last_;
    }

    // One wrapper fewer under the place's pair: the pair, told by the caller.
    Watch end(uint16_t place) {
        std::lock_guard<std::mutex> hold(lock_);
        if (place == 0 || place > slots_.size() || slots_[place - 1].count == 0) return {};
        Slot &slot = slots_[place - 1];
        const Watch watch = slot.watch;
        if (--slot.count == 0) {
            places_.erase(Key{watch.ended, watch.context});
            free_.push_back(place); // its room was reserved when the slot was made
            slot.watch = {};
        }
        return watch;
    }

    // Whether the place holds this pair.
    bool is(uint16_t place, TBNodeEndProc ended, void *context) {
        std::lock_guard<std::mutex> hold(lock_);
        return place != 0 && place <= slots_.size() && slots_[place - 1].count != 0 &&
               same(slots_[place - 1].watch, ended, context);
    }

  private:
    static constexpr size_t kPlaces = 0xFFFF;
    struct Slot {
        Watch watch;
        size_t count = 0;
    };
    using Key = std::pair<TBNodeEndProc, void *>;
    struct KeyHash {
        size_t operator()(const Key &k) const noexcept {
            return std::hash<void *>{}(k.second) ^ (std::hash<void *>{}(reinterpret_cast<void *>(k.first)) << 1);
        }
    };
    static bool same(const Watch &w, TBNodeEndProc ended, void *context) {
        return w.ended == ended && w.context == context;
    }

    EndWatches() = default;

    std::mutex lock_;
    std::vector<Slot> slots_;
    std::vector<uint16_t> free_;
    std::unordered_map<Key, uint16_t, KeyHash> places_;
    uint16_t last_ = 0; // the place last begun, looked at first
};

// One entry of a wrapper's store: the handler and the data each hold one reference when
// reference-counted; the owner is the wrapper that stored it (no reference).
struct UserDataEntry {
    VQSObject handler = nullptr;
    VQSObject data = nullptr;
    VQSObject owner = nullptr;
};

// The keys of a wrapper's store, found by the caller's text without a copy of it.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
};

using EntryMap = std::unordered_map<std::u16string, UserDataEntry, KeyHash, std::equal_to<>>;

// Whether the caller's text `key` is `stored`, unit by unit, without measuring it first.
inline bool same_key(const char16_t *key, std::u16string_view stored) {
    for (char16_t unit : stored)
        if (*key++ != unit) return false;
    return *key == 0;
}

// The texts of the keys that wrappers' short arrays hold, one copy of each text for every
// store that holds it (the formatted items of a form hold the same three keys, one of them
// a change-list watch's long key): each text counts the stores' holds and goes with the
// last. The pool lives for the process (it is never destroyed, so that a wrapper ending
// late in the process's exit still finds it).
struct SharedKey {
    size_t holds; // under the pool's lock
    size_t length;
    // The text follows the record in its block: `length` units and a terminating zero.
    char16_t *text() { return reinterpret_cast<char16_t *>(this + 1); }
    const char16_t *text() const { return reinterpret_cast<const char16_t *>(this + 1); }
    std::u16string_view view() const { return {text(), length}; }
};
static_assert(sizeof(SharedKey) % alignof(char16_t) == 0);

class SharedKeys {
  public:
    static SharedKeys &pool() {
        static SharedKeys *made = new SharedKeys;
        return *made;
    }
    // The shared text of `key`, with one more hold; throws when memory runs out.
    const SharedKey *hold(std::u16string_view key) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = keys_.find(key);
        if (found != keys_.end()) {
            ++found->second->holds;
            return found->second;
        }
        void *block = ::operator new(sizeof(SharedKey) + (key.size() + 1) * sizeof(char16_t));
        auto *made = new (block) SharedKey{1, key.size()};
        std::char_traits<char16_t>::copy(made->text(), key.data(), key.size());
        made->text()[key.size()] = 0;
        try {
            keys_.emplace(made->view(), made);
        } catch (...) {
            ::operator delete(block);
            throw;
        }
        return made;
    }
    // One hold fewer; the text goes with its last.
    void drop(const SharedKey *key) {
        std::lock_guard<std::mutex> guard(lock_);
        auto *k = const_cast<SharedKey *>(key);
        if (--k->holds != 0) return;
        keys_.erase(k->view());
        ::operator delete(static_cast<void *>(k));
    }

  private:
    std::mutex lock_;
    std::unordered_map<std::u16string_view, SharedKey *, KeyHash, std::equal_to<>> keys_;
};

// A key and its entry while a wrapper's store holds few keys; the key's text is shared.
struct FewEntry {
    const SharedKey *key;
    UserDataEntry entry;

    std::u16string_view key_text() const { return key->view(); }
};

// The keys of a store past its two inline ones: a short array of keys in the order they
// came, searched by comparing the texts, which the stores share; past `kFew` keys they all
// move into a hash table in that order.
struct MoreEntries {
    std::vector<FewEntry> few;         // every key in the order they came
    std::unique_ptr<EntryMap> entries; // every key once more came than `few` holds

    MoreEntries() = default;
    MoreEntries(const MoreEntries &) = delete;
    MoreEntries &operator=(const MoreEntries &) = delete;
    ~MoreEntries() { drop_few(); }

    void drop_few() {
        for (const FewEntry &f : few) SharedKeys::pool().drop(f.key);
        few.clear();
    }
};

// What a wrapper keeps besides its node record, made on the first SetUserData of a key
// other than "formNodeP" (whose entry the record itself holds). Most wrappers that have
// any hold one key (an item's check record, say): the key that made the extras is
// written in the extras' own block and its entry kept beside it, so one allocation holds
// it, with no hash and no table. A second key is kept beside it in the same block, its
// text shared by the stores (a formatted item holds two: its check record and its check
// state); a third moves them all into the short array of MoreEntries. The order of
// iteration (the order the handlers are told in) is the one the store always had, that of
// a hash table of the keys filled in the order they came: the inline keys and the short
// array are iterated in the order such a table gives.
struct NodeExtras {
    static constexpr size_t kFew = 4;
    static constexpr size_t kFirstFew = 3; // room made when a third key comes

    std::mutex lock;          // guards what follows
    uint32_t firstLength = 0; // the first key's text, after this block
    bool firstHeld = false;   // `first` holds the entry of that key
    // An inline entry may hold a number in its datum's place, its typed value not made yet
    // (nodes::set_number_data): the entry's data word is the number, not an object.
    bool firstNumber = false, secondNumber = false;
    UserDataEntry first;
    FewEntry second{nullptr, {}};      // the second key (`second.key` null: none)
    std::unique_ptr<MoreEntries> more; // every key once a third came

    NodeExtras() = default;
    NodeExtras(const NodeExtras &) = delete;
    NodeExtras &operator=(const NodeExtras &) = delete;
    ~NodeExtras() {
        if (second.key) SharedKeys::pool().drop(second.key);
    }

    std::u16string_view first_key() const {
        return {reinterpret_cast<const char16_t *>(reinterpret_cast<const std::byte *>(this) + sizeof(NodeExtras)),
                firstLength};
    }

    // Appends a key's entry to the short array (its room reserved by the caller).
    void push_few(std::u16string_view key, const UserDataEntry &e) {
        const SharedKey *shared = SharedKeys::pool().hold(key);
        try {
            more->few.push_back({shared, e});
        } catch (...) {
            SharedKeys::pool().drop(shared);
            throw;
        }
    }

    // The entry stored under `key`; null when there is none.
    UserDataEntry *find(const char16_t *key) {
        if (firstHeld && same_key(key, first_key())) return &first;
        if (second.key && same_key(key, second.key_text())) return &second.entry;
        if (!more) return nullptr;
        for (FewEntry &f : more->few)
            if (same_key(key, f.key_text())) return &f.entry;
        if (!more->entries) return nullptr;
        auto found = more->entries->find(std::u16string_view(key));
        return found == more->entries->end() ? nullptr : &found->second;
    }

    // Whether the entry holds a number in its datum's place.
    bool holds_number(const UserDataEntry *e) const {
        return (e == &first && firstNumber) || (e == &second.entry && secondNumber);
    }
    void set_holds_number(const UserDataEntry *e, bool holds) {
        if (e == &first) firstNumber = holds;
        else if (e == &second.entry) secondNumber = holds;
    }
    // The entry's number given up: it holds no datum.
    void drop_number(UserDataEntry *e) {
        if (!holds_number(e)) return;
        set_holds_number(e, false);
        e->data = nullptr;
    }
    // The entry's number turned into its typed value, the datum a program is given; false
    // when the value could not be made (the number stays).
    bool make_number_value(UserDataEntry *e) {
        if (!holds_number(e)) return true;
        VQSObject value = new_number_value(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->data)));
        if (!value) return false;
        set_holds_number(e, false);
        e->data = value; // the store's one reference
        return true;
    }
    static VQSObject new_number_value(int32_t number);

    // The inline keys and the key `key` moved into a new short array. Throws when memory
    // runs out, and then holds what it held before (a number it held may have become its
    // typed value).
    void move_to_few(const char16_t *key, const UserDataEntry &e) {
        if (!make_number_value(&first) || !make_number_value(&second.entry)) throw std::bad_alloc();
        SharedKeys &pool = SharedKeys::pool();
        const SharedKey *added = pool.hold(key);
        const SharedKey *firstShared = nullptr;
        std::unique_ptr<MoreEntries> made;
        try {
            if (firstHeld) firstShared = pool.hold(first_key());
            made = std::make_unique<MoreEntries>();
            made->few.reserve(kFirstFew);
        } catch (...) {
            if (firstShared) pool.drop(firstShared);
            pool.drop(added);
            throw;
        }
        if (firstShared) made->few.push_back({firstShared, first});
        if (second.key) made->few.push_back(second); // its hold moves with it
        made->few.push_back({added, e});
        first = {};
        firstHeld = false;
        second = {nullptr, {}};
        more = std::move(made);
    }

    // Stores a new key's entry (`key` is not in the store); `madeForKey` tells that these
    // extras were made for `key` by the same call, so its text need not be compared. Throws
    // when memory runs out, and then holds what it held before.
    void add(const char16_t *key, const UserDataEntry &e, bool madeForKey) {
        if (!firstHeld && !second.key && !more && (madeForKey || same_key(key, first_key()))) {
            first = e;
            firstHeld = true;
            return;
        }
        if (!more && !second.key) {
            second = {SharedKeys::pool().hold(key), e};
            return;
        }
        if (!more) {
            move_to_few(key, e);
            return;
        }
        if (more->entries) {
            more->entries->emplace(key, e);
            return;
        }
        if (more->few.size() < kFew) {
            if (more->few.size() == more->few.capacity()) more->few.reserve(kFew);
            push_few(key, e);
            return;
        }
        auto table = std::make_unique<EntryMap>();
        for (const FewEntry &f : more->few) table->emplace(f.key_text(), f.entry);
        table->emplace(key, e);
        more->entries = std::move(table);
        more->drop_few();
        more->few.shrink_to_fit();
    }

    // Calls `f(key, entry)` for each entry, in the table's order.
    template <typename F> void each(F &&f) {
        if (more && more->entries) {
            for (auto &kv : *more->entries) f(std::u16string_view(kv.first), kv.second);
            return;
        }
        if (more && more->few.size() <= 1) {
            for (FewEntry &e : more->few) f(e.key_text(), e.entry);
            return;
        }
        if (!more && !(firstHeld && second.key)) {
            if (firstHeld) f(first_key(), first);
            if (second.key) f(second.key_text(), second.entry);
            return;
        }
        // The order a hash table of the same keys, filled in the same order, iterates in:
        // such a table made on the stack, of the keys' places (the inline keys: 0 and 1).
        std::byte room[1024];
        std::pmr::monotonic_buffer_resource arena(room, sizeof room);
        std::pmr::unordered_map<std::u16string_view, size_t, KeyHash, std::equal_to<>> order(&arena);
        if (!more) {
            order.emplace(first_key(), 0);
            order.emplace(second.key_text(), 1);
            for (const auto &kv : order) {
                if (kv.second == 0) f(first_key(), first);
                else f(second.key_text(), second.entry);
            }
            return;
        }
        std::vector<FewEntry> &few = more->few;
        for (size_t i = 0; i < few.size(); ++i) order.emplace(few[i].key_text(), i);
        for (const auto &kv : order) f(few[kv.second].key_text(), few[kv.second].entry);
    }

    // Made in one block with the text of `key`; null when memory is short.
    static NodeExtras *make(const char16_t *key) {
        size_t length = std::char_traits<char16_t>::length(key);
        void *block = ::operator new(sizeof(NodeExtras) + (length + 1) * sizeof(char16_t), std::nothrow);
        if (!block) return nullptr;
        auto *x = new (block) NodeExtras;
        auto *text = reinterpret_cast<char16_t *>(static_cast<char *>(block) + sizeof(NodeExtras));
        std::char_traits<char16_t>::copy(text, key, length + 1);
        x->firstLength = static_cast<uint32_t>(length);
        return x;
    }

    static void destroy(NodeExtras *x) {
        x->~NodeExtras();
        ::operator delete(static_cast<void *>(x));
    }
};
static_assert(alignof(NodeExtras) >= alignof(char16_t));

// A typed value of a number, as the stores' callers make them; null when it cannot be made.
VQSObject NodeExtras::new_number_value(int32_t number) {
    VQSObject value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    if (value && VQUDSetLong(value, number) != 0) {
        nodes::release(value);
        value = nullptr;
    }
    return value;
}

// The wrapper's extras, or null when it has none.
NodeExtras *extras_of(NodeRecord *rec) {
    return static_cast<NodeExtras *>(std::atomic_ref<void *>(rec->classData).load(std::memory_order_acquire));
}

// The wrapper's extras, made for `key` when missing (null when memory is short; `made`
// tells whether this call made them). Two threads that make them at once keep the one
// stored first; the other's is given back.
NodeExtras *extras_for(NodeRecord *rec, const char16_t *key, bool &made) {
    std::atomic_ref<void *> slot(rec->classData);
    void *found = slot.load(std::memory_order_acquire);
    made = false;
    if (found) return static_cast<NodeExtras *>(found);
    NodeExtras *mine = NodeExtras::make(key);
    if (!mine) return nullptr;
    if (slot.compare_exchange_strong(found, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
        made = true;
        return mine;
    }
    NodeExtras::destroy(mine);
    return static_cast<NodeExtras *>(found);
}

void free_entry(UserDataEntry &e) {
    // The store took one reference on counted data and on the handler; both are given
    // back, so an entry with a handler does not keep its data alive for ever.
    nodes::release(e.data);
    nodes::release(e.handler);
    e = {};
}

// The Xerces-side handler of "TransientValue": the node's reference on the value follows
// the node through cloning, importing and renaming and is given back when Xerces-C deletes
// the node. Adoption moves the node itself, so there is nothing to do.
class TransientValueHandler final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *key, void *data, const DOMNode *src,
                DOMNode *dst) override {
        try {
            auto object = static_cast<VQSObject>(data);
            // Xerces-C 3.2 tells an import to the handlers of the destination document: the
            // value that follows the node is the source node's own.
            if (operation == NODE_IMPORTED) object = src ? static_cast<VQSObject>(src->getUserData(key)) : nullptr;
            switch (operation) {
            case NODE_DELETED:
                nodes::release(object);
                break;
            case NODE_CLONED:
            case NODE_IMPORTED:
            case NODE_RENAMED:
                if (dst && dst != src && object && nodes::add_ref(object) == 0) {
                    void *old = dst->setUserData(key, object, this);
                    if (old && old != object) nodes::release(static_cast<VQSObject>(old));
                }
                break;
            default:
                break;
            }
        } catch (...) {
            XDOM_CALL(kLocXercesSide, 0);
        }
    }
};

TransientValueHandler &transient_handler() {
    static TransientValueHandler handler;
    return handler;
}

TBStatus set_transient(DOMNode *node, VQSObject data) {
    return guarded(kLocSetUserData, [&]() -> TBStatus {
        void *current = node->getUserData(kTransientKey);
        if (current == data) return 0;
        TBStatus st = nodes::add_ref(data);
        if (st != 0) {
            XDOM_CALL(kLocSetUserData, st);
            return st;
        }
        // The node's wrapper link, if kept in the node table alone, gets its user data
        // first: Xerces-C then tells the two handlers in the order it always did.
        if (data) give_link_its_user_data(node);
        void *old = node->setUserData(kTransientKey, data, data ? &transient_handler() : nullptr);
        // The value replaced held the node's reference: give it back now, not never.
        if (old && old != data) nodes::release(static_cast<VQSObject>(old));
        return 0;
    });
}

TBStatus get_transient(DOMNode *node, VQSObject *out) {
    return guarded(kLocGetUserData, [&]() -> TBStatus {
        auto data = static_cast<VQSObject>(node->getUserData(kTransientKey));
        TBStatus st = nodes::add_ref(data);
        if (st != 0) {
            XDOM_CALL(kLocGetUserData, st);
            return st;
        }
        *out = data;
        return 0;
    });
}

// Operation codes the users' handlers receive.
constexpr int16_t kOperationCloned = 1;
constexpr int16_t kOperationImported = 2;
constexpr int16_t kOperationDeleted = 3;
constexpr int16_t kOperationRenamed = 4;

// Tells one entry's handler (its own table's Handle) of an operation on the node.
void notify(VQSObject handler, int16_t operation, const char16_t *key, VQSObject data, VQSObject source,
            VQSObject destination) {
    auto handle = nodes::own_slot<UserDataHandler_Handle_SlotW>(handler, UserDataHandler_LEVEL,
                                                                 UserDataHandler_Slot_Handle);
    if (handle && handle(handler, operation, key, data, source, destination) != 0)
        XDOM_CALL(kLocXercesSide, 0);
}

// The "formNodeP" entry of the record: the handler is written before the form node and
// read after it, so whoever takes the form node away sees the handler stored with it.
void set_form_node(NodeRecord *rec, VQSObject formNode, VQSObject handler) {
    std::atomic_ref<VQSObject>(rec->formNodeHandler).store(handler, std::memory_order_relaxed);
    std::atomic_ref<VQSObject>(rec->formNode).store(formNode, std::memory_order_release);
}

VQSObject form_node(NodeRecord *rec) {
    return std::atomic_ref<VQSObject>(rec->formNode).load(std::memory_order_acquire);
}

// The form node's handler hears of the deletion first, once: the entry is cleared before
// the handler runs, so a later end of the wrapper does not tell it again.
void notify_form_node_deleted(NodeRecord *rec) {
    VQSObject formNode = std::atomic_ref<VQSObject>(rec->formNode).exchange(nullptr, std::memory_order_acq_rel);
    if (!formNode) return;
    VQSObject handler =
        std::atomic_ref<VQSObject>(rec->formNodeHandler).exchange(nullptr, std::memory_order_relaxed);
    if (handler) notify(handler, kOperationDeleted, kFormNodeKey, formNode, nullptr, nullptr);
}

// The handlers of a wrapper's own entries hear of its node's deletion at once and of its
// renaming, cloning and importing when the method dispatches the document's queued
// notifications.
void wrapper_data(VQSObject wrapper, int16_t operation, const DOMNode *, DOMNode *destination) {
    NodeRecord *found = find_node_record(wrapper);
    if (!found) return;
    if (operation == kOperationDeleted) notify_form_node_deleted(found);
    NodeExtras *x = extras_of(found);
    if (!x) return;
    struct Call {
        VQSObject handler, data;
        std::u16string key;
    };
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> hold(x->lock);
        x->each([&](std::u16string_view key, const UserDataEntry &e) {
            if (!e.handler || nodes::add_ref(e.handler) != 0) return;
            if (nodes::add_ref(e.data) != 0) {
                nodes::release(e.handler);
                return;
            }
            calls.push_back({e.handler, e.data, std::u16string(key)});
        });
    }
    if (operation == kOperationDeleted) {
        for (Call &c : calls) {
            notify(c.handler, kOperationDeleted, c.key.c_str(), c.data, nullptr, nullptr);
            nodes::release(c.data);
            nodes::release(c.handler);
        }
        return;
    }
    // Renaming, cloning and importing are told with the wrapper of the new node when the
    // method that made it dispatches the document's queued notifications.
    if (operation != kOperationRenamed && operation != kOperationCloned && operation != kOperationImported) {
        for (Call &c : calls) {
            nodes::release(c.data);
            nodes::release(c.handler);
        }
        return;
    }
    DocumentEventSystem *events = destination ? event_system_of(nodes::document_of(destination), true) : nullptr;
    for (Call &c : calls) {
        if (!events) {
            nodes::release(c.data);
            nodes::release(c.handler);
            continue;
        }
        if (nodes::add_ref(wrapper) != 0) {
            nodes::release(c.data);
            nodes::release(c.handler);
            continue;
        }
        events->queue_user_data_event([c, wrapper, destination, operation]() -> TBStatus {
            VQSObject renamed = nullptr;
            TBStatus st = Xerces_ConvertToTamberly(destination, &renamed);
            if (st == 0) notify(c.handler, operation, c.key.c_str(), c.data, wrapper, renamed);
            nodes::release(renamed);
            nodes::release(c.data);
            nodes::release(c.handler);
            nodes::release(wrapper);
            return st;
        });
    }
}

} // namespace

void nodes::install_wrapper_data() { set_wrapper_data_proc(&wrapper_data); }

void nodes::free_node_extras(VQSObject wrapper) {
    NodeRecord *rec = find_node_record(wrapper);
    if (!rec) return;
    // A wrapper that ends before its node takes its form node with it.
    notify_form_node_deleted(rec);
    auto *x = static_cast<NodeExtras *>(
        std::atomic_ref<void *>(rec->classData).exchange(nullptr, std::memory_order_acq_rel));
    if (x) {
        x->drop_number(&x->first);
        x->drop_number(&x->second.entry);
        x->each([](std::u16string_view, UserDataEntry &e) { free_entry(e); });
        NodeExtras::destroy(x);
    }
    const uint16_t watch = std::atomic_ref<uint16_t>(rec->endWatch).exchange(0, std::memory_order_acq_rel);
    if (watch == 0) return;
    const EndWatches::Watch w = EndWatches::table().end(watch);
    if (w.ended) w.ended(wrapper, w.context);
}

int32_t nodes::number_data(VQSObject wrapper, const char16_t *key, int32_t *number, int32_t *held) {
    *number = 0;
    *held = 0;
    NodeRecord *rec = wrapper && key ? find_node_record(wrapper) : nullptr;
    if (!rec || key_is(key, kTransientKey) || key_is(key, kFormNodeKey)) return 0;
    NodeExtras *x = extras_of(rec);
    if (!x) return 1;
    std::lock_guard<std::mutex> hold(x->lock);
    UserDataEntry *e = x->find(key);
    if (!e) return 1;
    if (!x->holds_number(e)) return 0;
    *number = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->data));
    *held = 1;
    return 1;
}

int32_t nodes::set_number_data(VQSObject wrapper, const char16_t *key, int32_t number) {
    NodeRecord *rec = wrapper && key ? find_node_record(wrapper) : nullptr;
    if (!rec || key_is(key, kTransientKey) || key_is(key, kFormNodeKey)) return 0;
    bool made = false;
    NodeExtras *x = extras_for(rec, key, made);
    if (!x) return -1;
    std::lock_guard<std::mutex> hold(x->lock);
    const auto word = reinterpret_cast<VQSObject>(static_cast<intptr_t>(number));
    if (UserDataEntry *e = x->find(key)) {
        if (!x->holds_number(e)) return 0;
        e->data = word;
        return 1;
    }
    // A new key holds a number only in an inline entry.
    const UserDataEntry entry{nullptr, word, wrapper};
    if (!x->firstHeld && !x->second.key && !x->more && (made || same_key(key, x->first_key()))) {
        x->first = entry;
        x->firstHeld = true;
        x->firstNumber = true;
        return 1;
    }
    if (x->more || x->second.key) return 0;
    try {
        x->second = {SharedKeys::pool().hold(key), entry};
    } catch (...) {
        return -1; // out of memory: nothing changed
    }
    x->secondNumber = true;
    return 1;
}

int32_t nodes::watch_wrapper_end(VQSObject wrapper, TBNodeEndProc ended, void *context) {
    NodeRecord *rec = wrapper && ended ? find_node_record(wrapper) : nullptr;
    if (!rec) return 0;
    EndWatches &table = EndWatches::table();
    std::atomic_ref<uint16_t> slot(rec->endWatch);
    if (uint16_t held = slot.load(std::memory_order_acquire); held != 0) return table.is(held, ended, context) ? 2 : 0;
    const int32_t begun = table.begin(ended, context);
    if (begun <= 0) return begun; // every place in use (the caller keeps its own), or no memory
    const auto mine = static_cast<uint16_t>(begun);
    uint16_t expected = 0;
    if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return 1;
    // Another thread's watch came first.
    table.end(mine);
    return table.is(expected, ended, context) ? 2 : 0;
}

int32_t VQS_XercesNode_setUserData(VQSObject node, const char16_t *key, VQSObject data, VQSObject handler) {
    if (!node || !key) {
        XDOM_INVALID(kLocSetUserData);
        return -1;
    }
    NodeRecord *rec = node_record(node, kLocSetUserData);
    if (!rec) return -1;
    if (key_is(key, kTransientKey)) {
        DOMNode *n = nodes::self(node, kLocSetUserData);
        return n ? set_transient(n, data) : -1;
    }
    if (key_is(key, kFormNodeKey)) {
        set_form_node(rec, data, handler);
        return 0;
    }
    if (key_is(key, names::kKeepsNameKey)) {
        // The form nodes' mark of a copy that keeps its source's name (ZFLDuplicate's):
        // a mark on the Xerces node itself, which the insertion that places the node reads
        // and takes away (a clone or an import does not carry it).
        DOMNode *n = nodes::self(node, kLocSetUserData);
        if (!n) return -1;
        static char mark;
        n->setUserData(names::kKeepsNameKey, data ? &mark : nullptr, nullptr);
        return 0;
    }
    bool made = false;
    NodeExtras *x = extras_for(rec, key, made);
    if (!x) {
        XDOM_NO_MEMORY(kLocSetUserData);
        return -1;
    }
    std::lock_guard<std::mutex> hold(x->lock);
    return guarded(kLocSetUserData, [&]() -> TBStatus {
        UserDataEntry *found = x->find(key);
        // A number kept in the datum's place gives way to the caller's datum.
        if (found) x->drop_number(found);
        if (found && found->data == data) return 0;
        // Take the new references first, so a failure leaves the entry as it was.
        TBStatus st = nodes::add_ref(data);
        if (st != 0) {
            XDOM_CALL(kLocSetUserData, st);
            return st;
        }
        if (!found || found->handler != handler) {
            st = nodes::add_ref(handler);
            if (st != 0) {
                nodes::release(data);
                XDOM_CALL(kLocSetUserData, st);
                return st;
            }
        }
        if (!found) {
            x->add(key, UserDataEntry{handler, data, node}, made);
            return 0;
        }
        UserDataEntry &e = *found;
        nodes::release(e.data);
        if (e.handler != handler) nodes::release(e.handler);
        e = {handler, data, node};
        return 0;
    });
}

int32_t VQS_XercesNode_getUserData(VQSObject node, const char16_t *key, VQSObject *out) {
    if (!node || !out) {
        XDOM_INVALID(kLocGetUserData);
        return -1;
    }
    *out = nullptr;
    NodeRecord *rec = node_record(node, kLocGetUserData);
    if (!rec) return -1;
    if (key && key_is(key, kTransientKey)) {
        DOMNode *n = nodes::self(node, kLocGetUserData);
        return n ? get_transient(n, out) : -1;
    }
    if (!key) return 0;
    if (key_is(key, kFormNodeKey)) {
        *out = form_node(rec);
        return 0;
    }
    NodeExtras *x = extras_of(rec);
    if (!x) return 0;
    std::lock_guard<std::mutex> hold(x->lock);
    return guarded(kLocGetUserData, [&]() -> TBStatus {
        UserDataEntry *found = x->find(key);
        if (!found) return 0;
        // A number kept in the datum's place gets its typed value when a caller asks.
        if (!x->make_number_value(found)) {
            XDOM_NO_MEMORY(kLocGetUserData);
            return -1;
        }
        TBStatus st = nodes::add_ref(found->data);
        if (st != 0) {
            XDOM_CALL(kLocGetUserData, st);
            return st;
        }
        *out = found->data;
        return 0;
    });
}

} // namespace tb::xdom
