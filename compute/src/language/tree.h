// The expression tree of a compute: built by the parser, evaluated, walked and printed back.
// Every node starts with its kind, how many pairs of parentheses enclosed it in the text
// (for printing), its storage flags and its parent; the kind-specific fields follow in a
// union.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::compute {

struct ToggleRecord;

enum ComputeNodeType : uint16_t {
    kNodeAdd = 0,          // a + b
    kNodeSubtract = 1,     // a - b
    kNodeConcat = 2,       // a +. b
    kNodeMultiply = 3,     // a * b
    kNodeDivide = 4,       // a / b
    kNodeModulo = 5,       // a % b
    kNodeNegate = 6,       // - a (left always null)
    kNodePower = 7,        // a ^ b
    kNodeOr = 8,           // a || b, a or b
    kNodeAnd = 9,          // a && b, a and b
    kNodeNot = 10,         // ! a (left always null)
    kNodeGreater = 11,     // a > b
    kNodeLess = 12,        // a < b
    kNodeGreaterEqual = 13,
    kNodeLessEqual = 14,
    kNodeEqual = 15,
    kNodeNotEqual = 16,
    kNodeConditional = 17, // c ? a : b
    kNodeArgument = 18,    // one element of an argument list
    kNodeString = 19,      // string literal
    kNodeReference = 20,   // reference
    kNodeCall = 21,        // function call
    kNodeToggle = 22,      // toggle(x [, from [, to]])
    kNodeForLoop = 23,     // forLoop(variable, start, end, body)
    kNodeNoDeps = 24,      // noDeps(expression)
};

inline constexpr uint16_t kLastOperatorKind = kNodeNotEqual;

// Flags of a call node.
inline constexpr uint32_t kCallCheckExistence = 0x1; // existence not asked yet
inline constexpr uint32_t kCallMissing = 0x2;        // the function is known not to exist
// Built by a parse without the system (ParseStateInitializeStandalone): the node has no
// parameter objects, and the function-call manager is not told when it goes.
inline constexpr uint32_t kCallStandalone = 0x4;

// Storage flags of a node. kTextInNode: the node's text (a string's or reference's text, a
// call's name) lies in the node's own block, right after the node, and goes with the node;
// without it the text is a block of its own that the node owns (or null).
inline constexpr uint16_t kTextInNode = 0x1;

// Depth of a tree. A parsed tree is at most kComputeTreeMaxDepth levels deep, the same bound
// as the parser's stacks: the parser refuses a deeper one with 3307 ("There was a stack
// overflow in the parser."), which is how a 100 000-term sum ends. Depth counts every link
// that a recursive walk follows: a node is one level below its operands, a conditional below
// its three parts, and the k-th element of an argument list (k from 1) lies k levels below
// its call, plus the depth of its value, because walks go from an element to the next one.
// Toggle, forLoop and noDeps nodes lie one level above their deepest argument.
//
// So code that recurses once per level over a parsed tree (evaluation) nests at most
// kComputeTreeMaxDepth calls deep and must keep its frames small enough for that; the walks
// of language/walks.h, the printer and ComputeNodeFree do not recurse at all and take trees
// of any depth (also trees built by hand).
inline constexpr int32_t kComputeTreeMaxDepth = 10000;

// Links: every child's parent field points at its node: an operand at its operator, the
// parts of a conditional at it, the value of an argument element at the element, every
// element of an argument list at the call node (not at the element before it), the
// arguments of forLoop and noDeps at that node, and the roots of a toggle's trees (the
// watched one and the from and to trees) at the toggle node. The root of a tree has a null
// parent. The printer and the walks move up through these links; trees built by hand must
// set them the same way.
struct ComputeNode {
    uint16_t kind;
    uint16_t parens;
    uint16_t storage; // kTextInNode or 0
    ComputeNode *parent;
    union {
        struct { // kinds 0 to 16
            ComputeNode *left;
            ComputeNode *right;
        } op;
        struct { // kind 17
            ComputeNode *condition;
            ComputeNode *thenBranch;
            ComputeNode *elseBranch;
        } cond;
        struct { // kind 18; while a list is built the first element's parent is its last one
            ComputeNode *value;
            ComputeNode *next;
            int32_t typeHint;
        } arg;
        struct { // kind 19
            char16_t *text; // owned
        } str;
        struct { // kind 20
            char16_t *text;      // owned, as written
            VQSObject reference; // owned reference count (com.Tamberly.xmlutils.Reference)
        } ref;
        struct { // kind 21
            char16_t *name; // owned, as written (with any package prefix)
            uint32_t flags;
            ComputeNode *arguments; // first element (kind 18) or null
            int32_t argumentCount;
            VQSObject *parameters; // one ComputeParameter per argument (owned counts), owned array
            VQSObject result;      // the result ComputeParameter (owned count)
        } call;
        struct { // kind 22
            VQSObject nestedCompute; // the FormCompute watching the first argument (owned count)
            VQSObject notifier;      // its XFDLToggleComputeNotifier (owned count)
            // The notifier's private record. A standalone parse makes no objects: the node
            // then owns the record (allocated with calloc) and the trees and texts in it.
            ToggleRecord *record;
            ComputeNode *nextToggle; // chain of one compute's toggles
        } toggle;
        struct { // kind 23
            ComputeNode *variable;
            ComputeNode *start;
            ComputeNode *end;
            ComputeNode *body;
        } loop;
        struct { // kind 24
            ComputeNode *expression;
        } nodeps;
    };
};

// A new zeroed node of the kind, or null when out of memory.
ComputeNode *ComputeNodeNew(uint16_t kind);
// A new zeroed node of a string, reference or call kind with room for a text of `length`
// characters and its NUL in the same block (kTextInNode): its text field (str.text,
// ref.text or call.name) points at the room, which the caller fills and terminates. One
// allocation where a node and its text would take two; null when out of memory.
ComputeNode *ComputeNodeNewWithText(uint16_t kind, size_t length);
// Frees the node and its whole subtree (null is ignored), without recursion and without
// allocating. Call nodes tell the function-call manager that they go; reference, parameter,
// compute and notifier objects are released. Texts are freed with cp_freeW.
void ComputeNodeFree(ComputeNode *node);

// The instance key under which the function-call manager knows a call node, the same when
// the node is evaluated (FCMExecuteW) and when it goes (FCMEvaluateFunctionCallW): the
// node's address.
inline intptr_t ComputeCallInstanceKey(const ComputeNode *call) { return reinterpret_cast<intptr_t>(call); }

// Memory of the language (nodes, texts, the parser's arrays and stacks): malloc, calloc and
// realloc, freed with free (texts with cp_freeW, which is free). For tests of the clean-up
// after a failure, ComputeFailAllocationAt(n) makes the n-th allocation from now fail (n
// from 1; 0 switches it off); not for use while other threads parse.
void *ComputeAlloc(size_t bytes);
void *ComputeCalloc(size_t count, size_t bytes);
void *ComputeRealloc(void *block, size_t bytes);
void ComputeFailAllocationAt(int64_t n);

} // namespace tb::compute
