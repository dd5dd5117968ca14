// Nodes of the expression tree: the language's allocator (with its countdown for tests) and
// freeing a tree without recursion.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FunctionCallManager.h"
#include "language/tree.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "language/toggle_record.h"

namespace tb::compute {
namespace {

// The reason the function-call manager is given when a call node goes.
constexpr int16_t kReasonInstanceFree = 2;

// Allocations left before the one that fails (0: none fails).
std::atomic<int64_t> g_failCountdown{0};

bool allocation_fails() {
    if (g_failCountdown.load(std::memory_order_relaxed) == 0) return false;
    return g_failCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// Freeing uses the parent field of the nodes still to be freed as the link of a stack, so
// it needs neither recursion nor memory.
void push(ComputeNode *&stack, ComputeNode *node) {
    if (!node) return;
    node->parent = stack;
    stack = node;
}

// A toggle built without the system owns its record and what the record holds.
void free_standalone_toggle(ComputeNode *&stack, ToggleRecord *record) {
    push(stack, record->watched);
    if (record->flags & kFromIsTree)
        push(stack, record->from.tree);
    else
        cp_freeW(record->from.text);
    if (record->flags & kToIsTree)
        push(stack, record->to.tree);
    else
        cp_freeW(record->to.text);
    cp_freeW(record->last);
    std::free(record);
}

// A node's own text: freed unless it lies in the node's block, which goes with the node.
void free_text(const ComputeNode *node, char16_t *text) {
    if (!(node->storage & kTextInNode)) cp_freeW(text);
}

// Releases what the node holds besides its children and pushes the children.
void take_apart(ComputeNode *&stack, ComputeNode *node) {
    switch (node->kind) {
    case kNodeConditional:
        push(stack, node->cond.condition);
        push(stack, node->cond.thenBranch);
        push(stack, node->cond.elseBranch);
        break;
    case kNodeArgument:
        push(stack, node->arg.value);
        push(stack, node->arg.next);
        break;
    case kNodeString:
        free_text(node, node->str.text);
        break;
    case kNodeReference:
        free_text(node, node->ref.text);
        modulekit::release(node->ref.reference);
        break;
    case kNodeCall: {
        // The manager keeps data for a call only once it has answered that the function
        // exists (flags 0x1 and 0x2 both clear); a node it never saw has nothing to free,
        // and a form without a function-call manager leaves no error behind.
        if (!(node->call.flags & (kCallCheckExistence | kCallMissing | kCallStandalone)))
            FCMEvaluateFunctionCallW(nullptr, node->call.name, ComputeCallInstanceKey(node), kReasonInstanceFree,
                                     nullptr, nullptr, nullptr, 0, nullptr);
        free_text(node, node->call.name);
        if (node->call.parameters) {
            for (int32_t i = 0; i < node->call.argumentCount; ++i) modulekit::release(node->call.parameters[i]);
            std::free(node->call.parameters);
        }
        modulekit::release(node->call.result);
        push(stack, node->call.arguments);
        break;
    }
    case kNodeToggle:
        if (node->toggle.notifier || node->toggle.nestedCompute) {
            // The nested compute owns the watched tree, the notifier the from and to values.
            modulekit::release(node->toggle.nestedCompute);
            modulekit::release(node->toggle.notifier);
        } else if (node->toggle.record) {
            free_standalone_toggle(stack, node->toggle.record);
        }
        break;
    case kNodeForLoop:
        push(stack, node->loop.variable);
        push(stack, node->loop.start);
        push(stack, node->loop.end);
        push(stack, node->loop.body);
        break;
    case kNodeNoDeps:
        push(stack, node->nodeps.expression);
        break;
    default:
        if (node->kind <= kLastOperatorKind) {
            push(stack, node->op.left);
            push(stack, node->op.right);
        }
        break;
    }
}

} // namespace

void *ComputeAlloc(size_t bytes) { return allocation_fails() ? nullptr : std::malloc(bytes ? bytes : 1); }
void *ComputeCalloc(size_t count, size_t bytes) {
    return allocation_fails() ? nullptr : std::calloc(count ? count : 1, bytes ? bytes : 1);
}
void *ComputeRealloc(void *block, size_t bytes) {
    return allocation_fails() ? nullptr : std::realloc(block, bytes ? bytes : 1);
}
void ComputeFailAllocationAt(int64_t n) { g_failCountdown.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

ComputeNode *ComputeNodeNew(uint16_t kind) {
    auto *n = static_cast<ComputeNode *>(ComputeCalloc(1, sizeof(ComputeNode)));
    if (n) n->kind = kind;
    return n;
}

ComputeNode *ComputeNodeNewWithText(uint16_t kind, size_t length) {
    auto *n = static_cast<ComputeNode *>(ComputeAlloc(sizeof(ComputeNode) + (length + 1) * sizeof(char16_t)));
    if (!n) return nullptr;
    std::memset(static_cast<void *>(n), 0, sizeof(ComputeNode));
    n->kind = kind;
    n->storage = kTextInNode;
    // The node's alignment is a multiple of the characters', so the room right after it is
    // aligned for them.
    static_assert(alignof(ComputeNode) % alignof(char16_t) == 0);
    auto *room = reinterpret_cast<char16_t *>(n + 1);
    room[0] = 0;
    if (kind == kNodeString)
        n->str.text = room;
    else if (kind == kNodeReference)
        n->ref.text = room;
    else
        n->call.name = room;
    return n;
}

void ComputeNodeFree(ComputeNode *node) {
    ComputeNode *stack = nullptr;
    push(stack, node);
    while (stack) {
        ComputeNode *n = stack;
        stack = n->parent;
        take_apart(stack, n);
        std::free(n);
    }
}

} // namespace tb::compute
