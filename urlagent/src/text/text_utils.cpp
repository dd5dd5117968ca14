// Bundle texts, URL decoding and address-list clean-ups.
#include "text/text_utils.h"

#include "LocalizationManager.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "text/url_decode.h"

namespace tb::urlagent {


// Gives callers bundle texts and decoded URL text as strings of their own, and edits address lists
// inside the caller's buffer, where the text can only keep its length or shrink.
std::string GetResString(uint32_t id) {
    char *text = nullptr;
    // The text is freed on this path too, whatever the call left in it.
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
    return decode_url_text(text);
}

void SarvekURLSemicolonsToCommas(char *text) {
    if (!text) return;
    for (char *p = text; *p; ++p)
        if (*p == ';') *p = ',';
}

void SarvekURLStripWhitespace(char *text) {
    if (!text) return;
    // The write position never passes the read position, so no unread character is overwritten: "a
    // b, c" becomes "ab,c".
    char *w = text;
    for (const char *r = text; *r; ++r) {
        const char c = *r;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        *w++ = c;
    }
    *w = 0;
}

} // namespace tb::urlagent
