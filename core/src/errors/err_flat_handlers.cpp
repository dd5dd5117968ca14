// Flat error handlers: handlers built from a handler type, a datum, a print function and
// match values, their settings read and changed one by one, and the functions that list,
// enable, disable and remove them.
#define TB_SOURCE "src/zelk_err/zelk_err"

#include "errors/err_flat_handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "core_report.h"
#include "errors/err_internal.h"
#include "objects/object_system.h"
#include "platform/thread_record.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "values/typed_value.h"

namespace tb::core {

using err::release;

namespace {

using err::find_system;
using err::HandlerData;
using err::ReadLock;

// Location numbers passed with the error records registered here. The handle functions without one
// of their own share kLocGet or kLocSet, and a failure while a handler is being built is recorded
// at kLocBuild, whichever function was called.
constexpr int32_t kLocRegister = 1009;
constexpr int32_t kLocRegisterBySystem = 1034;
constexpr int32_t kLocNew = 1044;
constexpr int32_t kLocNewBySystem = 1035;
constexpr int32_t kLocDeregister = 1011;
constexpr int32_t kLocDeregisterAll = 1012;
constexpr int32_t kLocDeregisterAllBySystem = 1038;
constexpr int32_t kLocDisable = 1018;
constexpr int32_t kLocEnable = 1019;
constexpr int32_t kLocIsEnabled = 1020;
constexpr int32_t kLocList = 1013;
constexpr int32_t kLocListBySystem = 1036;
constexpr int32_t kLocSystemId = 1037;
constexpr int32_t kLocSet = 1022;
constexpr int32_t kLocGet = 1023;
constexpr int32_t kLocBuild = 1087;

// Property names under which build and the setters store a setting and the getters and
// flat_perform read it back. A name spelled differently on one side would read as an unset
// property, which is no error, so both sides have to use these constants.
constexpr const char16_t *kPropType = u"handlerType";
constexpr const char16_t *kPropData = u"handlerData";
constexpr const char16_t *kPropFunction = u"thePrintFunction";
constexpr const char16_t *kPropNarrow = u"printFunctionMultibyteFlag";

using NarrowPrint = void (*)(int32_t, VQSObject, const char *);
using WidePrint = void (*)(int32_t, VQSObject, const TBWChar *);


// The handler behind a handle, or null after registering 107 at `loc`.
VQSObject handler_of(intptr_t handle, int32_t loc) {
    // The handle is the object's address and data_of reads through it, so it must be 0 or the
    // address of a live object. An object of another class is turned down by the cast in data_of.
    // No reference is taken for the caller.
    VQSObject h = reinterpret_cast<VQSObject>(handle);
    if (!h || !err::data_of<HandlerData>(h)) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    return h;
}

// Lets the functions for the calling thread's system share the by-id forms. The id is copied out
// before the reference is dropped, and st is -1 when there is no system, which find_system has
// already registered.
int32_t current_system_id(int32_t loc, int16_t &st) {
    VQSObject sys = find_system(true, 0, loc);
    int32_t id = 0;
    st = sys ? VQS_VQSErrorSystem_GetID(sys, &id) : static_cast<int16_t>(-1);
    release(sys);
    return id;
}

// ---- properties as typed values ----
template <class Fill> TBStatus store_property(VQSObject h, const char16_t *name, Fill fill) {
    // The value is filled before it is attached, so a failed fill leaves the property as it was.
    // The reference made here is dropped on both outcomes.
    VQSObject ud = new_typed_value();
    if (!ud) return -1;
    TBStatus st = fill(ud);
    if (st == 0) st = VQSObject_SetProperty(h, name, ud);
    release(ud);
    return st;
}

// The typed value of a property (one reference), or null when it is not set.
VQSObject property(VQSObject h, const char16_t *name, TBStatus &st) {
    VQSObject ud = nullptr;
    st = VQSObject_GetProperty(h, name, &ud);
    // An unset property is not a failure: the caller gets null with status 0, while null with a
    // nonzero status means the lookup itself failed.
    if (st == kStatusNoEntry) st = 0;
    return st == 0 ? ud : nullptr;
}

// Reads a property's typed value with its getter; 0 when the property is missing.
template <class T, class Getter>
TBStatus read_value(VQSObject h, const char16_t *name, T *out, Getter get) {
    *out = 0;
    TBStatus st = 0;
    VQSObject ud = property(h, name, st);
    // With no value the getter is skipped and *out keeps its 0. A handler without a stored type
    // therefore reads as type 0, the print-function kind.
    if (ud) st = get(ud, out);
    release(ud);
    return st;
}

TBStatus read_long(VQSObject h, const char16_t *name, int32_t *out) { return read_value(h, name, out, VQUDGetLong); }
TBStatus read_raw(VQSObject h, const char16_t *name, intptr_t *out) { return read_value(h, name, out, VQUDGetRaw); }
TBStatus read_boolean(VQSObject h, const char16_t *name, int16_t *out) {
    return read_value(h, name, out, VQUDGetBoolean);
}

// A new narrow copy (cp_freeA) of a string property; null when unset.
TBStatus read_string(VQSObject h, const char16_t *name, char **out) {
    *out = nullptr;
    TBStatus st = 0;
    VQSObject ud = property(h, name, st);
    TBWChar *wide = nullptr;
    if (ud) st = VQUDGetString(ud, &wide);
    release(ud);
    // An unset property or a null string ends here with status 0 and *out null; only a real
    // failure carries a nonzero status.
    if (st != 0 || !wide) return st;
    try {
        std::string narrow = platform::utf16_to_utf8(wide);
        *out = cp_strdupA(narrow.c_str());
    } catch (const std::bad_alloc &) {
        *out = nullptr;
    }
    // Placed after the try block so that the wide text is freed whether or not the conversion ran
    // out of memory.
    cp_freeW(wide);
    // A text was there, so a null copy at this point means memory ran out and gives -1, unlike the
    // unset case above.
    return *out ? 0 : -1;
}

// ---- the flat Perform: print or log the record, never fail ----
void append_to_log(const char *path, const char *text) {
    // Each write goes to the current end of the file, so lines of other writers are not
    // overwritten. A new file is readable and writable by its owner at most, and the descriptor is
    // not passed on to executed programs. If the file can't be opened the line is dropped
    // silently, since a handler has nowhere to report.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line;
    try {
        line = std::string(text) + "\r\n";
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return;
    }
    const char *p = line.data();
    size_t left = line.size();
    // write may take only part of the line: with 100 bytes left and 60 written, p moves on by 60
    // and the next round sends the other 40. An interrupted call is repeated, and other errors
    // give up the rest of the line.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// The function build gives to each handler it makes. The settings are read from the handler's
// properties at every call, so a changed type, datum or print function counts from the next record
// on. Each path returns 0, including those where a read, the formatting or an allocation fails.
int16_t flat_perform(VQSObject h, VQSObject, VQSObject rec) {
    if (!h || !rec) return 0;
    int32_t type = 0;
    if (read_long(h, kPropType, &type) != 0) return 0;
    char *text = nullptr;
    if (VQSErrorSystem_FormatError(rec, &text, nullptr) != 0 || !text) {
        cp_freeA(text);
        return 0;
    }
    // The text is formatted before the type is looked at, so a type other than 0 and 2 costs the
    // formatting and then drops the result.
    if (type == 0) {
        intptr_t fn = 0;
        int16_t narrow = 0;
        // A null or unset function ends the work without a call. The mark selects the signature:
        // the stored -1 is nonzero and means narrow text, 0 means wide text, and an unset mark
        // also reads as 0.
        if (read_raw(h, kPropFunction, &fn) == 0 && fn && read_boolean(h, kPropNarrow, &narrow) == 0) {
            if (narrow != 0) {
                reinterpret_cast<NarrowPrint>(fn)(0, h, text);
            } else {
                // The wide text lives only for the duration of the call: it is freed right after,
                // so a print function that wants to keep it has to copy it. The narrow text is
                // freed at the end in the same way.
                TBWChar *wide = nullptr;
                try {
                    std::u16string w = platform::utf8_to_utf16(text);
                    wide = cp_strdupW(w.c_str());
                } catch (const std::bad_alloc &) {
                    // The exception is stopped here so that it does not leave the handler and the
                    // narrow text is still freed below. The record is then not printed.
                    wide = nullptr;
                }
                if (wide) reinterpret_cast<WidePrint>(fn)(0, h, wide);
                cp_freeW(wide);
            }
        }
    } else if (type == 2) {
        char *path = nullptr;
        // The datum is the log file's path; null or empty means nothing is written.
        if (read_string(h, kPropData, &path) == 0 && path && *path) append_to_log(path, text);
        cp_freeA(path);
    }
    cp_freeA(text);
    return 0;
}

// ---- building ----
struct Settings {
    int32_t type;
    // The data and wildcard pointers are borrowed, so the texts behind them must last until build
    // has returned.
    const char *data;
    ZEPrintProc function;
    int32_t matchType, matchCode, matchLocation, matchMessage;
    const char *wildcard;
    int16_t narrowMark; // -1 narrow print function, 0 wide
};

// A new flat handler registered with `sys`; with `settings` null, one without settings.
int16_t build(VQSObject sys, const Settings *s, intptr_t *out, int32_t loc) {
    // Cleared first, so that each failure below leaves the caller with handle 0.
    if (out) *out = 0;
    if (!sys || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    VQSObject h = err_new_handler(&flat_perform);
    if (!h) {
        TB_CORE_INVALID(kLocBuild);
        return -1;
    }
    TBStatus st = 0;
    // Without settings the handler keeps the defaults of HandlerData: match values 0 and wildcard
    // "*". Its type reads as 0 and its function as null, so it is called for matching records but
    // prints nothing until a setter gives it a function.
    if (s) {
        // Each step runs only while the status is 0, so the first failure skips the rest and its
        // status is the one recorded.
        st = VQS_VQSErrorHandler_SetMatchErrorCode(h, s->matchCode);
        if (st == 0) st = VQS_VQSErrorHandler_SetMatchErrorLocation(h, s->matchLocation);
        if (st == 0) st = VQS_VQSErrorHandler_SetMatchErrorMessage(h, s->matchMessage);
        // A null wildcard becomes "*", which matches any text. The setter
        // ZESetHandlerWildcardString makes no such replacement.
        if (st == 0) st = VQS_VQSErrorHandler_SetMatchErrorString(h, s->wildcard ? s->wildcard : "*");
        if (st == 0) st = VQS_VQSErrorHandler_SetMatchErrorType(h, s->matchType);
        if (st == 0) st = store_property(h, kPropType, [&](VQSObject ud) { return VQUDSetLong(ud, s->type); });
        if (st == 0)
            st = store_property(h, kPropData, [&](VQSObject ud) { return VQUDSetStringA(ud, s->data); });
        if (st == 0)
            st = store_property(h, kPropFunction, [&](VQSObject ud) {
                return VQUDSetRaw(ud, reinterpret_cast<intptr_t>(s->function));
            });
        // Without a function the mark would have no use: flat_perform stops at the null function
        // before reading it.
        if (st == 0 && s->function)
            st = store_property(h, kPropNarrow, [&](VQSObject ud) { return VQUDSetBoolean(ud, s->narrowMark); });
    }
    // Registration comes last so that the system can't call a handler whose settings are only half
    // stored.
    if (st == 0) st = VQS_VQSErrorSystem_RegisterErrorHandler(sys, h);
    if (st != 0) {
        // Drops the reference made with the handler; as it was not registered, no system holds it.
        release(h);
        TB_CORE_CALL(kLocBuild, st);
        return -1;
    }
    *out = reinterpret_cast<intptr_t>(h);
    release(h); // the system's list holds the handler now
    return 0;
}

// The output pointer is checked before a system is looked up. When none is found, find_system has
// already made the record, so only -1 is returned. The system's reference is held across build and
// dropped on success and failure alike.
int16_t register_on(bool current, int32_t id, const Settings &s, intptr_t *out, int32_t loc) {
    if (out) *out = 0;
    if (!out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    VQSObject sys = find_system(current, id, loc);
    if (!sys) return -1;
    int16_t st = build(sys, &s, out, loc);
    release(sys);
    return st;
}

// Same order and ownership as register_on, but with null settings, so the caller fills the handler
// in through the setters after it is already registered.
int16_t new_on(bool current, int32_t id, intptr_t *out, int32_t loc) {
    if (out) *out = 0;
    if (!out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    VQSObject sys = find_system(current, id, loc);
    if (!sys) return -1;
    int16_t st = build(sys, nullptr, out, loc);
    release(sys);
    return st;
}

// Narrow copies of wide texts (null stays null); false after a record.
bool narrow_copy(const TBWChar *in, std::string &out, bool &present, int32_t loc) {
    // Keeps null and empty apart, as both leave `out` empty: for an empty text present is true and
    // the caller passes "", for null it is false and the caller passes null.
    present = in != nullptr;
    if (!in) return true;
    try {
        out = platform::utf16_to_utf8(in);
        return true;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return false;
    }
}

// ---- reading and writing one setting ----
enum class Field { Type, Data, Function, MatchType, MatchCode, MatchLocation, MatchMessage, Wildcard };

int16_t get_int(intptr_t handle, Field f, int32_t *value) {
    VQSObject h = handler_of(handle, kLocGet);
    if (!h) return -1;
    if (!value) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    // The type is a property, not a field of HandlerData, so it is read through the property
    // functions and needs no lock here.
    if (f == Field::Type) {
        TBStatus st = read_long(h, kPropType, value);
        if (st != 0) TB_CORE_CALL(kLocGet, st);
        return st == 0 ? 0 : -1;
    }
    auto *d = err::data_of<HandlerData>(h);
    // The match fields are read straight from the handler's data, so the object's read lock is
    // held against a setter on another thread. It is released as the function returns.
    ReadLock lock(h);
    if (lock.status() != 0) {
        TB_CORE_CALL(kLocGet, lock.status());
        return -1;
    }
    switch (f) {
    case Field::MatchType: *value = d->matchType; break;
    case Field::MatchCode: *value = d->matchCode; break;
    case Field::MatchLocation: *value = d->matchLocation; break;
    // Stands for MatchMessage, the one field left among those the callers pass. A new integer
    // field needs its own case, or it would silently give the message value.
    default: *value = d->matchMessage; break;
    }
    return 0;
}

int16_t set_int(intptr_t handle, Field f, int32_t value) {
    VQSObject h = handler_of(handle, kLocSet);
    if (!h) return -1;
    TBStatus st = 0;
    switch (f) {
    case Field::Type: st = store_property(h, kPropType, [&](VQSObject ud) { return VQUDSetLong(ud, value); }); break;
    case Field::MatchType: st = VQS_VQSErrorHandler_SetMatchErrorType(h, value); break;
    case Field::MatchCode: st = VQS_VQSErrorHandler_SetMatchErrorCode(h, value); break;
    case Field::MatchLocation: st = VQS_VQSErrorHandler_SetMatchErrorLocation(h, value); break;
    // As in get_int, the default is MatchMessage, and a new field needs its own case here too.
    default: st = VQS_VQSErrorHandler_SetMatchErrorMessage(h, value); break;
    }
    if (st != 0) {
        TB_CORE_CALL(kLocSet, st);
        return -1;
    }
    return 0;
}

// The pointer is stored without its true signature, so the mark must go with it: -1 for a function
// taking narrow text, 0 for wide. Changing one without the other would make flat_perform call the
// function with the wrong kind of text.
int16_t set_function(intptr_t handle, ZEPrintProc function, int16_t narrowMark) {
    VQSObject h = handler_of(handle, kLocSet);
    if (!h) return -1;
    TBStatus st = store_property(h, kPropFunction, [&](VQSObject ud) {
        return VQUDSetRaw(ud, reinterpret_cast<intptr_t>(function));
    });
    if (st == 0) st = store_property(h, kPropNarrow, [&](VQSObject ud) { return VQUDSetBoolean(ud, narrowMark); });
    if (st != 0) {
        TB_CORE_CALL(kLocSet, st);
        return -1;
    }
    return 0;
}

// Status 0 enables and -1 disables. The handler stays registered and keeps its settings, so it can
// be enabled again under the same handle.
int16_t set_status(intptr_t handle, int32_t status, int32_t loc) {
    VQSObject h = handler_of(handle, loc);
    if (!h) return -1;
    int16_t st = VQS_VQSErrorHandler_SetStatus(h, status);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    return 0;
}

// Every handler of the system deregistered from it.
int16_t deregister_all(VQSObject sys, int32_t loc) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    int16_t st = VQS_VQSErrorSystem_GetErrorHandlerList(sys, &list, &n);
    // The loop runs over the returned list, not the system's own, which shrinks with each removal.
    // The list's references keep the handlers alive until it is released. The first failure ends
    // the loop, and handlers removed before it stay removed.
    for (int32_t i = 0; st == 0 && i < n; ++i) st = VQS_VQSErrorSystem_DeregisterErrorHandler(sys, list[i]);
    if (list) VQSObject_ReleaseRefList(list, n);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    return 0;
}

int16_t list_of(VQSObject sys, intptr_t **out, int32_t *count, int32_t loc) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    int16_t st = VQS_VQSErrorSystem_GetErrorHandlerList(sys, &list, &n);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    intptr_t *arr = nullptr;
    // A system without handlers gives a null array, a count of 0 and status 0.
    if (n > 0) {
        arr = static_cast<intptr_t *>(zt_malloc(static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(intptr_t))));
        if (!arr) {
            // The list carries a reference to each handler, so it has to be released on this way
            // out as well.
            VQSObject_ReleaseRefList(list, n);
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        // The system keeps the handlers alive; the array holds no references.
        for (int32_t i = 0; i < n; ++i) arr[i] = reinterpret_cast<intptr_t>(list[i]);
    }
    if (list) VQSObject_ReleaseRefList(list, n);
    *out = arr;
    *count = n;
    return 0;
}

} // namespace

// ======================= building =======================

int16_t ZERegisterErrorHandler(intptr_t, int32_t type, const char *data, ZEPrintProc function, int32_t matchType,
                               int32_t matchCode, int32_t matchLocation, int32_t matchMessage, intptr_t *handler) {
    // This form has no wildcard argument, so the handler matches any text. The final -1 marks the
    // print function as taking narrow text.
    Settings s{type, data, function, matchType, matchCode, matchLocation, matchMessage, "*", -1};
    return register_on(true, 0, s, handler, kLocRegister);
}

int16_t ZERegisterErrorHandlerBySystem(int32_t id, int32_t type, const char *data, ZEPrintProc function,
                                       int32_t matchType, int32_t matchCode, int32_t matchLocation,
                                       int32_t matchMessage, const char *wildcard, intptr_t *handler) {
    // The wildcard may be null; build then uses "*".
    Settings s{type, data, function, matchType, matchCode, matchLocation, matchMessage, wildcard, -1};
    return register_on(false, id, s, handler, kLocRegisterBySystem);
}

int16_t ZERegisterErrorHandlerW(intptr_t, int32_t type, const TBWChar *data, ZEPrintProcW wideFunction,
                                int32_t matchType, int32_t matchCode, int32_t matchLocation, int32_t matchMessage,
                                intptr_t *handler) {
    // Cleared here as well, because a failed conversion returns before register_on would do it.
    if (handler) *handler = 0;
    // Stored as the narrow kind's pointer; the handler's mark says it takes wide text.
    auto function = reinterpret_cast<ZEPrintProc>(wideFunction);
    // Owns the converted datum. Settings points into it, so it must stay in scope until
    // register_on has returned.
    std::string d;
    bool hasData = false;
    if (!narrow_copy(data, d, hasData, kLocRegister)) return -1;
    Settings s{type, hasData ? d.c_str() : nullptr, function, matchType, matchCode, matchLocation, matchMessage,
               "*", 0};
    return register_on(true, 0, s, handler, kLocRegister);
}

int16_t ZERegisterErrorHandlerBySystemW(int32_t id, int32_t type, const TBWChar *data, ZEPrintProcW wideFunction,
                                        int32_t matchType, int32_t matchCode, int32_t matchLocation,
                                        int32_t matchMessage, const TBWChar *wildcard, intptr_t *handler) {
    if (handler) *handler = 0;
    auto function = reinterpret_cast<ZEPrintProc>(wideFunction);
    std::string d, w;
    bool hasData = false, hasWildcard = false;
    // The second conversion is tried only if the first succeeded, so at most one record is made
    // for a lack of memory.
    if (!narrow_copy(data, d, hasData, kLocRegisterBySystem) ||
        !narrow_copy(wildcard, w, hasWildcard, kLocRegisterBySystem))
        return -1;
    Settings s{type,          hasData ? d.c_str() : nullptr,
               function,      matchType,
               matchCode,     matchLocation,
               matchMessage,  hasWildcard ? w.c_str() : nullptr,
               0};
    return register_on(false, id, s, handler, kLocRegisterBySystem);
}

int16_t ZENewHandler(intptr_t, intptr_t *handler) { return new_on(true, 0, handler, kLocNew); }
int16_t ZENewHandlerBySystem(int32_t id, intptr_t *handler) { return new_on(false, id, handler, kLocNewBySystem); }

// ======================= removing, enabling, listing =======================

int16_t ZEDeRegisterErrorHandler(intptr_t, intptr_t handle) {
    VQSObject h = handler_of(handle, kLocDeregister);
    if (!h) return -1;
    // The handler may lose its last reference with its last system: keep it for the loop.
    VQS_VQSObject_AddRef(h);
    // The list holds references to the systems, so none can go away while the handler is being
    // taken out of it. A handler registered with no system gives n = 0 and the call succeeds.
    VQSObject *systems = nullptr;
    int32_t n = 0;
    int16_t st = VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &systems, &n);
    for (int32_t i = 0; st == 0 && i < n; ++i) st = VQS_VQSErrorSystem_DeregisterErrorHandler(systems[i], h);
    if (systems) VQSObject_ReleaseRefList(systems, n);
    // This may be the handler's last reference, so h must not be used below and the caller's
    // handle may no longer be valid.
    release(h);
    if (st != 0) {
        TB_CORE_CALL(kLocDeregister, st);
        return -1;
    }
    return 0;
}

int16_t ZEDeRegisterAllErrorHandlers(intptr_t) {
    int16_t st = 0;
    int32_t id = current_system_id(kLocDeregisterAll, st);
    if (st != 0) return -1;
    // Goes through the id, so failures from here on are recorded at kLocDeregisterAllBySystem and
    // not at kLocDeregisterAll.
    return ZEDeRegisterAllErrorHandlersBySystem(id);
}

int16_t ZEDeRegisterAllErrorHandlersBySystem(int32_t id) {
    VQSObject sys = find_system(false, id, kLocDeregisterAllBySystem);
    if (!sys) return -1;
    int16_t st = deregister_all(sys, kLocDeregisterAllBySystem);
    release(sys);
    return st;
}

int16_t ZEDisableHandler(intptr_t, intptr_t handle) { return set_status(handle, -1, kLocDisable); }
int16_t ZEEnableHandler(intptr_t, intptr_t handle) { return set_status(handle, 0, kLocEnable); }

int16_t ZEIsHandlerEnabled(intptr_t, intptr_t handle) {
    VQSObject h = handler_of(handle, kLocIsEnabled);
    if (!h) return -1;
    int32_t status = -1;
    int16_t st = VQS_VQSErrorHandler_GetStatus(h, &status);
    if (st != 0) {
        TB_CORE_CALL(kLocIsEnabled, st);
        return -1;
    }
    // Any status other than 0 counts as disabled. The caller sees the same -1 for a disabled
    // handler and for a failed call; only a failure leaves an error record.
    return status == 0 ? 0 : -1;
}

int16_t ZEGetErrorHandlerList(intptr_t, intptr_t **handlers, int32_t *count) {
    // Each output is cleared on its own before the check, so one that was given is reset even when
    // the other is null.
    if (handlers) *handlers = nullptr;
    if (count) *count = 0;
    if (!handlers || !count) {
        TB_CORE_INVALID(kLocList);
        return -1;
    }
    int16_t st = 0;
    int32_t id = current_system_id(kLocList, st);
    if (st != 0) return -1;
    return ZEGetErrorHandlerListBySystem(id, handlers, count);
}

int16_t ZEGetErrorHandlerListBySystem(int32_t id, intptr_t **handlers, int32_t *count) {
    if (handlers) *handlers = nullptr;
    if (count) *count = 0;
    if (!handlers || !count) {
        TB_CORE_INVALID(kLocListBySystem);
        return -1;
    }
    // The reference keeps the system, and with it the listed handlers it holds, in place while the
    // array is filled.
    VQSObject sys = find_system(false, id, kLocListBySystem);
    if (!sys) return -1;
    int16_t st = list_of(sys, handlers, count, kLocListBySystem);
    release(sys);
    return st;
}

int16_t ZEGetHandlerSystemID(intptr_t handle, int32_t *id) {
    VQSObject h = handler_of(handle, kLocSystemId);
    if (!h) return -1;
    if (!id) {
        TB_CORE_INVALID(kLocSystemId);
        return -1;
    }
    VQSObject *systems = nullptr;
    int32_t n = 0;
    int16_t st = VQS_VQSErrorHandler_GetRegisteredErrorSystemList(h, &systems, &n);
    // A handler can be registered with several systems; only the first one's id is given.
    if (st == 0 && n > 0) st = VQS_VQSErrorSystem_GetID(systems[0], id);
    if (systems) VQSObject_ReleaseRefList(systems, n);
    if (st != 0) {
        TB_CORE_CALL(kLocSystemId, st);
        return -1;
    }
    return 0;
}

// ======================= settings =======================

int16_t ZEGetHandlerType(intptr_t, intptr_t h, int32_t *v) { return get_int(h, Field::Type, v); }
int16_t ZEGetHandlerErrorType(intptr_t, intptr_t h, int32_t *v) { return get_int(h, Field::MatchType, v); }
int16_t ZEGetHandlerErrorCode(intptr_t, intptr_t h, int32_t *v) { return get_int(h, Field::MatchCode, v); }
int16_t ZEGetHandlerErrorLocation(intptr_t, intptr_t h, int32_t *v) { return get_int(h, Field::MatchLocation, v); }
int16_t ZEGetHandlerErrorMessage(intptr_t, intptr_t h, int32_t *v) { return get_int(h, Field::MatchMessage, v); }

int16_t ZEGetHandlerData(intptr_t, intptr_t handle, char **data) {
    VQSObject h = handler_of(handle, kLocGet);
    if (!h) return -1;
    if (!data) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    // A handler without a datum gives null and status 0, so the caller has to check the pointer as
    // well as the status.
    TBStatus st = read_string(h, kPropData, data);
    if (st != 0) {
        TB_CORE_CALL(kLocGet, st);
        return -1;
    }
    return 0;
}

int16_t ZEGetHandlerWildcardString(intptr_t, intptr_t handle, char **wildcard) {
    VQSObject h = handler_of(handle, kLocGet);
    if (!h) return -1;
    if (!wildcard) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    int16_t st = VQS_VQSErrorHandler_GetMatchErrorString(h, wildcard);
    if (st != 0) {
        TB_CORE_CALL(kLocGet, st);
        return -1;
    }
    return 0;
}

int16_t ZEGetHandlerFunction(intptr_t, intptr_t handle, ZEPrintProc *function) {
    VQSObject h = handler_of(handle, kLocGet);
    if (!h) return -1;
    if (!function) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    intptr_t raw = 0;
    // An unset function gives null with status 0. A function set through a wide form comes back
    // under the narrow type too and must be cast to ZEPrintProcW before it is called.
    TBStatus st = read_raw(h, kPropFunction, &raw);
    *function = reinterpret_cast<ZEPrintProc>(raw);
    if (st != 0) {
        TB_CORE_CALL(kLocGet, st);
        return -1;
    }
    return 0;
}

int16_t ZEGetHandlerThreadInfo(intptr_t, intptr_t, int32_t *, int32_t *) {
    // Neither the handle nor the output pointers are looked at: the call registers an error and
    // fails for any arguments, leaving the outputs as they were.
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocGet, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

int16_t ZESetHandlerType(intptr_t, intptr_t h, int32_t v) { return set_int(h, Field::Type, v); }
int16_t ZESetHandlerErrorType(intptr_t, intptr_t h, int32_t v) { return set_int(h, Field::MatchType, v); }
int16_t ZESetHandlerErrorCode(intptr_t, intptr_t h, int32_t v) { return set_int(h, Field::MatchCode, v); }
int16_t ZESetHandlerErrorLocation(intptr_t, intptr_t h, int32_t v) { return set_int(h, Field::MatchLocation, v); }
int16_t ZESetHandlerErrorMessage(intptr_t, intptr_t h, int32_t v) { return set_int(h, Field::MatchMessage, v); }

int16_t ZESetHandlerData(intptr_t, intptr_t handle, const char *data) {
    VQSObject h = handler_of(handle, kLocSet);
    if (!h) return -1;
    // flat_perform reads the datum anew for each record, so for a logging handler the new path
    // takes effect with the next one.
    TBStatus st = store_property(h, kPropData, [&](VQSObject ud) { return VQUDSetStringA(ud, data); });
    if (st != 0) {
        TB_CORE_CALL(kLocSet, st);
        return -1;
    }
    return 0;
}

int16_t ZESetHandlerWildcardString(intptr_t, intptr_t handle, const char *wildcard) {
    VQSObject h = handler_of(handle, kLocSet);
    if (!h) return -1;
    int16_t st = VQS_VQSErrorHandler_SetMatchErrorString(h, wildcard);
    if (st != 0) {
        TB_CORE_CALL(kLocSet, st);
        return -1;
    }
    return 0;
}

int16_t ZESetHandlerFunction(intptr_t, intptr_t h, ZEPrintProc f) { return set_function(h, f, -1); }
int16_t ZESetHandlerFunctionW(intptr_t, intptr_t h, ZEPrintProcW f) {
    return set_function(h, reinterpret_cast<ZEPrintProc>(f), 0);
}

int16_t ZESetHandlerThreadInfo(intptr_t, intptr_t, int32_t, int32_t) {
    // Fails in the same way as its getter, without touching the handler.
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSet, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// ======================= registration =======================

void ZEVRegisterErrorW(void *object, int32_t line, int32_t type, int32_t code, int32_t location, int32_t message,
                       const TBWChar *format, va_list args) {
    // The two nulls leave out the source file and the date. The argument list is passed on as it
    // is, and ending it remains the caller's task.
    ZEVRegisterErrorExW(object, nullptr, nullptr, line, type, code, location, message, format, args);
}

// ======================= kept stack texts =======================

namespace {
// Owns one text at a time and frees it when the thread's record ends.
struct KeptText {
    char *text = nullptr;
    ~KeptText() { cp_freeA(text); }
    char *keep(char *fresh) {
        // The earlier text is freed here, which is what ends the life of the pointer returned by
        // the previous call. A null fresh text leaves nothing kept and returns null.
        cp_freeA(text);
        text = fresh;
        return text;
    }
};

// One per thread and function, freed when the thread ends (a ThreadRecord: a call in the
// thread's last destructors keeps its text as any other).
struct KeptStack : KeptText {};
// A type of its own because ThreadRecord is chosen by type: with a shared one, a call of either
// function would free the text handed out by the other.
struct KeptStackBySystem : KeptText {};

// The text kept in the calling thread's record; freed at once when there is no record.
template <typename Kept> char *kept_text(char *fresh) {
    if (KeptText *kept = ::tb::platform::ThreadRecord<Kept>::get()) return kept->keep(fresh);
    cp_freeA(fresh);
    return nullptr;
}
} // namespace

namespace flat {
// The inner call needs its full qualification: inside this namespace the plain name would find
// this function again and recurse without end. The new copy is made before kept_text frees the old
// one.
char *ZEGetErrorStack(intptr_t reserved) { return kept_text<KeptStack>(::tb::core::ZEGetErrorStack(reserved)); }
char *ZEGetErrorStackBySystem(int32_t id) { return kept_text<KeptStackBySystem>(::tb::core::ZEGetErrorStackBySystem(id)); }
} // namespace flat

} // namespace tb::core
