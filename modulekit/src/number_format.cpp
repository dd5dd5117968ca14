// The standard number format of form values.
#include "modulekit/number_format.h"

#include <cmath>
#include <cstdio>

namespace tb::modulekit {
namespace {

std::string print(const char *fmt, int precision, double v) {
    // Fixed notation of a double needs at most 309 integer digits plus the decimals.
    char buffer[512];
    int n = precision < 0 ? std::snprintf(buffer, sizeof buffer, fmt, v)
                          : std::snprintf(buffer, sizeof buffer, fmt, precision, v);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (precision < 0) std::snprintf(big.data(), big.size(), fmt, v);
    else std::snprintf(big.data(), big.size(), fmt, precision, v);
    big.resize(static_cast<size_t>(n));
    return big;
}

} // namespace

void truncate_zeros(std::u16string &text) {
    size_t end = text.size();
    if (text.find(u'.') != std::u16string::npos) {
        while (end > 0 && (text[end - 1] == u'0' || text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
        if (end > 0 && text[end - 1] == u'.') --end;
    }
    if (end == 2 && text[0] == u'-' && text[1] == u'0') {
        text[0] = u'0';
        end = 1;
    }
    text.resize(end);
}

std::u16string format_number(double v) {
    std::string text;
    if (!std::isfinite(v)) {
        text = print("%.14g", -1, v);
    } else {
        if (v >= 0.0001 && v < 1e14) {
            text = print("%.14g", -1, v);
            // Values just below 1e14 round up to fifteen digits, which "%.14g" writes with an
            // exponent: they take the fixed form below.
            if (text.find('e') != std::string::npos) text.clear();
        }
        if (text.empty()) {
            const double whole = std::trunc(v);
            if (whole == 0.0) {
                text = print("%.*f", 14, v);
            } else {
                const int digits = static_cast<int>(std::ceil(std::log10(std::fabs(whole) + 1.0)));
                text = print("%.*f", std::abs(14 - digits), v);
            }
        }
    }
    std::u16string wide(text.begin(), text.end());
    if (std::isfinite(v)) truncate_zeros(wide);
    return wide;
}

} // namespace tb::modulekit
