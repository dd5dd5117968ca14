// Placeholder node allocation.
#include <cstdlib>

#include "language/tree.h"

namespace tb::compute {

ComputeNode *ComputeNodeNew(uint16_t kind) {
    auto *n = static_cast<ComputeNode *>(std::calloc(1, sizeof(ComputeNode)));
    if (n) n->kind = kind;
    return n;
}
void ComputeNodeFree(ComputeNode *node) { std::free(node); }

} // namespace tb::compute
