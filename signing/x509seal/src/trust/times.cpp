// Validity times read from the DER of certificates and revocation lists: a small DER
// walker, the time parser (a UTCTime with the year digits 50 is 1950), the check against
// the current time, and the text form of a time.
#include <sys/time.h>

#include <cstdio>

#include "trust/trust.h"

namespace tb::winseal::trust {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool two_digits(const uint8_t *p, int &v) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    v = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

} // namespace

FileTime current_file_time() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return file_time_of_unix(tv.tv_sec) + static_cast<FileTime>(tv.tv_usec) * 10;
}

size_t decode_length(const uint8_t *p, size_t n, size_t &length) {
    if (!p || n == 0)
        return 0;
    if (p[0] < 0x80) {
        length = p[0];
        return 1;
    }
    size_t k = p[0] & 0x7f;
    if (k >= n || k > sizeof(size_t))
        return 0;
    size_t v = 0;
    for (size_t i = 1; i <= k; ++i)
        v = (v << 8) | p[i];
    length = v;
    return 1 + k;
}

size_t match_tag(const uint8_t *p, size_t n, uint8_t tag, size_t &content) {
    if (!p || n < 2 || p[0] != tag)
        return 0;
    size_t len = 0;
    size_t used = decode_length(p + 1, n - 1, len);
    if (!used || len > n - 1 - used)
        return 0;
    content = len;
    return 1 + used;
}

size_t skip_element(const uint8_t *&p, size_t &n, uint8_t tag) {
    size_t content = 0;
    size_t hdr = match_tag(p, n, tag, content);
    if (!hdr)
        return 0;
    size_t all = hdr + content;
    p += all;
    n -= all;
    return all;
}

// The content of the signed part (the first SEQUENCE inside the outer SEQUENCE) of a
// certificate or a revocation list; null when the DER does not start so.
const uint8_t *signed_part(const uint8_t *der, size_t n, size_t &left) {
    size_t content = 0;
    size_t hdr = match_tag(der, n, 0x30, content);
    if (!hdr || content == 0)
        return nullptr;
    const uint8_t *p = der + hdr;
    left = content;
    hdr = match_tag(p, left, 0x30, content);
    if (!hdr)
        return nullptr;
    left = content;
    return p + hdr;
}

const uint8_t *find_cert_validity(const uint8_t *der, size_t n, size_t &remaining) {
    size_t left = 0;
    const uint8_t *p = signed_part(der, n, left); // tbsCertificate
    if (!p)
        return nullptr;
    if (left && p[0] == 0xA0 && !skip_element(p, left, 0xA0))
        return nullptr;
    if (!skip_element(p, left, 0x02) || !skip_element(p, left, 0x30) || !skip_element(p, left, 0x30))
        return nullptr;
    size_t content = 0;
    size_t hdr = match_tag(p, left, 0x30, content); // validity
    if (!hdr)
        return nullptr;
    remaining = content;
    return p + hdr;
}

const uint8_t *find_crl_update_times(const uint8_t *der, size_t n, size_t &remaining) {
    size_t left = 0;
    const uint8_t *p = signed_part(der, n, left); // tbsCertList
    if (!p)
        return nullptr;
    if (left && p[0] == 0x02 && !skip_element(p, left, 0x02))
        return nullptr;
    if (!skip_element(p, left, 0x30) || !skip_element(p, left, 0x30))
        return nullptr;
    remaining = left;
    return p;
}

