// The blocks the canonical writers encode into, kept from one write to the next.
#include "c14n/output_blocks.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/thread_record.h"

namespace tb::xdom::c14n {
namespace {

// Under AddressSanitizer a block comes from the C library's heap, where the sanitizer
// watches its bounds; else it is mapped on its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif

// std::bad_alloc when the system has no memory left, as a block of the heap.
uint8_t *new_block() {
    if constexpr (kFromHeap) return new uint8_t[kOutputBlockBytes];
    void *p = ::mmap(nullptr, kOutputBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t *>(p);
}

void free_block(uint8_t *block) {
    if constexpr (kFromHeap) delete[] block;
    else ::munmap(block, kOutputBlockBytes);
}

// The blocks kept, in the threads' own caches and in the process's store together: a
// block is kept only while fewer than kKeptOutputBlocksMost are.
std::atomic<size_t> g_kept{0};

bool count_one_more() {
    size_t n = g_kept.load(std::memory_order_relaxed);
    while (n < kKeptOutputBlocksMost)
        if (g_kept.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
}

// The process's store, behind one lock held for a pointer's move: the blocks of a thread's
// first write, what a thread's cache has no room for, and what an ended thread's cache held,
// up to kStoredOutputBlocksMost. Plain pointers in a fixed array, made once and never
// destroyed, so that it serves in the process's exit handlers and in a thread's last
// destructors as at any other time.
struct Store {
    std::mutex lock;
    uint8_t *blocks[kStoredOutputBlocksMost] = {};
    size_t count = 0;
};
Store &store() {
    static Store *s = new Store;
    return *s;
}

// A counted block into the store, when it has room; else false, the block left to the
// caller.
bool store_counted(uint8_t *block) {
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count == kStoredOutputBlocksMost) return false;
    s.blocks[s.count++] = block;
    return true;
}

// A counted block that is not kept after all: back to the system.
void drop_counted(uint8_t *block) {
    g_kept.fetch_sub(1, std::memory_order_relaxed);
    free_block(block);
}

uint8_t *take_stored() {
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count == 0) return nullptr;
    uint8_t *block = s.blocks[--s.count];
    s.blocks[s.count] = nullptr;
    return block;
}

// A thread's own few blocks, taken and given back without a lock and filled again in the
// cache of the processor that last filled them, from the thread's second write on. At the
// thread's end (a ThreadRecord, which serves in its last destructors too) they go to the
// process's store, as far as it has room.
struct Cache {
    uint8_t *blocks[kThreadOutputBlocksMost] = {};
    size_t count = 0;
    bool wrote = false; // a write of this thread gave its blocks back before
    ~Cache() {
        for (size_t i = 0; i < count; ++i)
            if (!store_counted(blocks[i])) drop_counted(blocks[i]);
    }
};
using Caches = ::tb::platform::ThreadRecord<Cache>;

} // namespace

void OutputBlockRelease::operator()(uint8_t *block) const noexcept {
    if (block) free_block(block);
}

OutputBlock take_output_block() {
    if (Cache *c = Caches::get(); c && c->count > 0) {
        g_kept.fetch_sub(1, std::memory_order_relaxed);
        uint8_t *block = c->blocks[--c->count];
        c->blocks[c->count] = nullptr;
        return OutputBlock(block);
    }
    if (uint8_t *block = take_stored()) {
        g_kept.fetch_sub(1, std::memory_order_relaxed);
        return OutputBlock(block);
    }
    return OutputBlock(new_block());
}

void give_back_output_blocks(std::vector<OutputBlock> &blocks) {
    Cache *c = Caches::get();
    // A thread that wrote once may never write again (one of a pool of threads that each
    // saved a form): its first write leaves its blocks to the store, which any thread's next
    // write takes from; a thread that writes again keeps its own.
    const bool own = c && c->wrote;
    if (c) c->wrote = true;
    for (OutputBlock &block : blocks) {
        if (!block || !count_one_more()) continue;
        if (own && c->count < kThreadOutputBlocksMost) {
            c->blocks[c->count++] = block.release();
        } else if (store_counted(block.get())) {
            block.release();
        } else {
            g_kept.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    // The blocks not kept go back to the system here.
    blocks.clear();
}

size_t kept_output_blocks() { return g_kept.load(std::memory_order_relaxed); }

} // namespace tb::xdom::c14n
