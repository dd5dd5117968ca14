// MIME type strings: the grammar, splitting, checking, and the methods that read and
// edit parameters (slots 2 to 7 of the MIME manager).
#define TB_SOURCE "src/mime/mime_string"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "core_report.h"
#include "mime/mime.h"
#include "generic/generic_interface.h"
#include "platform/ascii.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

// Parses strings of the form type/subtype; name=value into a MimeParts record and writes such
// records back as text. mime_split does the parsing for the methods that read or change
// parameters, and mime_written_param is the one place where a parameter is written. AddParam
// differs: it appends to the given text without parsing it. Results are new copies the caller
// owns, and outputs are null after a failure. No state is kept between calls, and the manager
// argument is only checked for null.
constexpr int32_t kManagerBase = 103800;
constexpr int32_t kLocBreak = impl_location(kManagerBase, 2);
constexpr int32_t kLocGetParam = impl_location(kManagerBase, 3);
constexpr int32_t kLocAddParam = impl_location(kManagerBase, 4);
constexpr int32_t kLocDeleteParam = impl_location(kManagerBase, 5);
constexpr int32_t kLocUpdateParam = impl_location(kManagerBase, 6);
constexpr int32_t kLocIsValid = impl_location(kManagerBase, 7);

bool is_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range test keeps bytes from 0x80 up out of isspace, so they are never taken for blanks
    // whatever the locale.
    return u < 0x80 && std::isspace(u);
}

// The text must not be null. Only the ends are trimmed; blanks inside remain and are judged by the
// token check.
std::string trimmed(const char *text) {
    std::string s(text);
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// strchr also finds the string's own terminator, so a zero character needs the separate test or it
// would count as special.
bool is_tspecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }

// Parses the parameters in `rest` (the text after the subtype's ";").
int32_t parse_params(const std::string &rest, MimeParts *out) {
    // pos marks the start of the next parameter, and both branches below move it past the ";" they
    // end on.
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && is_space(rest[pos])) ++pos;
        // Reaching the end here is fine, so a closing ";" as in "text/plain; a=b;" is accepted.
        if (pos >= rest.size()) break;
        const size_t eq = rest.find('=', pos);
        if (eq == std::string::npos) return kMsgMimeParameter;
        std::string attribute = rest.substr(pos, eq - pos);
        // A blank counts as part of the name, so "a =b" is refused: the attribute would be "a "
        // with its space.
        if (!mime_is_token(attribute)) return kMsgMimeAttribute;
        size_t v = eq + 1;
        std::string value;
        if (v < rest.size() && rest[v] == '"') {
            size_t i = v + 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                // A backslash takes the next character literally and is itself dropped, so the
                // quoted text x;\"y gives the value x;"y. One at the very end has nothing to
                // escape and is an error.
                if (rest[i] == '\\') {
                    if (i + 1 >= rest.size()) return kMsgMimeQuoted;
                    value.push_back(rest[++i]);
                } else if (rest[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value.push_back(rest[i]);
                }
            }
            if (!closed) return kMsgMimeQuoted;
            ++i; // past the closing quote
            // After the closing quote only ";" or the end may follow; even a blank before the ";"
            // is refused.
            if (i < rest.size() && rest[i] != ';') return kMsgMimeParameter;
            pos = i < rest.size() ? i + 1 : i;
        } else {
            const size_t semi = rest.find(';', v);
            value = rest.substr(v, semi == std::string::npos ? std::string::npos : semi - v);
            // An unquoted value must be a token, so an empty one, or one with blanks or special
            // characters, is accepted only in quotes.
            if (!mime_is_token(value)) return kMsgMimeValue;
            pos = semi == std::string::npos ? rest.size() : semi + 1;
        }
        // Parameters stay in the order of the text and a repeated name is kept twice; the methods
        // below rely on this when they take the first match.
        out->params.emplace_back(std::move(attribute), std::move(value));
    }
    return 0;
}

// A new narrow copy for the caller (freed with cp_freeA); null when out of memory.
char *dup(const std::string &s) {
    char *c = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    if (c) std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

// A new array of copies (freed with cp_freelistA and its count).
bool dup_list(const MimeParts &parts, bool keys, char ***out) {
    const size_t n = parts.params.size();
    // At least one element is allocated, so a type without parameters still gives an array that
    // isn't null and must be freed.
    auto **list = static_cast<char **>(zt_malloc(static_cast<ptrdiff_t>((n ? n : 1) * sizeof(char *))));
    if (!list) return false;
    for (size_t i = 0; i < n; ++i) {
        list[i] = dup(keys ? parts.params[i].first : parts.params[i].second);
        if (!list[i]) {
            // Element i failed, so exactly the i copies before it are freed along with the array.
            cp_freelistA(&list, static_cast<int32_t>(i));
            return false;
        }
    }
    *out = list;
    return true;
}

// Returns -1 at all times, so a caller can report and return in one statement.
int32_t parse_failure(int32_t location, int32_t message, const char *text) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, message, text);
    return -1;
}