size_t parse_time(const uint8_t *p, size_t n, FileTime &out) {
    size_t content = 0;
    if (!p || n < 2 || (p[0] != 0x17 && p[0] != 0x18))
        return 0;
    bool utc = p[0] == 0x17;
    size_t hdr = match_tag(p, n, p[0], content);
    if (!hdr)
        return 0;
    const uint8_t *s = p + hdr;
    const uint8_t *end = s + content;
    int64_t year = 0;
    int v = 0;
    if (utc) {
        if (content < 10 || !two_digits(s, v))
            return 0;
        year = v < 50 ? 2000 + v : 1900 + v; // 50 is 1950
        s += 2;
    } else {
        int hi = 0;
        if (content < 12 || !two_digits(s, hi) || !two_digits(s + 2, v))
            return 0;
        year = hi * 100 + v;
        s += 4;
    }
    int mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    if (end - s < 8 || !two_digits(s, mon) || !two_digits(s + 2, day) || !two_digits(s + 4, hour) ||
        !two_digits(s + 6, min))
        return 0;
    s += 8;
    if (end - s >= 2 && s[0] >= '0' && s[0] <= '9') {
        if (!two_digits(s, sec))
            return 0;
        s += 2;
    }
    int64_t frac = 0; // 100-ns units
    if (!utc && s < end && (*s == '.' || *s == ',')) {
        ++s;
        int64_t scale = 1000000;
        const uint8_t *digits = s;
        while (s < end && *s >= '0' && *s <= '9') {
            if (scale >= 1) {
                frac += (*s - '0') * scale;
                scale /= 10;
            }
            ++s;
        }
        if (s == digits)
            return 0;
    }
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return 0;
    int64_t offset = 0; // seconds east of UTC
    if (s < end && *s == 'Z') {
        ++s;
    } else if (s < end && (*s == '+' || *s == '-')) {
        int hh = 0, mm = 0;
        if (end - s < 5 || !two_digits(s + 1, hh) || !two_digits(s + 3, mm))
            return 0;
        offset = (hh * 60 + mm) * 60 * (*s == '+' ? 1 : -1);
        s += 5;
    } else if (utc || s < end) {
        return 0; // a UTCTime needs a zone; anything else after the time is malformed
    }
    if (s != end)
        return 0;
    int64_t secs = days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + min * 60 + sec - offset;
    out = file_time_of_unix(secs) + frac;
    return hdr + content;
}

void read_certificate_validity(const x509::Cert &cert, std::optional<FileTime> &not_before,
                               std::optional<FileTime> &not_after) {
    not_before.reset();
    not_after.reset();
    if (!cert)
        return;
    // The decoded times first; the encoding's own reading replaces them where it parses.
    if (auto t = x509::unix_time(x509::not_before(cert)))
        not_before = file_time_of_unix(*t);
    if (auto t = x509::unix_time(x509::not_after(cert)))
        not_after = file_time_of_unix(*t);
    std::vector<uint8_t> der = cert.der();
    size_t left = 0;
    const uint8_t *p = find_cert_validity(der.data(), der.size(), left);
    if (!p)
        return;
    FileTime t = 0;
    size_t used = parse_time(p, left, t);
    if (!used)
        return;
    not_before = t;
    if (parse_time(p + used, left - used, t))
        not_after = t;
}

void read_crl_update_times(const x509::Crl &crl, std::optional<FileTime> &this_update,
                           std::optional<FileTime> &next_update) {
    this_update.reset();
    next_update.reset();
    if (!crl)
        return;
    if (auto t = x509::unix_time(X509_CRL_get0_lastUpdate(crl.get())))
        this_update = file_time_of_unix(*t);
    if (auto t = x509::unix_time(X509_CRL_get0_nextUpdate(crl.get())))
        next_update = file_time_of_unix(*t);
    std::vector<uint8_t> der = crl.der();
    size_t left = 0;
    const uint8_t *p = find_crl_update_times(der.data(), der.size(), left);
    if (!p)
        return;
    FileTime t = 0;
    size_t used = parse_time(p, left, t);
    if (!used)
        return;
    this_update = t;
    if (left > used && (p[used] == 0x17 || p[used] == 0x18)) {
        if (parse_time(p + used, left - used, t))
            next_update = t;
    } else {
        next_update.reset();
    }
}

int32_t check_times(const std::optional<FileTime> &not_before, const std::optional<FileTime> &not_after,
                    std::optional<FileTime> now) {
    FileTime t = now ? *now : current_file_time();
    if (not_before && *not_before > t)
        return -1;
    if (not_after && *not_after < t)
        return -1;
    return 0;
}

int32_t check_certificate_times(const x509::Cert &cert) {
    std::optional<FileTime> nb, na;
    read_certificate_validity(cert, nb, na);
    return check_times(nb, na);
}

int32_t check_crl_times(const x509::Crl &crl) {
    std::optional<FileTime> tu, nu;
    read_crl_update_times(crl, tu, nu);
    return check_times(tu, nu);
}

std::string time_to_string(std::optional<FileTime> t) {
    FileTime ft = t ? *t : current_file_time();
    int64_t units = ft - kUnixEpochAsFileTime;
    int64_t secs = units >= 0 ? units / 10000000 : -((-units + 9999999) / 10000000);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
    return buf;
}

} // namespace tb::winseal::trust
