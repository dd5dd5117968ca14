// The operators of the compute language over typed values: the choice between integer,
// float and string arithmetic by the operands' types, the arithmetic itself with its
// overflow into floats, comparisons and logic.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "modulekit/text_limit.h"

// The evaluator hands over two operands it has already evaluated and gets back 0 or -1, with the
// answer in out. XCUComputeMath settles the operand types and passes the pair on to the integer,
// float or string routine, while comparison and logic pick their own conversion. Operands are
// converted in place, and freeing them stays with the caller. The result is overwritten without
// being freed first, so out must hold no owned text and must not be one of the operands.
#define CP_SOURCE u"src/compute/FormComputeUtils"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocComparison = 3292;
constexpr int32_t kLocMath = 3293;
constexpr int32_t kLocMathIntegers = 3294;
constexpr int32_t kLocMathStrings = 3295;
constexpr int32_t kLocMathDoubles = 3296;

constexpr int64_t kMax32 = 2147483647;

// Leaves out untouched; the evaluator's run loop empties the result of a frame that failed.
int32_t fail(int32_t location, int32_t message) {
    CP_REPORT(TB_ERRKIND_NEW, 0, location, message, nullptr);
    return -1;
}

// Narrows n to 32 bits without a check, so a caller whose result can overflow has to test the
// range first.
void set_result_integer(ComputeValue *out, uint16_t type, int64_t n) {
    *out = ComputeValue();
    out->type = type;
    out->format = kFormatInteger;
    out->integer = static_cast<int32_t>(n);
}

// The type is kValueFloat whatever result type the caller was asked for, so an overflowing integer
// operation also changes the type of its result.
void set_result_double(ComputeValue *out, double d) {
    *out = ComputeValue();
    out->type = kValueFloat;
    out->format = kFormatDouble;
    out->real = d;
}

void set_result_boolean(ComputeValue *out, bool b) { set_result_integer(out, kValueBoolean, b ? 1 : 0); }

// Gives both operands a type; an operand still untyped takes the other's.
void guess_both(ComputeValue *left, ComputeValue *right, bool rightFollowsLeft) {
    XCUGuessType(left);
    XCUGuessType(right);
    // Negation leans on this: its missing left operand is an untyped empty string, and if guessing
    // leaves it so, it takes the right's type here and passes the left-type checks of
    // XCUMathIntegers.
    if (left->type == kValueUntyped) left->type = right->type;
    if (rightFollowsLeft && right->type == kValueUntyped) right->type = left->type;
}

// Compares two texts by UTF-16 code unit: negative, 0 or positive.
int compare_text(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) ++a, ++b;
    // The terminating zero takes part, so a prefix sorts first: "ab" against "abc" gives 0 - 99 =
    // -99. Digits compare as characters, which puts "10" before "9".
    return static_cast<int>(*a) - static_cast<int>(*b);
}

bool comparison_holds(int32_t kind, int order) {
    switch (kind) {
    case kNodeGreater:
        return order > 0;
    case kNodeLess:
        return order < 0;
    case kNodeGreaterEqual:
        return order >= 0;
    case kNodeLessEqual:
        return order <= 0;
    case kNodeEqual:
        return order == 0;
    // Any kind not listed above is answered as not-equal, so a new comparison operator needs its
    // own case.
    default: // kNodeNotEqual
        return order != 0;
    }
}

// Compares instead of subtracting, because a difference such as -2147483648 - 1 would overflow a
// 32-bit integer.
template <class T> int order_of(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

int32_t XCUComputeMath(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocMath);
        return -1;
    }
    guess_both(left, right, true);
    const uint16_t lt = left->type, rt = right->type;
    if (lt == kValueFloat && rt == kValueFloat) return XCUMathDoubles(kind, left, right, out);
    // Two operands that are still untyped after guessing are handled as text.
    if ((lt == kValueString && rt == kValueString) || (lt == kValueUntyped && rt == kValueUntyped))
        return XCUMathStrings(kind, left, right, out);
    // Equal types that are neither float nor string give a plain integer: the difference of two
    // kValueTime operands is a kValueInteger, not another time.
    if (lt == rt) return XCUMathIntegers(kind, left, right, kValueInteger, out);
    // Two different types with no integer among them meet as text, so only addition can succeed:
    // boolean + float joins their texts, and boolean * float is refused in XCUMathStrings.
    if (lt != kValueInteger && rt != kValueInteger) return XCUMathStrings(kind, left, right, out);
    const uint16_t other = lt == kValueInteger ? rt : lt;
    if (other == kValueFloat) return XCUMathDoubles(kind, left, right, out);
    if (other == kValueString) return XCUMathStrings(kind, left, right, out);
    // An integer beside a remaining type keeps that type, so kValueTime + integer is again
    // kValueTime; a boolean counts as an integer.
    return XCUMathIntegers(kind, left, right, other == kValueBoolean ? static_cast<uint16_t>(kValueInteger) : other, out);
}

