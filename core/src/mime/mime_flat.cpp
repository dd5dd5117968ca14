// The older flat MIME functions: each fetches the MIME manager singleton, calls its
// method through the C functions and releases the singleton again.
#define TB_SOURCE "src/mime/mime_flat"

#include <cerrno>
#include <cstring>
#include <string>

#include "MIMEManager.h"
#include "core_report.h"
#include "mime/mime.h"
#include "objects/object_system.h"
#include "platform/thread_record.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

// Gives C callers MIME look-ups, parsing and editing on plain strings by passing each request to
// the MIME manager object. A scoped Manager takes a reference to that object for the length of one
// call, so nothing is held between calls. The three look-ups return pointers kept per thread and
// per function, while the other functions that produce strings hand over memory the caller must
// free. The editing functions swap the caller's string for a new one after the manager has
// succeeded. Status results are 0 or -1, whatever number the manager's method returned.
constexpr int32_t kLocFindType = 1605;
constexpr int32_t kLocFindSuffixType = 1609;
constexpr int32_t kLocCleanUp = 1616;
constexpr int32_t kLocBreak = 1618;
constexpr int32_t kLocGetParam = 1626;
constexpr int32_t kLocCreate = 1627;
constexpr int32_t kLocAddKey = 1629;
constexpr int32_t kLocDeleteKey = 1630;
constexpr int32_t kLocAddMA = 1631;
constexpr int32_t kLocLibVersion = 1632;
constexpr int32_t kLocFindTypeSuffix = 1638;
constexpr int32_t kLocIsValid = 1639;
constexpr int32_t kLocUpdateKey = 1640;
constexpr int32_t kMsgLibVersion = 258; // "sarvekMIME library v%lu"
constexpr unsigned long kLibVersion = 35;
constexpr int16_t kMaxParts = 32767; // the 16-bit count of the flat functions
// Answers for a failed look-up, not for an unknown suffix: the manager's own FindMIMEType succeeds
// on an unknown suffix and gives "application/octet-stream".
constexpr const char *kBadType = "application/vexo_bad";
constexpr const char *kBadSuffix = "bin";

// One kept result per thread and function: valid until the same thread's next call of
// the same function, freed when the thread ends (a ThreadRecord: a call in the thread's
// last destructors keeps its result as any other).
struct Held {
    char *text = nullptr;
    // Takes ownership of t, which must come from the cp allocator because the next set or the
    // destructor frees it with cp_freeA. The pointer handed out before dies here.
    void set(char *t) {
        cp_freeA(text);
        text = t;
    }
    ~Held() { cp_freeA(text); }
};
// The empty types exist to be different template arguments: each gets its own ThreadRecord, so a
// call of one look-up doesn't free the result another one gave the same thread.
struct FindType : Held {};
struct FindTypeSuffix : Held {};
struct FindSuffixType : Held {};
template <typename Kept> Held *held() { return ::tb::platform::ThreadRecord<Kept>::get(); }

// The singleton for one call, released at the end of the scope.
class Manager {
  public:
    // A status of 0 with a null object also counts as failure and is reported as -1. Callers must
    // test get() before use, as the constructor has no other way to tell them.
    explicit Manager(int32_t location) {
        const int32_t st = MIMEManager_GetSingleton(&object_);
        if (st != 0 || !object_) {
            TB_CORE_CALL(location, st ? st : -1);
            object_ = nullptr;
        }
    }
    ~Manager() {
        if (object_) VQS_VQSObject_ReleaseRef(object_);
    }
    // A copy would release the same reference a second time.
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;
    VQSObject get() const { return object_; }

  private:
    VQSObject object_ = nullptr;
};

