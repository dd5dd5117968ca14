// The blocks the canonical writers encode into, kept from one write to the next.
#include "c14n/output_blocks.h"

#include <sys/mman.h>

#include <mutex>
#include <new>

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

// One store for the process, behind one lock held for a pointer's move: a write takes and
// gives back a few blocks, against the milliseconds of encoding between. Plain pointers in a
// fixed array, made once and never destroyed, so that it serves in the process's exit
// handlers and in a thread's last destructors as at any other time.
struct Spares {
    std::mutex lock;
    uint8_t *blocks[kKeptOutputBlocksMost] = {};
    size_t count = 0;
};

Spares &spares() {
    static Spares *s = new Spares;
    return *s;
}

} // namespace

void OutputBlockRelease::operator()(uint8_t *block) const noexcept {
    if (!block) return;
    if constexpr (kFromHeap) delete[] block;
    else ::munmap(block, kOutputBlockBytes);
}

OutputBlock take_output_block() {
    Spares &s = spares();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.count > 0) {
            uint8_t *block = s.blocks[--s.count];
            s.blocks[s.count] = nullptr;
            return OutputBlock(block);
        }
    }
    return OutputBlock(new_block());
}

void give_back_output_blocks(std::vector<OutputBlock> &blocks) {
    Spares &s = spares();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (OutputBlock &block : blocks) {
            if (!block || s.count == kKeptOutputBlocksMost) continue;
            s.blocks[s.count++] = block.release();
        }
    }
    // The blocks not kept go back to the system here, outside the lock.
    blocks.clear();
}

size_t kept_output_blocks() {
    Spares &s = spares();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.count;
}

} // namespace tb::xdom::c14n
