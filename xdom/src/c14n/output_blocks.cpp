// The blocks the canonical writers encode into, kept from one write to the next.
#include "c14n/output_blocks.h"

#include <algorithm>

namespace tb::xdom::c14n {
namespace {

// Kept by each thread for its own writes (a write takes and gives back its blocks on the
// thread that runs it): no lock, and a block comes back to the thread whose cache and
// whose allocator's arena hold it, rather than moving between the threads of a server that
// saves on many. A thread's blocks are freed when it ends.
struct Spares {
    std::vector<OutputBlock> blocks;
    size_t allowed = 0; // the most blocks kept
};

Spares &spares() {
    thread_local Spares s;
    return s;
}

} // namespace

OutputBlock take_output_block() {
    Spares &s = spares();
    if (!s.blocks.empty()) {
        OutputBlock block = std::move(s.blocks.back());
        s.blocks.pop_back();
        return block;
    }
    return OutputBlock(new uint8_t[kOutputBlockBytes]);
}

void give_back_output_blocks(std::vector<OutputBlock> &blocks) {
    Spares &s = spares();
    // What the next write of the same form needs: as many blocks as this one filled.
    const size_t keep = std::max(blocks.size(), s.allowed / 2);
    s.allowed = keep;
    if (s.blocks.size() > keep) s.blocks.resize(keep);
    for (OutputBlock &block : blocks) {
        if (block && s.blocks.size() < keep) s.blocks.push_back(std::move(block));
    }
    // The blocks not kept are freed with the vector's entries.
    blocks.clear();
}

size_t kept_output_blocks() { return spares().blocks.size(); }

} // namespace tb::xdom::c14n
