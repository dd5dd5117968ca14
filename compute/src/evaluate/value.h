// Evaluating an expression tree to a typed value, the operators with the language's typing
// rules, conversions between the value types and the number format, and the edit checks
// of the nodes that results are written to.
#pragma once

#include <cstdint>
#include <string>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

enum ComputeValueType : uint16_t {
    kValueUntyped = 0,
    kValueBoolean = 1,
    kValueInteger = 2,
    kValueFloat = 3,
    kValueString = 4,
    kValueMonth = 5,
    kValueDayOfWeek = 6,
    kValueDate = 7,
    kValueDayOfMonth = 8,
    kValueYear = 9,
    kValueTime = 10,
    kValueNodeList = 11,
    kValueNone = 12, // a function result of this type makes the call not available
};

enum ComputeValueFormat : uint16_t {
    kFormatBorrowed = 0, // a string not to be freed
    kFormatOwned = 1,    // an owned string (cp_mallocW family)
    kFormatInteger = 2,
    kFormatDouble = 3,
    kFormatNodeList = 4, // one reference count owned
};

struct ComputeValue {
    uint16_t type = kValueUntyped;
    uint16_t format = kFormatBorrowed;
    union {
        char16_t *string; // formats 0 and 1 (null counts as empty)
        int32_t integer;
        double real;
        VQSObject nodes;
    };
    ComputeValue() : string(nullptr) {}
};

// Status of an evaluation that is not available (an unknown function, a result of type 12):
// no error; the enclosing expression yields the empty string.
inline constexpr int32_t kNotAvailable = -3;

// Evaluates a tree; not available becomes the untyped borrowed empty string.
int32_t XCUComputeEvaluate(ComputeNode *tree, int32_t typeHint, VQSObject contextNode, ComputeValue *out);
// One node: 0, kNotAvailable or an error status.
int32_t XCUComputeEvaluateWorker(ComputeNode *node, int32_t typeHint, VQSObject contextNode, ComputeValue *out);

// While one lives on a thread, the loops of every evaluation there spend from one budget, the
// setting "maxFormLoopIterations", beside the bound on each evaluation: the compute system
// opens one for each pass it runs. Nested scopes share the outermost one's budget. Every run
// of a compute in the pass spends one from it too (take_run), at any depth: those the pass
// starts, and those another compute's execution starts (a copy's compute, run as soon as it
// is inserted; a compute that reads what a write changed).
class LoopPassScope {
  public:
    LoopPassScope();
    ~LoopPassScope();
    LoopPassScope(const LoopPassScope &) = delete;
    LoopPassScope &operator=(const LoopPassScope &) = delete;
    // One run of a compute: false, with the refusal recorded, past the budget.
    bool take_run();
    // Whether the pass has spent its budget: every run after it would be refused.
    bool spent() const;

  private:
    void *budget_;
};

int32_t XCUComputeMath(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out);
int32_t XCUMathIntegers(int32_t kind, ComputeValue *left, ComputeValue *right, int32_t resultType, ComputeValue *out);
int32_t XCUMathDoubles(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out);
int32_t XCUMathStrings(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out);
int32_t XCUComputeComparison(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out);
int32_t XCUComputeLogic(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out);

// Conversions in place (the old payload freed); only the string conversion can fail (108).
int32_t XCUConvertToInteger(ComputeValue *value);
int32_t XCUConvertToDouble(ComputeValue *value);
int32_t XCUConvertToString(ComputeValue *value);
// Gives an untyped value its type.
void XCUGuessType(ComputeValue *value);
// Frees an owned string or releases a node list; the value becomes the borrowed empty string
// and keeps its type.
void XCUFreeValue(ComputeValue *value);

// The number format of a double ("%.14g" in its range, else fixed; trailing zeros trimmed).
std::u16string XCUFormatNumber(double value);

// Edit checks of the node a value is read from or written to.
int32_t XCUGetCheckRec(VQSObject node, VQSObject *record);
int32_t XCUSetTypeFromFormat(VQSObject node, int32_t *type);
int32_t XCUApplyFormat(VQSObject resultNode, ComputeValue *value);

} // namespace tb::compute