int32_t XCUMathIntegers(int32_t kind, ComputeValue *left, ComputeValue *right, int32_t resultType,
                        ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocMathIntegers);
        return -1;
    }
    // Read before the conversions, so that the operator checks below judge the operands by the
    // types they came with.
    const uint16_t lt = left->type, rt = right->type;
    const auto t = static_cast<uint16_t>(resultType);
    XCUConvertToInteger(left);
    XCUConvertToInteger(right);
    const int64_t l = left->integer, r = right->integer;
    // The operators that only integers take.
    const bool integersOnly = t == kValueInteger && lt == kValueInteger;
    switch (kind) {
    case kNodeAdd: {
        // Two operands of the same non-integer type cannot be added, though the subtraction below
        // accepts them.
        if (lt == rt && lt != kValueInteger) return fail(kLocMathIntegers, kMsgInvalidOperator);
        const int64_t sum = l + r;
        // Only operands of equal sign can overflow. The lower bound is -2147483647, so -2147483647
        // + -1 = -2147483648 already becomes a float.
        if ((l > 0 && r > 0 && sum > kMax32) || (l < 0 && r < 0 && sum < -kMax32))
            set_result_double(out, static_cast<double>(sum));
        else
            set_result_integer(out, t, sum);
        return 0;
    }
    case kNodeSubtract: {
        // Taking a typed value from a plain integer is refused; the reverse, such as kValueTime
        // minus an integer, is allowed.
        if (lt == kValueInteger && rt != kValueInteger) return fail(kLocMathIntegers, kMsgInvalidOperator);
        const int64_t difference = l - r;
        if ((l >= 0 && r < 0 && difference > kMax32) || (l < 0 && r > 0 && difference < -kMax32))
            set_result_double(out, static_cast<double>(difference));
        else
            set_result_integer(out, t, difference);
        return 0;
    }
    case kNodeMultiply: {
        if (!integersOnly) return fail(kLocMathIntegers, kMsgInvalidOperator);
        const int64_t la = std::llabs(l), ra = std::llabs(r);
        const int64_t a = la > ra ? la : ra, b = la > ra ? ra : la;
        const int64_t product = l * r;
        // With a the larger magnitude and b the smaller, the last test computes a * b / 65536 in
        // halves and so catches every magnitude from 2147483648 up: 46341 * 46341 becomes a float,
        // 46340 * 46340 stays an integer. The first test also sends 65535 * 32768 = 2147450880 to
        // a float, so a plain comparison with kMax32 would not give the same results.
        if (a > 32767 &&
            ((a >= 65535 && b > 32767) || (a >> 16) * b > 32767 ||
             (a >> 16) * b + (((a & 0xFFFF) * b) >> 16) > 32767))
            set_result_double(out, static_cast<double>(l) * static_cast<double>(r));
        else
            set_result_integer(out, t, product);
        return 0;
    }
    case kNodeDivide:
        if (!integersOnly) return fail(kLocMathIntegers, kMsgInvalidOperator);
        // Has to come before the remainder below, which is undefined for a zero divisor. An exact
        // quotient stays an integer (6 / 2 is 3), any other becomes a float (7 / 2 is 3.5).
        if (r == 0) return fail(kLocMathIntegers, kMsgDivisionByZero);
        // -2147483648 / -1 does not fit: it is the float 2147483648.
        if (l % r == 0 && l / r <= kMax32)
            set_result_integer(out, t, l / r);
        else
            set_result_double(out, static_cast<double>(l) / static_cast<double>(r));
        return 0;
    case kNodeModulo:
        if (!integersOnly) return fail(kLocMathIntegers, kMsgInvalidOperator);
        if (r == 0) return fail(kLocMathIntegers, kMsgDivisionByZero);
        // The remainder takes the sign of the left operand: -7 % 3 is -1.
        set_result_integer(out, t, l % r); // in 64 bits: -2147483648 % -1 is 0
        return 0;
    case kNodeNegate:
        if (!integersOnly) return fail(kLocMathIntegers, kMsgInvalidOperator);
        // The operand of a negation is the right one. Only -2147483648 gets past the limit and
        // becomes the float 2147483648.
        if (-r > kMax32)
            set_result_double(out, static_cast<double>(-r));
        else
            set_result_integer(out, t, -r);
        return 0;
    case kNodePower: {
        if (!integersOnly) return fail(kLocMathIntegers, kMsgInvalidOperator);
        if (l < 0) return fail(kLocMathIntegers, kMsgNegativeBase);
        const double power = std::pow(static_cast<double>(l), static_cast<double>(r));
        // Tested on the double, before the cast, which would be undefined for a power too large
        // for 64 bits. A fraction is cut off: 2 to the power -1 is 0.5 and gives 0.
        if (power > 2147483647.0)
            set_result_double(out, power);
        else
            set_result_integer(out, t, static_cast<int64_t>(power));
        return 0;
    }
    default:
        return fail(kLocMathIntegers, kMsgInvalidOperator);
    }
}