// A kept look-up: the method's answer, or the fixed answer of a failure.
const char *held_lookup(Held *kept, const char *text, int32_t location, const char *failure,
                        int32_t (*method)(VQSObject, const char *, char **)) {
    // No record for this thread means there is nowhere to keep a result, so the fixed answer is
    // returned; being a constant, it needs no owner.
    if (!kept) {
        TB_CORE_NO_MEMORY(location);
        return failure;
    }
    Held &held = *kept;
    // The thread's earlier result goes first, so on every failure below the record is empty and
    // the old pointer is no longer valid. A caller that still needs the old text must copy it
    // before calling again.
    held.set(nullptr);
    Manager m(location);
    if (!m.get()) return failure;
    char *result = nullptr;
    const int32_t st = method(m.get(), text, &result);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return failure;
    }
    // The record now owns the string, which therefore outlives the Manager released on return. An
    // empty string is not null and is returned as it is, not replaced by the failure answer.
    held.set(result);
    return result ? result : failure;
}

// Replaces *text with the method's new string; on failure the caller's string stays.
int16_t replace_text(char **text, int32_t location, char *result, int32_t st) {
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    // Freed only now, after the method has read the old string to build the new one.
    cp_freeA(*text);
    *text = result;
    return 0;
}

// One body for narrow and wide strings. The pointers are set to null after freeing, so a second
// clean-up with a count of 0 does nothing.
template <class Char> void free_parts(Char **type, Char **subtype, Char ***keys, Char ***values, int16_t count) {
    // Checked before anything is freed: with a count above 0 and a list argument missing, the call
    // is refused as a whole and the caller still owns everything.
    if (count > 0 && (!keys || !values)) {
        TB_CORE_INVALID(kLocCleanUp);
        return;
    }
    if (type) cp_freeA(*type), *type = nullptr;
    if (subtype) cp_freeA(*subtype), *subtype = nullptr;
    for (Char ***list : {keys, values}) {
        // A null list argument is allowed when count is 0. An array that exists is freed even
        // then, because the manager allocates one for a type without parameters too.
        if (!list || !*list) continue;
        for (int16_t i = 0; i < count; ++i) cp_freeA((*list)[i]);
        zt_free(*list);
        *list = nullptr;
    }
}

} // namespace

int16_t ZUMIMEInitialize() {
    // The manager singleton is made by the core start-up's class and singleton steps;
    // the flat functions keep no state of their own to set up.
    return 0;
}

// Returns a new string that the caller owns, or null when memory runs out.
char *ZUMIMEGetLibVersion() {
    char *text = cp_csmprintfA(kMsgLibVersion, kLibVersion);
    if (!text) TB_CORE_NO_MEMORY(kLocLibVersion);
    return text;
}

// The suffix table and its count are accepted but ignored; the manager's tables decide. The result
// belongs to the thread's record and must not be freed by the caller.
const char *ZUMIMEFindMIMEType(const char *name, const ZUMIMESuffix *, int16_t) {
    return held_lookup(held<FindType>(), name, kLocFindType, kBadType, &MIMEManager_FindMIMEType);
}

// With the manager's own FindSuffix, a well-formed type that has no entry gives an empty string.
// "bin" comes back when the look-up fails, for example on a type without a slash.
const char *ZUMIMEFindMIMETypeSuffix(const char *type, const ZUMIMESuffix *, int16_t) {
    return held_lookup(held<FindTypeSuffix>(), type, kLocFindTypeSuffix, kBadSuffix, &MIMEManager_FindSuffix);
}

// Uses the same method as the look-up by file name. A bare suffix has no dot and no backslash, so
// it becomes the key unchanged: "txt" gives "text/plain".
const char *ZUMIMEFindSuffixMIMEType(const char *suffix, const ZUMIMESuffix *, int16_t) {
    return held_lookup(held<FindSuffixType>(), suffix, kLocFindSuffixType, kBadType, &MIMEManager_FindMIMEType);
}

