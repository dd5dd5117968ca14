// Placeholder walks.
#include "language/walks.h"

namespace tb::compute {

int32_t XCUWalkTree(ComputeNode *, WalkCallback, void *) { return 0; }
int32_t XCUBuildReferences(ComputeNode *, void *) { return 0; }
int32_t XCUAddComputes(ComputeNode *, void *) { return 0; }
int32_t XCUUpdateContextNode(ComputeNode *, void *) { return 0; }
int32_t XCUCollectToggles(ComputeNode *, void *) { return 0; }
void XCUResetToggles(ComputeNode *) {}
size_t XCUComputeTextLength(const ComputeNode *, uint32_t) { return 0; }
char16_t *XCUWriteComputeText(char16_t *buffer, const ComputeNode *, uint32_t) {
    *buffer = 0;
    return buffer;
}

} // namespace tb::compute