// A written value must not carry a line break: these strings reach HTTP headers.
bool writable_value(const char *value) { return !std::strpbrk(value, "\r\n"); }

// The result string of DeleteParam and UpdateParam: type "/" subtype and each parameter
// written again.
std::string rebuild(const MimeParts &parts) {
    std::string out = parts.type + "/" + parts.subtype;
    // The original spacing and quoting are lost: text/plain;a=b is written as text/plain; a="b".
    for (const auto &p : parts.params) out += mime_written_param(p.first, p.second);
    return out;
}

// On failure *result is null, because dup's answer is stored before it is tested.
int32_t hand_out(const std::string &s, char **result, int32_t location) {
    *result = dup(s);
    if (!*result) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    return 0;
}

} // namespace

// Needs at least one character; control characters, the blank and the special characters are
// refused. The cast to unsigned matters: without it, bytes from 0x80 up could be negative and fail
// the comparison, while here they pass.
bool mime_is_token(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || is_tspecial(c)) return false;
    }
    return true;
}

// Returns 0 or the number of the message that describes the fault, and *out is meaningful only
// after 0. The subtype is checked here but the type is not; mime_is_valid judges that one.
int32_t mime_split(const char *text, bool withParams, MimeParts *out) {
    const std::string s = trimmed(text);
    const size_t slash = s.find('/');
    if (slash == std::string::npos) return kMsgMimeFormat;
    const size_t semi = s.find(';', slash + 1);
    out->type = s.substr(0, slash);
    // In "text/html; a=b" the slash is at 4 and the ";" at 9, so 9 - 4 - 1 = 4 characters are
    // taken: "html".
    out->subtype = s.substr(slash + 1, semi == std::string::npos ? std::string::npos : semi - slash - 1);
    if (!mime_is_token(out->subtype)) return kMsgMimeSubtype;
    out->params.clear();
    if (semi != std::string::npos && withParams) return parse_params(s.substr(semi + 1), out);
    return 0;
}

bool mime_is_valid(const char *text) {
    MimeParts parts;
    if (mime_split(text, true, &parts) != 0) return false;
    const std::string &t = parts.type;
    // A private type needs at least one character after "x-" and the rest must be a token, so
    // "x-foo/bar" is valid. "x-" alone is too short, falls through to the list and is refused.
    if (t.size() > 2 && (t[0] == 'x' || t[0] == 'X') && t[1] == '-') return mime_is_token(t.substr(2));
    static const char *const kTopLevel[] = {"application", "audio", "image", "message", "multipart", "text", "video"};
    for (const char *name : kTopLevel)
        if (platform::same_ignoring_case(t, name)) return true;
    return false;
}

