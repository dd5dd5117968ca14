// The fixed-size blocks the canonical writers encode into. A write that must hold its
// bytes until the end (a checked save, an old layout carried whole) fills one block after
// another and keeps them all; the blocks of a finished write are kept for the next write
// rather than handed back to the C library, which would return the memory to the system at
// the end of every save and take every page of it again at the next one. Each thread keeps
// its own blocks, for the writes it runs, until it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tb::xdom::c14n {

inline constexpr size_t kOutputBlockBytes = 65536;

using OutputBlock = std::unique_ptr<uint8_t[]>;

// A block of kOutputBlockBytes: one a finished write of this thread gave back, or a new one.
OutputBlock take_output_block();

// The blocks of a finished write (the block being filled among them), kept for the next
// writes. The blocks kept are at most as many as this write gave back, or half as many as
// were allowed before if that is more: a write of a whole form takes again the blocks the
// last write of it filled, a smaller write between two saves halves what stays, and a run
// of small writes lets it go. Every block in `blocks` is taken (the vector is left empty).
void give_back_output_blocks(std::vector<OutputBlock> &blocks);

// The number of blocks this thread keeps for its next write.
size_t kept_output_blocks();

} // namespace tb::xdom::c14n
