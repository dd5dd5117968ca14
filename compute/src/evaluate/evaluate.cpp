// Placeholder evaluation: every tree evaluates to the untyped empty string.
#include "evaluate/value.h"

namespace tb::compute {

int32_t XCUComputeEvaluate(ComputeNode *, int32_t, VQSObject, ComputeValue *out) {
    *out = ComputeValue();
    return 0;
}
int32_t XCUComputeEvaluateWorker(ComputeNode *, int32_t, VQSObject, ComputeValue *out) {
    *out = ComputeValue();
    return 0;
}
int32_t XCUComputeMath(int32_t, ComputeValue *, ComputeValue *, ComputeValue *) { return -1; }
int32_t XCUMathIntegers(int32_t, ComputeValue *, ComputeValue *, int32_t, ComputeValue *) { return -1; }
int32_t XCUMathDoubles(int32_t, ComputeValue *, ComputeValue *, ComputeValue *) { return -1; }
int32_t XCUMathStrings(int32_t, ComputeValue *, ComputeValue *, ComputeValue *) { return -1; }
int32_t XCUComputeComparison(int32_t, ComputeValue *, ComputeValue *, ComputeValue *) { return -1; }
int32_t XCUComputeLogic(int32_t, ComputeValue *, ComputeValue *, ComputeValue *) { return -1; }
int32_t XCUConvertToInteger(ComputeValue *) { return 0; }
int32_t XCUConvertToDouble(ComputeValue *) { return 0; }
int32_t XCUConvertToString(ComputeValue *) { return 0; }
void XCUGuessType(ComputeValue *) {}
void XCUFreeValue(ComputeValue *value) { *value = ComputeValue(); }
std::u16string XCUFormatNumber(double) { return u""; }
int32_t XCUGetCheckRec(VQSObject, VQSObject *record) {
    *record = nullptr;
    return 0;
}
int32_t XCUSetTypeFromFormat(VQSObject, int32_t *type) {
    *type = 0;
    return 0;
}
int32_t XCUApplyFormat(VQSObject, ComputeValue *) { return 0; }

} // namespace tb::compute