// The leading "; " lets the result be appended directly to a type or to an earlier parameter. The
// value a"b under the name n gives ; n="a\"b", and parse_params removes the backslash again.
std::string mime_written_param(const std::string &attribute, const std::string &value) {
    std::string out = "; " + attribute + "=\"";
    for (char c : value) {
        if (c == '\\' || c == '\r' || c == '\n' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

int32_t VQS_MIMEManager_BreakIntoParts(VQSObject manager, const char *text, char **type, char **subtype,
                                       char ***names, int32_t *nameCount, char ***values, int32_t *valueCount) try {
    if (type) *type = nullptr;
    if (subtype) *subtype = nullptr;
    if (names) *names = nullptr;
    if (values) *values = nullptr;
    if (nameCount) *nameCount = 0;
    if (valueCount) *valueCount = 0;
    if (!manager || !text) {
        TB_CORE_INVALID(kLocBreak);
        return -1;
    }
    MimeParts parts;
    // Faulty parameters make the call fail only if some parameter output was requested; a caller
    // that wants just type and subtype gets them regardless.
    const bool withParams = names || values || nameCount || valueCount;
    const int32_t fault = mime_split(text, withParams, &parts);
    if (fault) return parse_failure(kLocBreak, fault, text);
    char *t = type ? dup(parts.type) : nullptr;
    char *st = subtype ? dup(parts.subtype) : nullptr;
    char **n = nullptr, **v = nullptr;
    // Each part counts only if it was requested. The chain stops at the first failed copy, so the
    // later lists may still be null in the clean-up.
    const bool ok = (!type || t) && (!subtype || st) && (!names || dup_list(parts, true, &n)) &&
                    (!values || dup_list(parts, false, &v));
    const auto count = static_cast<int32_t>(parts.params.size());
    if (!ok) {
        cp_freeA(t);
        cp_freeA(st);
        if (n) cp_freelistA(&n, count);
        if (v) cp_freelistA(&v, count);
        TB_CORE_NO_MEMORY(kLocBreak);
        return -1;
    }
    // Handed out only when every copy exists, so a caller never receives a partial set; until here
    // the outputs have stayed null.
    if (type) *type = t;
    if (subtype) *subtype = st;
    if (names) *names = n;
    if (values) *values = v;
    if (nameCount) *nameCount = count;
    if (valueCount) *valueCount = count;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocBreak, -1)

int32_t VQS_MIMEManager_GetParam(VQSObject manager, const char *text, const char *name, char **value) try {
    if (value) *value = nullptr;
    if (!manager || !text || !name || !value) {
        TB_CORE_INVALID(kLocGetParam);
        return -1;
    }
    MimeParts parts;
    const int32_t fault = mime_split(text, true, &parts);
    if (fault) {
        parse_failure(kLocBreak, fault, text);
        TB_CORE_CALL(kLocGetParam, -1);
        return -1;
    }
    // The first match wins for a repeated name, and the comparison respects case.
    for (const auto &p : parts.params)
        if (p.first == name) return hand_out(p.second, value, kLocGetParam);
    // An absent name is a success with *value null. A parameter with an empty value gives an empty
    // string, so the two can be told apart.
    return 0;
}
TB_CORE_C_BOUNDARY(kLocGetParam, -1)

int32_t VQS_MIMEManager_AddParam(VQSObject manager, const char *text, const char *name, const char *value,
                                 char **result) try {
    if (result) *result = nullptr;
    if (!manager || !result || !text || !name || !value) {
        TB_CORE_INVALID(kLocAddParam);
        return -1;
    }
    if (!mime_is_token(name)) return parse_failure(kLocAddParam, kMsgMimeAttribute, name);
    if (!writable_value(value)) return parse_failure(kLocAddParam, kMsgMimeValue, value);
    // The text goes in front unchanged, so its own spacing survives, faults in it aren't noticed,
    // and a name already present appears twice. GetParam then still gives the earlier value.
    return hand_out(std::string(text) + mime_written_param(name, value), result, kLocAddParam);
}
TB_CORE_C_BOUNDARY(kLocAddParam, -1)

namespace {

// DeleteParam (value null) and UpdateParam.
int32_t edit_param(VQSObject manager, const char *text, const char *name, const char *value, bool update,
                   char **result, int32_t location) {
    if (result) *result = nullptr;
    // The value is required for an update only; DeleteParam passes null.
    if (!manager || !text || !name || !result || (update && !value)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    if (!mime_is_token(name)) return parse_failure(location, kMsgMimeAttribute, name);
    if (update && !writable_value(value)) return parse_failure(location, kMsgMimeValue, value);
    MimeParts parts;
    const int32_t fault = mime_split(text, true, &parts);
    if (fault) {
        parse_failure(kLocBreak, fault, text);
        TB_CORE_CALL(location, -1);
        return -1;
    }
    bool found = false;
    for (auto it = parts.params.begin(); it != parts.params.end(); ++it) {
        if (it->first != name) continue;
        found = true;
        if (update) it->second = value;
        else parts.params.erase(it);
        // Needed after erase, which invalidates the iterator the loop would go on to increment. It
        // also means that later parameters of the same name stay.
        break;
    }
    // An update of an absent name adds it at the end, while an existing one keeps its place:
    // text/plain; a=1; b=2 with a set to 3 gives text/plain; a="3"; b="2". Deleting an absent name
    // just rewrites the string.
    if (update && !found) parts.params.emplace_back(name, value);
    return hand_out(rebuild(parts), result, location);
}

} // namespace

int32_t VQS_MIMEManager_DeleteParam(VQSObject manager, const char *text, const char *name, char **result) try {
    return edit_param(manager, text, name, nullptr, false, result, kLocDeleteParam);
}
TB_CORE_C_BOUNDARY(kLocDeleteParam, -1)

int32_t VQS_MIMEManager_UpdateParam(VQSObject manager, const char *text, const char *name, const char *value,
                                    char **result) try {
    return edit_param(manager, text, name, value, true, result, kLocUpdateParam);
}
TB_CORE_C_BOUNDARY(kLocUpdateParam, -1)

int32_t VQS_MIMEManager_IsValidMIME(VQSObject manager, const char *text, int32_t *valid) try {
    // A null text is not an invalid argument here: the call succeeds and *valid stays -1, the
    // answer for a string that is not a MIME type.
    if (!manager || !valid) {
        TB_CORE_INVALID(kLocIsValid);
        return -1;
    }
    *valid = -1;
    if (text && mime_is_valid(text)) *valid = 0;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocIsValid, -1)

} // namespace tb::core
