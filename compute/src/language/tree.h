// The expression tree of a compute: built by the parser, evaluated, walked and printed back.
// Every node starts with its kind, how many pairs of parentheses enclosed it in the text
// (for printing) and its parent; the kind-specific fields follow in a union.
#pragma once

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

struct ComputeNode {
    uint16_t kind;
    uint16_t parens;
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
            ToggleRecord *record;    // the notifier's private record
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
// Frees the node and its whole subtree (null is ignored). Call nodes tell the function-call
// manager that they go; reference, parameter, compute and notifier objects are released.
void ComputeNodeFree(ComputeNode *node);

} // namespace tb::compute
