// The blocks the canonical writers encode into, kept from one write to the next.
#include "c14n/output_blocks.h"

#include <algorithm>
#include <mutex>

namespace tb::xdom::c14n {
namespace {

// Shared by every thread that writes; a block is taken and given back whole.
struct Spares {
    std::mutex lock;
    std::vector<OutputBlock> blocks;
    size_t allowed = 0; // the most blocks kept
};

Spares &spares() {
    static Spares s;
    return s;
}

} // namespace

OutputBlock take_output_block() {
    Spares &s = spares();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.blocks.empty()) {
            OutputBlock block = std::move(s.blocks.back());
            s.blocks.pop_back();
            return block;
        }
    }
    return OutputBlock(new uint8_t[kOutputBlockBytes]);
}

void give_back_output_blocks(std::vector<OutputBlock> &blocks) {
    std::vector<OutputBlock> surplus;
    {
        Spares &s = spares();
        std::lock_guard<std::mutex> guard(s.lock);
        // What the next write of the same form needs: as many blocks as this one filled.
        const size_t keep = std::max(blocks.size(), s.allowed / 2);
        s.allowed = keep;
        if (s.blocks.size() > keep) {
            for (size_t i = keep; i < s.blocks.size(); ++i) surplus.push_back(std::move(s.blocks[i]));
            s.blocks.resize(keep);
        }
        for (OutputBlock &block : blocks) {
            if (!block) continue;
            if (s.blocks.size() < keep) s.blocks.push_back(std::move(block));
            else surplus.push_back(std::move(block));
        }
    }
    blocks.clear();
    // `surplus` is freed here, outside the lock.
}

size_t kept_output_blocks() {
    Spares &s = spares();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.blocks.size();
}

} // namespace tb::xdom::c14n
