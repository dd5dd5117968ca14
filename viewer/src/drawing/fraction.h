// An exact scale: a fraction of two 32-bit integers, reduced when it is made. Products are
// taken in 64 bits and a zero denominator never divides: applying a fraction that cannot
// scale leaves the value as it is.
#pragma once

#include <cstdint>

namespace tb::viewer {

struct Fraction {
    int32_t num = 1;
    int32_t den = 1;

    Fraction() = default;
    explicit Fraction(int32_t n) : num(n), den(1) {}
    // n / d, reduced. n / 0 with n not 0 becomes 1 / 0; 0 / 0 stays as it is.
    Fraction(int32_t n, int32_t d) : num(n), den(d) { Reduce(); }

    // Greatest common divisor of the magnitudes by Euclid's algorithm; (a, 0) gives |a|.
    static int64_t Gcd(int64_t a, int64_t b);
    void Reduce();
    // Whether the fraction scales: both parts not 0.
    bool scales() const { return num != 0 && den != 0; }
    // a x num / den (truncated towards 0, clamped to 32 bits); a unchanged when the
    // denominator is 0.
    int32_t Apply(int32_t a) const;
    // a x den / num; a unchanged when the numerator is 0.
    int32_t ApplyInverse(int32_t a) const;
    // Compares by the least common denominator; both are left reduced.
    bool IsLessThan(Fraction &other);
    bool operator==(const Fraction &) const = default;
};

} // namespace tb::viewer