// Any output may be null when the caller doesn't want it. The outputs are cleared before the first
// step that can fail, so a caller may pass them to ZUMIMECleanUpParts after an error as well.
int16_t ZUMIMEBreakIntoParts(const char *text, char **type, char **subtype, char ***keys, char ***values,
                             int16_t *count) {
    if (type) *type = nullptr;
    if (subtype) *subtype = nullptr;
    if (keys) *keys = nullptr;
    if (values) *values = nullptr;
    if (count) *count = 0;
    Manager m(kLocBreak);
    if (!m.get()) return -1;
    int32_t keyCount = 0, valueCount = 0;
    // A count is requested only together with its list. Without either list the method gets four
    // null arguments, skips the parameters, and *count stays 0.
    const int32_t st = MIMEManager_BreakIntoParts(m.get(), text, type, subtype, keys, keys ? &keyCount : nullptr,
                                                  values, values ? &valueCount : nullptr);
    if (st != 0) {
        TB_CORE_CALL(kLocBreak, st);
        return -1;
    }
    // The method sets both counts from the same parameter list, so either one serves.
    const int32_t n = keys ? keyCount : valueCount;
    if (n > kMaxParts) {
        TB_CORE_CALL(kLocBreak, 0);
        if (type) cp_freeA(*type), *type = nullptr;
        if (subtype) cp_freeA(*subtype), *subtype = nullptr;
        // The lists are freed here with their 32-bit counts, since a count this large doesn't fit
        // the 16-bit argument of free_parts.
        if (keys && *keys) cp_freelistA(keys, keyCount);
        if (values && *values) cp_freelistA(values, valueCount);
        return -1;
    }
    if (count) *count = static_cast<int16_t>(n);
    return 0;
}

void ZUMIMECleanUpParts(char **type, char **subtype, char ***keys, char ***values, int16_t count) {
    free_parts(type, subtype, keys, values, count);
}

void ZUMIMECleanUpPartsW(TBWChar **type, TBWChar **subtype, TBWChar ***keys, TBWChar ***values, int16_t count) {
    free_parts(type, subtype, keys, values, count);
}

// Returns a new string for the caller to free. Null can mean a failure or simply that the key is
// absent, because the manager's GetParam succeeds with a null value in that case.
char *ZUMIMEGetParam(const char *text, const char *key) {
    Manager m(kLocGetParam);
    if (!m.get()) return nullptr;
    char *value = nullptr;
    const int32_t st = MIMEManager_GetParam(m.get(), text, key, &value);
    if (st != 0) {
        TB_CORE_CALL(kLocGetParam, st);
        return nullptr;
    }
    return value;
}

// Appends without looking for an earlier parameter of that name. "text/plain" with key "charset"
// and value "utf-8" becomes text/plain; charset="utf-8".
int16_t ZUMIMEAddKeyValue(char **text, const char *key, const char *value) {
    if (!text) {
        TB_CORE_INVALID(kLocAddKey);
        return -1;
    }
    Manager m(kLocAddKey);
    if (!m.get()) return -1;
    char *result = nullptr;
    const int32_t st = MIMEManager_AddParam(m.get(), *text, key, value, &result);
    return replace_text(text, kLocAddKey, result, st);
}

// An absent key is no error. The string is still parsed and written again, so its spacing and
// quoting can change: text/plain;a=b comes back as text/plain; a="b".
int16_t ZUMIMEDeleteKeyValue(char **text, const char *key) {
    if (!text) {
        TB_CORE_INVALID(kLocDeleteKey);
        return -1;
    }
    Manager m(kLocDeleteKey);
    if (!m.get()) return -1;
    char *result = nullptr;
    const int32_t st = MIMEManager_DeleteParam(m.get(), *text, key, &result);
    return replace_text(text, kLocDeleteKey, result, st);
}

