// What a wrapper's store of user data allocates for its keys: every form of new and
// delete of this program is replaced, so that the bytes a store's writes ask for can be
// counted on the thread that writes.
#include "nodes_fixture.h"

#include "VQSUserData.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // the replacements pair malloc with free
#endif
namespace {
thread_local bool t_counting = false;
thread_local size_t t_bytes = 0;

void *counted(std::size_t n) {
    if (t_counting) t_bytes += n;
    return std::malloc(n ? n : 1);
}
} // namespace

void *operator new(std::size_t n) {
    if (void *p = counted(n)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new[](std::size_t n, const std::nothrow_t &tag) noexcept { return operator new(n, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using namespace nodestest;

class UserDataMemory : public NodesTest {};

// Each of the two wrappers reads back the first n keys' data; then the stores let go of the
// document's own wrappers, so that the document can end.
void reads_back_and_lets_go(const Ref (&items)[2], const char16_t *const *keys, const Ref *data, int n) {
    for (const Ref &item : items)
        for (int k = 0; k < n; ++k) {
            Ref got;
            ASSERT_EQ(M(Node, GetUserData, item.get(), keys[k], got.out()), 0);
            EXPECT_EQ(got.get(), data[k].get()) << k;
        }
    for (const Ref &item : items)
        for (int k = 0; k < n; ++k) ASSERT_EQ(M(Node, SetUserData, item.get(), keys[k], VQSObject{}, VQSObject{}), 0);
}

// A store of three keys (a formatted item's check record's and check state's, and an
// option's change-list watch's, a long key), the same three on many wrappers. Once one
// wrapper's store holds them, another's second and third keys cost their entries alone: no
// hash table with its buckets and a node per key, no copy of the texts (over 400 bytes a
// wrapper before); at most 128 bytes. Each key reads back its datum, on both wrappers.
TEST_F(UserDataMemory, AFewKeysTakeNoHashTableAndShareTheirTexts) {
    Ref doc = wrap_document("<r><item/><item/><a/><b/><c/></r>");
    x::DOMNode *first = root_of(doc)->getFirstChild();
    Ref items[2] = {wrap(first), wrap(first->getNextSibling())};
    x::DOMNode *d = first->getNextSibling()->getNextSibling();
    Ref data[3] = {wrap(d), wrap(d->getNextSibling()), wrap(d->getNextSibling()->getNextSibling())};
    const char16_t *keys[3] = {u"0-3", u"0-2", u"com.Tamberly.formmodel.Listed.7f0012345678"};
    for (int k = 0; k < 3; ++k) ASSERT_EQ(M(Node, SetUserData, items[0].get(), keys[k], data[k].get(), VQSObject{}), 0);
    ASSERT_EQ(M(Node, SetUserData, items[1].get(), keys[0], data[0].get(), VQSObject{}), 0);
    t_bytes = 0;
    t_counting = true;
    const int32_t second = M(Node, SetUserData, items[1].get(), keys[1], data[1].get(), VQSObject{});
    const int32_t third = M(Node, SetUserData, items[1].get(), keys[2], data[2].get(), VQSObject{});
    t_counting = false;
    ASSERT_EQ(second, 0);
    ASSERT_EQ(third, 0);
    EXPECT_LE(t_bytes, 128u);
    reads_back_and_lets_go(items, keys, data, 3);
}

// A formatted item's store holds two keys, its check record's and its check state's: the
// second lives in the block made for the first (its text shared by the stores), with no
// short array beside it. The two cost one block of at most 144 bytes (224 before); each
// reads back its datum.
TEST_F(UserDataMemory, TwoKeysTakeOneBlock) {
    Ref doc = wrap_document("<r><item/><item/><a/><b/></r>");
    x::DOMNode *first = root_of(doc)->getFirstChild();
    Ref items[2] = {wrap(first), wrap(first->getNextSibling())};
    x::DOMNode *d = first->getNextSibling()->getNextSibling();
    Ref data[2] = {wrap(d), wrap(d->getNextSibling())};
    const char16_t *keys[2] = {u"0-3", u"0-2"};
    for (int k = 0; k < 2; ++k) ASSERT_EQ(M(Node, SetUserData, items[0].get(), keys[k], data[k].get(), VQSObject{}), 0);
    t_bytes = 0;
    t_counting = true;
    int32_t st[2];
    for (int k = 0; k < 2; ++k) st[k] = M(Node, SetUserData, items[1].get(), keys[k], data[k].get(), VQSObject{});
    t_counting = false;
    ASSERT_EQ(st[0], 0);
    ASSERT_EQ(st[1], 0);
    EXPECT_LE(t_bytes, 144u);
    reads_back_and_lets_go(items, keys, data, 2);
}

// The watch of a wrapper's end is kept without an object: one watch a wrapper (the same one
// again changes nothing, another is refused), told once when the wrapper ends, after its
// user data were let go, whether the store held keys or the watch alone.
struct EndWatchNote {
    int told = 0;
    VQSObject wrapper = nullptr;
    VQSObject datum = nullptr;
    int32_t datumRefsThen = -1;
};

void note_end(VQSObject wrapper, void *context) {
    auto *note = static_cast<EndWatchNote *>(context);
    ++note->told;
    note->wrapper = wrapper;
    if (note->datum) note->datumRefsThen = refs(note->datum);
}

TEST_F(UserDataMemory, TheWatchOfAWrappersEndIsToldOnceAfterItsUserData) {
    Ref doc = wrap_document("<r><d/></r>");
    Ref datum = wrap(root_of(doc)->getFirstChild());
    const int32_t base = refs(datum.get());
    for (bool withKeys : {true, false}) {
        SCOPED_TRACE(withKeys ? "with keys" : "the watch alone");
        EndWatchNote note, other;
        note.datum = datum.get();
        VQSObject seen = nullptr;
        {
            Ref loose;
            ASSERT_EQ(M(Document, CreateElement, doc.get(), u"loose", loose.out()), 0);
            seen = loose.get();
            if (withKeys) {
                for (const char16_t *key : {u"0-3", u"0-2", u"k"})
                    ASSERT_EQ(M(Node, SetUserData, loose.get(), key, datum.get(), VQSObject{}), 0);
            }
            EXPECT_EQ(tb::xdom::nodes::watch_wrapper_end(loose.get(), &note_end, &note), 1);
            EXPECT_EQ(tb::xdom::nodes::watch_wrapper_end(loose.get(), &note_end, &note), 2);
            EXPECT_EQ(tb::xdom::nodes::watch_wrapper_end(loose.get(), &note_end, &other), 0);
            EXPECT_EQ(note.told, 0);
        }
        EXPECT_EQ(note.told, 1);
        EXPECT_EQ(note.wrapper, seen);
        EXPECT_EQ(note.datumRefsThen, base);
        EXPECT_EQ(other.told, 0);
    }
    EXPECT_EQ(tb::xdom::nodes::watch_wrapper_end(nullptr, &note_end, nullptr), 0);
}

// A change list watches every node it lists with one pair of procedure and context: after
// the first, a watch allocates nothing (it was a block of some 130 bytes a wrapper, and a
// typed value with its key and listener of some 560 bytes before that). Ending one
// wrapper tells only its own watch; another pair's watches are told with their context.
TEST_F(UserDataMemory, WatchesOfOnePairAllocateNothingAndEachIsToldItsOwn) {
    constexpr int kNodes = 200;
    std::string text = "<r>";
    for (int i = 0; i < kNodes; ++i) text += "<o/>";
    text += "</r>";
    Ref doc = wrap_document(text);
    std::vector<Ref> nodes;
    for (x::DOMNode *n = root_of(doc)->getFirstChild(); n; n = n->getNextSibling()) nodes.push_back(wrap(n));
    EndWatchNote list, other;
    ASSERT_EQ(tb::xdom::nodes::watch_wrapper_end(nodes[0].get(), &note_end, &list), 1);
    t_bytes = 0;
    t_counting = true;
    int kept = 0;
    for (int i = 1; i < kNodes; ++i)
        kept += tb::xdom::nodes::watch_wrapper_end(nodes[static_cast<size_t>(i)].get(), &note_end,
                                                   i % 2 ? &list : &other) == 1;
    t_counting = false;
    EXPECT_EQ(kept, kNodes - 1);
    EXPECT_LE(t_bytes, 256u) << "the second pair's place alone";
    for (int i = kNodes - 1; i >= 0; --i) {
        VQSObject seen = nodes[static_cast<size_t>(i)].get();
        EndWatchNote &mine = i % 2 || i == 0 ? list : other;
        const int before = mine.told;
        // The document holds its nodes' wrappers while they stand in it: taken out, the
        // wrapper ends with our reference.
        Ref removed;
        ASSERT_EQ(M(Node, RemoveChild, wrap(root_of(doc)).get(), seen, removed.out()), 0);
        removed = Ref();
        nodes[static_cast<size_t>(i)] = Ref();
        EXPECT_EQ(mine.told, before + 1) << i;
        EXPECT_EQ(mine.wrapper, seen) << i;
    }
    EXPECT_EQ(list.told + other.told, kNodes);
}

// The places of the pairs are bounded: with every one of them in use by a live wrapper, a
// new pair is refused (answer 0: the caller keeps a watch of its own, nothing changed); a
// place whose last wrapper ended serves again.
TEST_F(UserDataMemory, ThePairsOfWatchesAreBounded) {
    constexpr int kPlaces = 0xFFFF;
    Ref doc = wrap_document("<r/>");
    std::vector<Ref> loose(kPlaces + 1);
    std::vector<EndWatchNote> notes(kPlaces + 1);
    int kept = 0;
    for (int i = 0; i <= kPlaces; ++i) {
        ASSERT_EQ(M(Document, CreateElement, doc.get(), u"loose", loose[static_cast<size_t>(i)].out()), 0);
        const int32_t answer =
            tb::xdom::nodes::watch_wrapper_end(loose[static_cast<size_t>(i)].get(), &note_end, &notes[static_cast<size_t>(i)]);
        if (i < kPlaces) kept += answer == 1;
        else EXPECT_EQ(answer, 0) << "a pair beyond the bound";
    }
    // Other tests of this program may hold places of their own still: at most a few.
    EXPECT_GE(kept, kPlaces - 8);
    loose[0] = Ref();
    EXPECT_EQ(notes[0].told, 1);
    EXPECT_EQ(tb::xdom::nodes::watch_wrapper_end(loose[kPlaces].get(), &note_end, &notes[kPlaces]), 1);
    loose.clear();
    EXPECT_EQ(notes[kPlaces].told, 1);
    EXPECT_EQ(notes[1].told, 1);
}

// A number kept as a key's datum without its typed value (an item's check state): read
// back as kept, and turned into a typed value of kind long holding it when a caller asks for
// the key (from then on the key holds that datum); a caller's own datum replaces it; a
// third key makes the store's numbers their values; a store that ends without anyone
// asking leaves nothing behind.
TEST_F(UserDataMemory, ANumberKeptWithoutItsTypedValueGetsOneWhenAsked) {
    namespace n = tb::xdom::nodes;
    Ref doc = wrap_document("<r><d/></r>");
    Ref datum = wrap(root_of(doc)->getFirstChild());
    auto loose = [&]() {
        Ref made;
        EXPECT_EQ(M(Document, CreateElement, doc.get(), u"loose", made.out()), 0);
        return made;
    };
    auto number_of = [](VQSObject w, const char16_t *key) {
        int32_t number = -1, held = -1;
        const int32_t answer = n::number_data(w, key, &number, &held);
        return answer == 1 && held == 1 ? number : answer == 1 ? -100 : -200; // -100: none, -200: a datum
    };
    auto long_of = [](VQSObject w, const char16_t *key) {
        Ref value;
        int32_t number = -1;
        if (M(Node, GetUserData, w, key, value.out()) != 0 || !value || VQUDGetLong(value.get(), &number) != 0)
            return -300;
        return number;
    };
    {
        SCOPED_TRACE("beside a first key, then asked for");
        Ref w = loose();
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"0-3", datum.get(), VQSObject{}), 0);
        EXPECT_EQ(number_of(w.get(), u"0-2"), -100);
        EXPECT_EQ(n::set_number_data(w.get(), u"0-2", 5), 1);
        EXPECT_EQ(n::set_number_data(w.get(), u"0-2", 6), 1);
        EXPECT_EQ(number_of(w.get(), u"0-2"), 6);
        EXPECT_EQ(long_of(w.get(), u"0-2"), 6);
        EXPECT_EQ(number_of(w.get(), u"0-2"), -200);
        EXPECT_EQ(n::set_number_data(w.get(), u"0-2", 7), 0);
        Ref again, first;
        ASSERT_EQ(M(Node, GetUserData, w.get(), u"0-2", again.out()), 0);
        EXPECT_EQ(refs(again.get()), 2); // the store's and ours: the same value each time
        ASSERT_EQ(M(Node, GetUserData, w.get(), u"0-3", first.out()), 0);
        EXPECT_EQ(first.get(), datum.get());
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"0-3", VQSObject{}, VQSObject{}), 0);
    }
    {
        SCOPED_TRACE("the first key, replaced by a caller's datum");
        Ref w = loose();
        EXPECT_EQ(n::set_number_data(w.get(), u"0-2", 3), 1);
        EXPECT_EQ(number_of(w.get(), u"0-2"), 3);
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"0-2", datum.get(), VQSObject{}), 0);
        Ref got;
        ASSERT_EQ(M(Node, GetUserData, w.get(), u"0-2", got.out()), 0);
        EXPECT_EQ(got.get(), datum.get());
        EXPECT_EQ(number_of(w.get(), u"0-2"), -200);
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"0-2", VQSObject{}, VQSObject{}), 0);
    }
    {
        SCOPED_TRACE("two numbers, then a third key");
        Ref w = loose();
        EXPECT_EQ(n::set_number_data(w.get(), u"a", 1), 1);
        EXPECT_EQ(n::set_number_data(w.get(), u"b", 2), 1);
        EXPECT_EQ(n::set_number_data(w.get(), u"c", 3), 0); // no room: the caller stores a value
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"c", datum.get(), VQSObject{}), 0);
        EXPECT_EQ(number_of(w.get(), u"a"), -200);
        EXPECT_EQ(long_of(w.get(), u"a"), 1);
        EXPECT_EQ(long_of(w.get(), u"b"), 2);
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"c", VQSObject{}, VQSObject{}), 0);
    }
    {
        SCOPED_TRACE("never asked for");
        Ref w = loose();
        EXPECT_EQ(n::set_number_data(w.get(), u"0-2", 9), 1);
    }
    int32_t number = 0, held = 0;
    Ref w = loose();
    for (const char16_t *key : {u"TransientValue", u"formNodeP"}) {
        EXPECT_EQ(n::set_number_data(w.get(), key, 1), 0);
        EXPECT_EQ(n::number_data(w.get(), key, &number, &held), 0);
    }
    EXPECT_EQ(n::set_number_data(nullptr, u"0-2", 1), 0);
}

