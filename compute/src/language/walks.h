// Walks over an expression tree (post-order, children first) and the printer that writes
// a tree back as compute text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

using WalkCallback = int32_t (*)(ComputeNode *node, void *data);

// Visits the tree's nodes children first and calls `callback` on each; stops at the first
// failure (118 at 3297). Calls with XCUBuildReferences do not enter forLoop and noDeps. The
// elements of an argument list are called back each before the next element's values. No
// recursion and no memory: the walk moves up through the parent links (language/tree.h); a
// tree whose links do not lead back is a failure like a callback's.
int32_t XCUWalkTree(ComputeNode *tree, WalkCallback callback, void *data);

// What XCUBuildReferences gathers over one tree.
struct ResolutionMemos;

struct ReferenceCollection {
    VQSObject targets = nullptr;   // SimpleNodeList of the nodes the references name
    VQSObject pathNodes = nullptr; // SimpleNodeList of the nodes along their paths
    VQSObject *notifiers = nullptr; // toggle notifiers, one count each (free with free())
    int32_t notifierCount = 0;
    int32_t notifierCapacity = 0;
    int32_t complete = -1; // 0 once a reference reports an incomplete result
    // When set, the nodes are appended here instead (one count each, released by the owner
    // of the vectors), and targets and pathNodes stay unused.
    std::vector<VQSObject> *targetNodes = nullptr;
    std::vector<VQSObject> *pathNodeList = nullptr;
    // With the vectors: where the references keep the nodes they found for their next
    // resolution (reference/reference.h), or null.
    ResolutionMemos *memos = nullptr;
};

// The old and the new compute system of a compute whose toggles move (XCUAddComputes).
struct ComputeSystemSwitch {
    VQSObject oldSystem;
    VQSObject newSystem;
};

// Callbacks of XCUWalkTree.
int32_t XCUBuildReferences(ComputeNode *node, void *collection);   // ReferenceCollection *
int32_t XCUAddComputes(ComputeNode *node, void *systems);          // ComputeSystemSwitch *
int32_t XCUUpdateContextNode(ComputeNode *node, void *contextNode); // VQSObject
int32_t XCUCollectToggles(ComputeNode *node, void *head);          // ComputeNode **

// Clears the toggled bit of every toggle in the chain.
void XCUResetToggles(ComputeNode *head);

// Flags of the printer: escape unprintable characters, quote with double quotes.
inline constexpr uint32_t kTextEscape = 0x1;
inline constexpr uint32_t kTextDoubleQuotes = 0x2;

// Characters XCUWriteComputeText writes, without the terminating NUL. Like the walks, the
// printer moves through the parent links; it prints what it reaches of a wrongly linked tree.
size_t XCUComputeTextLength(const ComputeNode *tree, uint32_t flags);
// Writes the text and a NUL into `buffer` (XCUComputeTextLength + 1 units); returns the
// position of the NUL.
char16_t *XCUWriteComputeText(char16_t *buffer, const ComputeNode *tree, uint32_t flags);

} // namespace tb::compute