int16_t ZUMIMEUpdateKeyValue(char **text, const char *key, const char *value) {
    if (!text) {
        TB_CORE_INVALID(kLocUpdateKey);
        return -1;
    }
    Manager m(kLocUpdateKey);
    if (!m.get()) return -1;
    char *result = nullptr;
    const int32_t st = MIMEManager_UpdateParam(m.get(), *text, key, value, &result);
    return replace_text(text, kLocUpdateKey, result, st);
}

// Two results: the return value says whether the check ran, and *answer holds the verdict, 0 for
// valid and -1 for not. A null text gives -1 in *answer and still returns 0.
int16_t ZUMIMEIsValidMIME(const char *text, int16_t *answer) {
    if (answer) *answer = -1;
    Manager m(kLocIsValid);
    if (!m.get()) return -1;
    int32_t valid = -1;
    const int32_t st = MIMEManager_IsValidMIME(m.get(), text, &valid);
    if (st != 0) {
        TB_CORE_CALL(kLocIsValid, st);
        return -1;
    }
    if (answer) *answer = valid == 0 ? 0 : -1;
    return 0;
}

int16_t ZUMIMECreateMIME(char **text, const char *type, const char *subtype, char **keys, char **values,
                         int16_t count) try {
    // The null tests must come first, since mime_is_token takes a std::string and building one
    // from a null pointer is undefined.
    if (!text || count < 0 || !type || !subtype || (count > 0 && (!keys || !values))) {
        TB_CORE_INVALID(kLocCreate);
        return -1;
    }
    if (!mime_is_token(type)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocCreate, kMsgMimeType, type);
        return -1;
    }
    if (!mime_is_token(subtype)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocCreate, kMsgMimeSubtype, subtype);
        return -1;
    }
    // *text is read here, so the caller must set it to something definite before the call; an
    // uninitialised pointer won't do.
    char *built = cp_saprintfA(*text, "%s/%s", type, subtype);
    if (!built) {
        TB_CORE_NO_MEMORY(kLocCreate);
        return -1;
    }
    *text = built;
    for (int16_t i = 0; i < count; ++i) {
        // A pair with a missing half is skipped and doesn't fail the call.
        if (!keys[i] || !values[i]) continue;
        if (ZUMIMEAddKeyValue(text, keys[i], values[i]) != 0) {
            // The message prints *text, so it has to come before the string is freed. Unlike the
            // single edits, a failure here leaves the caller with null and not with a partly built
            // type.
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocCreate, TB_MSG_CALL_FAILED, *text);
            cp_freeA(*text);
            *text = nullptr;
            return -1;
        }
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocCreate, -1)

int16_t ZUMIMEAddMA2MIME(char **text, const char *first, const char *second, const char *third) try {
    if (!text || !*text) {
        TB_CORE_INVALID(kLocAddMA);
        return -1;
    }
    // The three parts stand inside quotes: each is escaped as a written parameter value,
    // and one holding a line break is refused (the string reaches HTTP headers).
    std::string parts[3];
    const char *given[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        // A missing part counts as empty, but the "." and "@" between the parts are still written.
        const char *p = given[i] ? given[i] : "";
        if (std::strpbrk(p, "\r\n")) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocAddMA, kMsgMimeValue, p);
            return -1;
        }
        for (; *p; ++p) {
            if (*p == '\\' || *p == '"') parts[i].push_back('\\');
            parts[i].push_back(*p);
        }
    }
    // Parts a, b"c and d append ; security="KERBEROSV4 MA"; service="a.b\"c@d" to the caller's
    // string.
    std::string result = std::string(*text) + "; security=\"KERBEROSV4 MA\"; service=\"" + parts[0] + "." +
                         parts[1] + "@" + parts[2] + "\"";
    // Copied into the cp allocator because callers free *text with cp_freeA, and copied before the
    // old string is freed so that running out of memory leaves *text as it was.
    char *copy = cp_strdupA(result.c_str());
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocAddMA);
        return -1;
    }
    cp_freeA(*text);
    *text = copy;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocAddMA, -1)

} // namespace tb::core
