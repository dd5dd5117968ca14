// Exact scales with 64-bit intermediates.
#include "drawing/fraction.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tb::viewer {

namespace {

int32_t clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

int64_t Fraction::Gcd(int64_t a, int64_t b) {
    a = std::llabs(a);
    b = std::llabs(b);
    if (a < b)
        std::swap(a, b);
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void Fraction::Reduce() {
    if (den == 0) {
        if (num != 0)
            num = 1;
        return;
    }
    const int64_t g = Gcd(num, den);
    if (g <= 1)
        return;
    num = static_cast<int32_t>(num / g);
    den = static_cast<int32_t>(den / g);
}

int32_t Fraction::Apply(int32_t a) const {
    if (den == 0)
        return a;
    return clamp32(static_cast<int64_t>(a) * num / den);
}

int32_t Fraction::ApplyInverse(int32_t a) const {
    if (num == 0)
        return a;
    return clamp32(static_cast<int64_t>(a) * den / num);
}

bool Fraction::IsLessThan(Fraction &other) {
    Reduce();
    other.Reduce();
    // With denominators of the same sign, num / den < n / d exactly when num x d < n x den;
    // the products of two 32-bit values fit in 64 bits.
    int64_t n1 = num, d1 = den, n2 = other.num, d2 = other.den;
    if (d1 < 0) {
        n1 = -n1;
        d1 = -d1;
    }
    if (d2 < 0) {
        n2 = -n2;
        d2 = -d2;
    }
    return n1 * d2 < n2 * d1;
}

} // namespace tb::viewer