// Stores of several threads' wrappers take and read the same keys at once: each key reads
// back its own datum, and the shared texts go with the wrappers.
TEST_F(UserDataMemory, ThreadsStoreTheSameKeysOnTheirOwnWrappers) {
    constexpr int kThreads = 4, kEach = 25;
    std::string text = "<r>";
    for (int i = 0; i < kThreads * kEach; ++i) text += "<item/>";
    text += "</r>";
    Ref doc = wrap_document(text);
    std::vector<Ref> items;
    for (x::DOMNode *n = root_of(doc)->getFirstChild(); n; n = n->getNextSibling()) items.push_back(wrap(n));
    ASSERT_EQ(items.size(), size_t{kThreads * kEach});
    const char16_t *keys[3] = {u"0-3", u"0-2", u"com.Tamberly.formmodel.Listed.7f0012345678"};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
                VQSObject item = items[static_cast<size_t>(i)].get();
                // Each key holds another item's wrapper, which outlives the stores.
                for (int k = 0; k < 3; ++k)
                    if (M(Node, SetUserData, item, keys[k], items[static_cast<size_t>((i + k + 1) % (kThreads * kEach))].get(),
                          VQSObject{}) != 0)
                        ++bad;
                for (int k = 0; k < 3; ++k) {
                    Ref got;
                    if (M(Node, GetUserData, item, keys[k], got.out()) != 0 ||
                        got.get() != items[static_cast<size_t>((i + k + 1) % (kThreads * kEach))].get())
                        ++bad;
                }
            }
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    for (Ref &item : items)
        for (const char16_t *key : keys) ASSERT_EQ(M(Node, SetUserData, item.get(), key, VQSObject{}, VQSObject{}), 0);
}

} // namespace
