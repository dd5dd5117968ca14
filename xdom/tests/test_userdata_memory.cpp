// What a wrapper's store of user data allocates for its keys: every form of new and
// delete of this program is replaced, so that the bytes a store's writes ask for can be
// counted on the thread that writes.
#include "nodes_fixture.h"

#include <cstdlib>
#include <new>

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

// A formatted item's store holds three keys: its check record's, its check state's and its
// change-list watch's (a long key). The second and third keys cost their entries and the
// long key's copy, not a hash table with its buckets and a node per key (over 400 bytes):
// at most 300 bytes. Each key reads back its datum.
TEST_F(UserDataMemory, AFewKeysTakeNoHashTable) {
    Ref doc = wrap_document("<r><item/><a/><b/><c/></r>");
    Ref item = wrap(root_of(doc)->getFirstChild());
    Ref data[3] = {wrap(root_of(doc)->getFirstChild()->getNextSibling()),
                   wrap(root_of(doc)->getFirstChild()->getNextSibling()->getNextSibling()),
                   wrap(root_of(doc)->getLastChild())};
    const char16_t *keys[3] = {u"0-3", u"0-2", u"com.Tamberly.formmodel.Listed.7f0012345678"};
    ASSERT_EQ(M(Node, SetUserData, item.get(), keys[0], data[0].get(), VQSObject{}), 0);
    t_bytes = 0;
    t_counting = true;
    const int32_t second = M(Node, SetUserData, item.get(), keys[1], data[1].get(), VQSObject{});
    const int32_t third = M(Node, SetUserData, item.get(), keys[2], data[2].get(), VQSObject{});
    t_counting = false;
    ASSERT_EQ(second, 0);
    ASSERT_EQ(third, 0);
    EXPECT_LE(t_bytes, 300u);
    for (int i = 0; i < 3; ++i) {
        Ref got;
        ASSERT_EQ(M(Node, GetUserData, item.get(), keys[i], got.out()), 0);
        EXPECT_EQ(got.get(), data[i].get()) << i;
    }
}

} // namespace
