// The names and the date label of the offline archive's stored forms.
#include "url/archive_names.h"

#include <locale.h>
#include <sys/random.h>

#include <algorithm>

namespace tb::urlagent {

std::string archive_file_name(int n, const std::string &extension) {
    if (n < 0 || n > kArchiveMaxCounter) return "";
    if (n == 0) return "archive." + extension;
    const std::string digits = std::to_string(n);
    return std::string("archive").substr(0, 8 - digits.size()) + digits + "." + extension;
}

int archive_name_counter(const std::string &name, const std::string &extension) {
    const std::string suffix = "." + extension;
    if (extension.empty() || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    if (stem == "archive") return 0;
    if (stem.size() != 8) return -1;
    for (size_t digits = 1; digits <= 5; ++digits) {
        const size_t letters = 8 - digits;
        if (stem.compare(0, letters, std::string("archive").substr(0, letters)) != 0) continue;
        const std::string number = stem.substr(letters);
        if (number[0] < '1' || number[0] > '9') continue;
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const int n = std::stoi(number);
        if (n <= kArchiveMaxCounter) return n;
    }
    return -1;
}

bool archive_name_accepted(const std::string &name, const std::string &extension) {
    return archive_name_counter(name, extension) >= 0;
}

std::string archive_date_label(std::time_t when) {
    std::tm local {};
    if (!::localtime_r(&when, &local)) return "";
    char buf[64];
    locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const size_t n = c ? ::strftime_l(buf, sizeof buf, "%a %b %d %Y %I:%M:%S %p", &local, c) : 0;
    if (c) ::freelocale(c);
    return std::string(buf, n);
}

std::string archive_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char *kHex = "0123456789abcdef";
    std::string r;
    for (unsigned char b : bytes) {
        r += kHex[b >> 4];
        r += kHex[b & 15];
    }
    return r;
}

bool archive_token_matches(const std::string &given, const std::string &expected) {
    if (given.empty() || expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

} // namespace tb::urlagent