int32_t XCUMathDoubles(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocMathDoubles);
        return -1;
    }
    XCUConvertToDouble(left);
    XCUConvertToDouble(right);
    const double l = left->real, r = right->real;
    switch (kind) {
    case kNodeAdd:
        set_result_double(out, l + r);
        return 0;
    case kNodeSubtract:
        set_result_double(out, l - r);
        return 0;
    case kNodeMultiply:
        set_result_double(out, l * r);
        return 0;
    case kNodeDivide:
        // Refused as in the integer routine, where floating-point division would otherwise yield
        // an infinity or NaN.
        if (r == 0.0) return fail(kLocMathDoubles, kMsgDivisionByZero);
        set_result_double(out, l / r);
        return 0;
    case kNodeModulo:
        set_result_double(out, 0.0);
        return 0;
    case kNodeNegate:
        set_result_double(out, -r);
        return 0;
    case kNodePower:
        if (l < 0.0) return fail(kLocMathDoubles, kMsgNegativeBase);
        // A zero base gives 0.0 for every exponent, so pow is not asked for zero to a negative
        // power, which would be infinite.
        set_result_double(out, l > 0.0 ? std::pow(l, r) : 0.0);
        return 0;
    default:
        return fail(kLocMathDoubles, kMsgInvalidOperator);
    }
}

int32_t XCUMathStrings(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocMathStrings);
        return -1;
    }
    if (kind != kNodeAdd && kind != kNodeConcat) return fail(kLocMathStrings, kMsgStringOperator);
    if (XCUConvertToString(left) != 0 || XCUConvertToString(right) != 0) {
        CP_CALL(kLocMathStrings, -1);
        return -1;
    }
    // Computes feed each other's results, so joined texts could double from compute to
    // compute without end: a text longer than forms may build is refused (108, naming the
    // setting that bounds it) before it is built.
    const std::u16string_view l(ValueText(left)), r(ValueText(right));
    if (!modulekit::form_text_fits(l.size() + r.size())) {
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocMathStrings, TB_MSG_OUT_OF_MEMORY, modulekit::kFormTextLimitSetting);
        return -1;
    }
    // The joined text is made once, in the result's own block.
    *out = ComputeValue();
    // Set before the text is stored, so that a failure of SetOwnedText does not leave the
    // default-constructed string pointer to be read.
    out->string = const_cast<char16_t *>(EmptyText());
    if (SetOwnedText(out, l, r) != 0) {
        CP_CALL(kLocMathStrings, -1);
        return -1;
    }
    out->type = kValueString;
    return 0;
}

int32_t XCUComputeComparison(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocComparison);
        return -1;
    }
    // The right operand may stay untyped here, unlike in XCUComputeMath; it is then compared in
    // the way the left's type asks for.
    guess_both(left, right, false);
    const uint16_t lt = left->type, rt = right->type;
    enum { kAsDoubles, kAsStrings, kAsIntegers } how;
    if (lt == rt || rt == kValueUntyped) {
        if (lt == kValueFloat || lt == kValueTime)
            how = kAsDoubles;
        else if (lt == kValueString || lt == kValueUntyped)
            how = kAsStrings;
        else
            how = kAsIntegers;
    } else if ((lt == kValueInteger && rt == kValueFloat) || (lt == kValueFloat && rt == kValueInteger)) {
        how = kAsDoubles;
    } else {
        // Other mixed pairs compare as text, a boolean with an integer included.
        how = kAsStrings;
    }
    int order = 0;
    if (how == kAsDoubles) {
        XCUConvertToDouble(left);
        XCUConvertToDouble(right);
        order = order_of(left->real, right->real);
    } else if (how == kAsIntegers) {
        XCUConvertToInteger(left);
        XCUConvertToInteger(right);
        order = order_of(left->integer, right->integer);
    } else {
        if (XCUConvertToString(left) != 0 || XCUConvertToString(right) != 0) {
            CP_CALL(kLocComparison, -1);
            return -1;
        }
        order = compare_text(ValueText(left), ValueText(right));
    }
    set_result_boolean(out, comparison_holds(kind, order));
    return 0;
}

int32_t XCUComputeLogic(int32_t kind, ComputeValue *left, ComputeValue *right, ComputeValue *out) {
    if (!left || !right || !out) {
        CP_INVALID(kLocMath);
        return -1;
    }
    // Both types are overwritten before the conversion, the same order the evaluator uses for the
    // condition of a conditional. There is no short circuit: both operands were evaluated earlier,
    // so a right operand that failed has already ended the operation, even where the left alone
    // would decide an "or".
    left->type = kValueBoolean;
    right->type = kValueBoolean;
    XCUConvertToInteger(left);
    XCUConvertToInteger(right);
    const bool l = left->integer != 0, r = right->integer != 0;
    switch (kind) {
    case kNodeOr:
        set_result_boolean(out, l || r);
        return 0;
    case kNodeAnd:
        set_result_boolean(out, l && r);
        return 0;
    case kNodeNot:
        // Reads the right operand alone; the left is the empty value of a missing operand.
        set_result_boolean(out, !r);
        return 0;
    default:
        return fail(kLocMath, kMsgInvalidOperator);
    }
}

} // namespace tb::compute
