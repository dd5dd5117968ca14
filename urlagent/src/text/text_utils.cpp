// Bundle texts, URL decoding and address-list clean-ups.
#include "text/text_utils.h"

#include "LocalizationManager.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"

namespace tb::urlagent {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

std::string GetResString(uint32_t id) {
    char *text = nullptr;
    if (LocalizationManager_GetString(nullptr, id, &text) != 0 || !text) {
        cp_freeA(text);
        ZM_REPORT(TB_ERRKIND_CALL, 0, kLocGetResString, TB_MSG_CALL_FAILED);
        return "";
    }
    std::string s = text;
    cp_freeA(text);
    return s;
}

std::optional<std::string> SarvekURLConvertFromURLEncoding(const char *text) {
    if (!text) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocConvertFromURLEncoding, TB_MSG_INVALID_PARAMETERS);
        return std::nullopt;
    }
    std::string out;
    for (const char *p = text; *p;) {
        if (*p == '+') {
            out += ' ';
            ++p;
        } else if (*p == '%') {
            ++p;
            const int high = *p ? hex_value(*p) : -1;
            if (high < 0) { // the "%" and the character after it (when there is one) go
                if (*p) ++p;
                continue;
            }
            ++p;
            const int low = *p ? hex_value(*p) : -1;
            if (low < 0) {
                if (*p) ++p;
                continue;
            }
            ++p;
            out += static_cast<char>(high * 16 + low);
        } else {
            out += *p++;
        }
    }
    return out;
}

void SarvekURLSemicolonsToCommas(char *text) {
    if (!text) return;
    for (char *p = text; *p; ++p)
        if (*p == ';') *p = ',';
}

void SarvekURLStripWhitespace(char *text) {
    if (!text) return;
    char *w = text;
    for (const char *r = text; *r; ++r) {
        const char c = *r;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        *w++ = c;
    }
    *w = 0;
}

} // namespace tb::urlagent
