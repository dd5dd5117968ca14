// The fixed-size blocks the canonical writers encode into. A write that must hold its
// bytes until the end (a checked save, an old layout carried whole) fills one block after
// another and keeps them all; the blocks of a finished write are kept for the next write
// rather than handed back to the system, which would take every page of them again at the
// next save. The process keeps at most kKeptOutputBlocksMost blocks, whichever threads
// wrote. A thread's first write leaves its blocks to the process's store, which keeps up to
// kStoredOutputBlocksMost of them for any thread's next write: a pool of threads that each
// saved a form once keeps no more than one write of a small form would. From its second
// write on, a thread keeps up to kThreadOutputBlocksMost of them for its own next write (a
// block filled again by the processor that filled it last, rather than moved between the
// processors' caches), within the process's bound, and gives them to the store when it ends.
// A block is mapped from the system on its own, outside the C library's heap, so a kept
// block never holds a thread's heap from giving back what a form used around it, and a
// block not kept goes back to the system at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tb::xdom::c14n {

inline constexpr size_t kOutputBlockBytes = 65536;

// The most blocks the process keeps between writes (4 MiB), the most of them one thread
// keeps for itself (512 KiB): the held saves of eight threads at once of a form of about
// 450 kB each take theirs again; and the most of them the process's store keeps for any
// thread (512 KiB, the held save of one such form).
inline constexpr size_t kKeptOutputBlocksMost = 64;
inline constexpr size_t kThreadOutputBlocksMost = 8;
inline constexpr size_t kStoredOutputBlocksMost = 8;

// Gives a block back to the system.
struct OutputBlockRelease {
    void operator()(uint8_t *block) const noexcept;
};
using OutputBlock = std::unique_ptr<uint8_t[], OutputBlockRelease>;

// A block of kOutputBlockBytes: one a finished write gave back (this thread's first), or a
// new one (std::bad_alloc when the system has no memory for it, as for any allocation).
// Serves on any thread at any time, during the thread's and the process's end included.
OutputBlock take_output_block();

// The blocks of a finished write (the block being filled among them), kept for the next
// writes (in the calling thread's own cache from its second write on, else in the store)
// within the bounds above; the others go back to the system. Every block in `blocks` is taken (the vector is left empty).
void give_back_output_blocks(std::vector<OutputBlock> &blocks);

// The number of blocks the process keeps for its next writes, in its threads and its store.
size_t kept_output_blocks();

} // namespace tb::xdom::c14n
