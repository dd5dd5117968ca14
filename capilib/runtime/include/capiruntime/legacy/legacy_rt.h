// What every legacy forwarder shares: the binding of a procedure id to core's
// implementation, and the temporaries of the string conversions.
//
// A forwarder keeps one cache entry (procedure and string kind, published as one pair).
// Its first call fetches the kind, then the procedure, through the "com.vexo.VQS_API"
// interface of the global VQX object; a failed fetch is told through the default
// reporter and leaves the entry empty, so the next call tries again.
//
// The conversion temporaries are small RAII holders: each converts on construction (or
// after the call), and frees what it made of the implementation's kind when it goes out
// of scope, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "capiruntime/frame/proc_pair.h"
#include "capiruntime/frame/seam.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

extern "C" {
TB_API VQSObject VQSGetGlobalVQX(void);
TB_API VQSObject VQSGetGlobalVQXW(void);
TB_API void VQSSetGlobalVQX(VQSObject vqx);
TB_API void VQSSetGlobalVQXW(VQSObject vqx);
}

namespace tb::legacy {

inline constexpr int32_t kProcedureCount = 818;
inline constexpr const char *kInterfaceName = "com.vexo.VQS_API";
inline constexpr uint32_t kInterfaceVersion = 0x01010300u;

// ---- binding ----

struct Cache {
    frame::ProcPair pair;
};

// Registers a forwarder file's cache entries, so that reset_for_tests() finds them.
bool register_caches(Cache *caches, int32_t count);

// Fetches the procedure of the id with its kind and caches them; null (nothing cached)
// when a fetch fails, the failure reported.
VQSProc fetch_and_bind(Cache &cache, int32_t id, int32_t &kind);

// The procedure of the id with its kind: from the cache, or fetched and cached. Null
// (nothing cached) when a fetch fails; the failure has been reported. The cached case is
// inline: every forwarder of the library starts with it.
inline VQSProc bind(Cache &cache, int32_t id, int32_t &kind) {
    const frame::ProcPair::Value v = cache.pair.load();
    if (v.proc) {
        kind = v.kind;
        return v.proc;
    }
    return fetch_and_bind(cache, id, kind);
}

// True once the cache entry holds a procedure (nothing is fetched).
inline bool bound(const Cache &cache) { return cache.pair.load().proc != nullptr; }

// Registers the refusal of a call whose procedure takes the other string kind and which
// has no conversion (message 144 at the function's location).
void refuse(int32_t location);

// An object argument that ended with ShutdownVQS (its class records are gone): registers
// message 107 at the form's location with the text "<function>: the <which> ended with
// ShutdownVQS: ..." and answers true; false for any other object or null. Every forwarder
// tests each object it is handed, in the order of the parameters, before anything else.
// The test itself is inline: until an object has ended it is one flag's load.
bool earlier_refusal(const char *function, int32_t location, VQSObject argument, const char *which);
inline bool earlier_refused(const char *function, int32_t location, VQSObject argument, const char *which) {
    return argument && frame::of_earlier_start(argument) && earlier_refusal(function, location, argument, which);
}
// A list of objects: each entry in turn, the refusal naming its index ("the entry 2 of the
// <which> ..."); a null list or a count below 1 holds none.
bool earlier_list_refused(const char *function, int32_t location, const VQSObject *list, int32_t count,
                          const char *which);

// An object argument whose methods the implementation calls, of another interface than the
// one it needs (`name`, `nameA`: that interface's class name): registers message 107 at the
// form's location with the text "<function>: the <which> needs an object of the interface
// <nameA>, but was given an object of the class <class>" and answers true; false for an
// object of the interface, for null (the implementation's to judge) and for an object of an
// earlier start (refused before, by earlier_refused). The frame's own test of an argument.
bool interface_refused(const char *function, int32_t location, VQSObject argument, const char16_t *name,
                       const char *nameA, const char *which);

// A forwarder given a null argument (`which` names the first: "pattern (its first
// argument)"; null when none is null, and then nothing is read): when the call ends with a
// refusal that says nothing (the thread's newest record, registered during the call, is
// message 107 without a text, or a 118 over one), the refusal is recorded again at the
// form's location naming the form and the argument ("<function>: the <which> is null"), so
// every refusal of a null says which function refused and what.
class NullNamer {
  public:
    NullNamer(const char *function, int32_t location, const char *which)
        : function_(function), which_(which), location_(location), seed_(which ? seed() : 0) {}
    ~NullNamer() {
        if (which_) name(function_, location_, which_, seed_);
    }
    NullNamer(const NullNamer &) = delete;
    NullNamer &operator=(const NullNamer &) = delete;

  private:
    static int32_t seed();
    static void name(const char *function, int32_t location, const char *which, int32_t seed);
    const char *function_;
    const char *which_;
    int32_t location_;
    int32_t seed_;
};

// The two fetchers with the default reporter: 0, or -1 after a report.
int16_t StubGetProcedure(int32_t id, VQSProc *proc);
int16_t StubGetProcedureMultibyte(int32_t id, int32_t *kind);

// Reads the global VQX object without the report of VQSGetGlobalVQX.
VQSObject global_vqx_quiet();

// After ShutdownVQS: a status of 0 means the registry and the procedure-table object are
// deleted, so the global VQX object and the kept interface objects are forgotten (not
// released). Bound forms keep their procedures; the next start-up sets the object again.
void after_shutdown(int16_t status);
// The same forgetting after a start-up that failed: no system ran, none stopped.
void forget_system();

// The running state of a process in which nothing is bound and no registry is set: 500
// (stopped) once ShutdownVQS has stopped a system, 100 (not started) before any start.
inline constexpr int32_t kRunningStateNotStarted = 100;
inline constexpr int32_t kRunningStateStopped = 500;
int32_t running_state_unbound();

// Tests only: empties every cache entry and drops the interface objects, so a test can
// bind the forwarders again against another procedure table.
void reset_for_tests();

// ---- conversions between the system code page (UTF-8) and UTF-16 ----
// Each gives 0 with a new string in *out (null in, null out), or -1 after registering
// why (out set to null).
int32_t ConvertAToW(const char *in, TBWChar **out);
int32_t ConvertWToA(const TBWChar *in, char **out);
int32_t ConvertAToWN(const char *in, int32_t count, TBWChar **out);
int32_t ConvertWToAN(const TBWChar *in, int32_t count, char **out);
int32_t ConvertArrayAToW(const char *const *in, int32_t count, TBWChar ***out);
int32_t ConvertArrayWToA(const TBWChar *const *in, int32_t count, char ***out);
int32_t ConvertCharAToW(char in, TBWChar *out);
int32_t ConvertCharWToA(TBWChar in, char *out);

// Tests only: the conversion that follows `after` successful ones on this thread fails
// as if the system could not convert (-1: none).
void set_conversion_fault(int32_t after);

// Overloads by direction, for the holders below.
inline int32_t convert(const char *in, TBWChar **out) { return ConvertAToW(in, out); }
inline int32_t convert(const TBWChar *in, char **out) { return ConvertWToA(in, out); }
inline int32_t convert_array(const char *const *in, int32_t n, TBWChar ***out) {
    return ConvertArrayAToW(in, n, out);
}
inline int32_t convert_array(const TBWChar *const *in, int32_t n, char ***out) {
    return ConvertArrayWToA(in, n, out);
}
inline int32_t convert_char(char in, TBWChar *out) { return ConvertCharAToW(in, out); }
inline int32_t convert_char(TBWChar in, char *out) { return ConvertCharWToA(in, out); }
inline void free_text(char *p) { cp_freeA(p); }
inline void free_text(TBWChar *p) { cp_freeW(p); }
inline void free_list(char **list, int32_t n) { if (list) cp_freelistA(&list, n < 0 ? 0 : n); }
inline void free_list(TBWChar **list, int32_t n) { if (list) cp_freelistW(&list, n < 0 ? 0 : n); }

// The other string unit.
template <class C> struct OtherOf;
template <> struct OtherOf<char> { using type = TBWChar; };
template <> struct OtherOf<TBWChar> { using type = char; };
template <class C> using Other = typename OtherOf<C>::type;

// A string in: a converted copy for the call, freed afterwards (unless released to an
// implementation that takes it over).
template <class C> class InText {
  public:
    explicit InText(const C *in) { ok_ = convert(in, &tmp_) == 0; }
    ~InText() { free_text(tmp_); }
    InText(const InText &) = delete;
    InText &operator=(const InText &) = delete;
    bool ok() const { return ok_; }
    Other<C> *get() const { return tmp_; }
    void release() { tmp_ = nullptr; }

  private:
    Other<C> *tmp_ = nullptr;
    bool ok_ = false;
};

// A single character in.
template <class C> class CharIn {
  public:
    explicit CharIn(C in) { ok_ = convert_char(in, &c_) == 0; }
    bool ok() const { return ok_; }
    Other<C> get() const { return c_; }

  private:
    Other<C> c_{};
    bool ok_ = false;
};

// A string out: the implementation writes a string of its kind into a temporary, which
// becomes a new string of the caller's kind stored through the caller's pointer. An
// optional one passes null on for a null caller pointer.
template <class C> class OutText {
  public:
    OutText(C **dst, bool optional) : dst_(dst), optional_(optional) {}
    ~OutText() { free_text(tmp_); }
    OutText(const OutText &) = delete;
    OutText &operator=(const OutText &) = delete;
    Other<C> **addr() { return optional_ && !dst_ ? nullptr : &tmp_; }
    // A string delivered for a null caller pointer cannot be stored: the conversion
    // reports the missing out argument and fails.
    bool finish() {
        if (!dst_) return optional_ || !tmp_ || convert(tmp_, static_cast<C **>(nullptr)) == 0;
        C *r = nullptr;
        if (convert(tmp_, &r) != 0) {
            *dst_ = nullptr;
            return false;
        }
        *dst_ = r;
        return true;
    }

  private:
    C **dst_;
    bool optional_;
    Other<C> *tmp_ = nullptr;
};

// A string pointer in and out: the caller's string is converted into a temporary whose
// address the implementation gets; afterwards the temporary's string becomes a new
// string stored through the caller's pointer. The caller's old string is left alone.
template <class C> class InOutText {
  public:
    explicit InOutText(C **dst) : dst_(dst) { ok_ = !dst || convert(*dst, &tmp_) == 0; }
    ~InOutText() { free_text(tmp_); }
    InOutText(const InOutText &) = delete;
    InOutText &operator=(const InOutText &) = delete;
    bool ok() const { return ok_; }
    Other<C> **addr() { return dst_ ? &tmp_ : nullptr; }
    bool finish() {
        if (!dst_) return true;
        C *r = nullptr;
        if (convert(tmp_, &r) != 0) return false;
        *dst_ = r;
        return true;
    }

  private:
    C **dst_;
    Other<C> *tmp_ = nullptr;
    bool ok_ = false;
};

// A list in with its count: a converted list for the call, freed afterwards. A count
// below 1 passes no list.
template <class C> class ListIn {
  public:
    ListIn(const C *const *in, int32_t count) : n_(count) { ok_ = convert_array(in, n_, &tmp_) == 0; }
    ~ListIn() { free_list(tmp_, n_); }
    ListIn(const ListIn &) = delete;
    ListIn &operator=(const ListIn &) = delete;
    bool ok() const { return ok_; }
    Other<C> **get() const { return tmp_; }

  private:
    int32_t n_;
    Other<C> **tmp_ = nullptr;
    bool ok_ = false;
};

// A list out: the implementation's list becomes a new list of the caller's kind stored
// through the caller's pointer (null for no list or a count below 1); the
// implementation's list is freed whether or not the conversion succeeded.
template <class C> class ListOut {
  public:
    explicit ListOut(C ***dst) : dst_(dst) {}
    ~ListOut() { free_list(tmp_, n_); }
    ListOut(const ListOut &) = delete;
    ListOut &operator=(const ListOut &) = delete;
    Other<C> ***addr() { return &tmp_; }
    bool finish(int32_t count) {
        n_ = count;
        C **r = nullptr;
        int32_t st = convert_array(const_cast<const Other<C> *const *>(tmp_), count, &r);
        if (dst_) *dst_ = st == 0 ? r : nullptr;
        else free_list(r, count);
        return st == 0;
    }

  private:
    C ***dst_;
    Other<C> **tmp_ = nullptr;
    int32_t n_ = 0;
};

// Room for `count` records of `size` bytes: false after registering the refusal of a
// negative count (107) or a size that does not fit (108), at the location of the list
// conversion of that direction.
bool entries_room(int32_t count, size_t size, bool to_wide, size_t &bytes);

// A new zero-filled table of `count` records of the implementation's kind, for a list
// converted from the caller's kind `C`; null when the count is refused or the memory is
// short (both registered as entries_room does).
template <class C, class To> To *new_entries(int32_t count) {
    size_t bytes = 0;
    if (!entries_room(count, sizeof(To), std::is_same_v<C, char>, bytes)) return nullptr;
    To *table = static_cast<To *>(zt_cmalloc(static_cast<ptrdiff_t>(bytes ? bytes : 1)));
    if (!table) entries_room(-2, 0, std::is_same_v<C, char>, bytes);
    return table;
}

// Records in with their count: each record is a text `name` and two values `version` and
// `value`; the call gets a new array of records of the implementation's kind, their texts
// converted (null stays null) and their values copied. A null array passes null; a
// negative count is refused.
template <class C, class From, class To> class EntriesIn {
  public:
    EntriesIn(const From *in, int32_t count) {
        if (!in) {
            ok_ = true;
            return;
        }
        tmp_ = new_entries<C, To>(count);
        if (!tmp_) return;
        for (; n_ < count; ++n_) {
            Other<C> *name = nullptr;
            if (convert(in[n_].name, &name) != 0) return;
            tmp_[n_].name = name;
            tmp_[n_].version = in[n_].version;
            tmp_[n_].value = in[n_].value;
        }
        ok_ = true;
    }
    ~EntriesIn() {
        if (!tmp_) return;
        for (int32_t i = 0; i < n_; ++i) free_text(const_cast<Other<C> *>(tmp_[i].name));
        zt_free(tmp_);
    }
    EntriesIn(const EntriesIn &) = delete;
    EntriesIn &operator=(const EntriesIn &) = delete;
    bool ok() const { return ok_; }
    const To *get() const { return tmp_; }

  private:
    To *tmp_ = nullptr;
    int32_t n_ = 0;
    bool ok_ = false;
};

// A table of function-call records in with its count: each record's three texts (name,
// parameter types, description) converted in that order, its three values copied, into a
// new zero-filled table of the implementation's kind. A failed conversion leaves ok()
// false; every text converted so far and the table are freed by the destructor (null
// texts are skipped). A null table passes null; a negative count is refused.
template <class C, class From, class To> class CallsIn {
  public:
    CallsIn(const From *in, int32_t count) {
        if (!in) {
            ok_ = true;
            return;
        }
        tmp_ = new_entries<C, To>(count);
        if (!tmp_) return;
        for (; n_ < count; ++n_) {
            To &to = tmp_[n_];
            to.id = in[n_].id;
            to.flags = in[n_].flags;
            to.version = in[n_].version;
            if (!text(in[n_].name, to.name) || !text(in[n_].parameterTypes, to.parameterTypes) ||
                !text(in[n_].description, to.description)) {
                ++n_; // this record's converted texts are freed with the others
                return;
            }
        }
        ok_ = true;
    }
    ~CallsIn() {
        if (!tmp_) return;
        for (int32_t i = 0; i < n_; ++i) {
            free_text(const_cast<Other<C> *>(tmp_[i].name));
            free_text(const_cast<Other<C> *>(tmp_[i].parameterTypes));
            free_text(const_cast<Other<C> *>(tmp_[i].description));
        }
        zt_free(tmp_);
    }
    CallsIn(const CallsIn &) = delete;
    CallsIn &operator=(const CallsIn &) = delete;
    bool ok() const { return ok_; }
    const To *get() const { return tmp_; }

  private:
    static bool text(const C *from, const Other<C> *&to) {
        Other<C> *t = nullptr;
        if (convert(from, &t) != 0) return false;
        to = t;
        return true;
    }
    To *tmp_ = nullptr;
    int32_t n_ = 0;
    bool ok_ = false;
};

// A record of four strings out (the platform record), in a block of zt_malloc.
template <class C> class RecordOut {
  public:
    explicit RecordOut(C ***dst) : dst_(dst) {}
    ~RecordOut() { release_record(tmp_); }
    RecordOut(const RecordOut &) = delete;
    RecordOut &operator=(const RecordOut &) = delete;
    Other<C> ***addr() { return &tmp_; }
    // False when the implementation gave no record or a string does not convert; then
    // the caller's pointer holds null and nothing of the call stays allocated.
    bool finish() {
        if (dst_) *dst_ = nullptr;
        if (!tmp_ || !dst_) return false;
        auto **rec = static_cast<C **>(zt_malloc(4 * static_cast<ptrdiff_t>(sizeof(C *))));
        if (!rec) return false;
        for (int i = 0; i < 4; ++i) rec[i] = nullptr;
        for (int i = 0; i < 4; ++i) {
            if (convert(tmp_[i], &rec[i]) != 0) {
                release_record(rec);
                return false;
            }
        }
        *dst_ = rec;
        return true;
    }

  private:
    template <class T> static void release_record(T **rec) {
        if (!rec) return;
        for (int i = 0; i < 4; ++i) free_text(rec[i]);
        zt_free(rec);
    }
    C ***dst_;
    Other<C> **tmp_ = nullptr;
};

// A caller's buffer that receives a short name (a gopher type's code or name): the
// implementation writes into a buffer of its own kind, whose text is converted and copied
// with its terminator into the caller's buffer (which must hold it, as the other form's
// buffer must). A null caller buffer passes null.
template <class C> class NameBuffer {
  public:
    explicit NameBuffer(C *dst) : dst_(dst) {}
    NameBuffer(const NameBuffer &) = delete;
    NameBuffer &operator=(const NameBuffer &) = delete;
    Other<C> *addr() { return dst_ ? tmp_ : nullptr; }
    bool finish() {
        if (!dst_) return true;
        tmp_[kRoom - 1] = 0; // whatever the implementation wrote, the text ends in the buffer
        C *r = nullptr;
        if (convert(static_cast<const Other<C> *>(tmp_), &r) != 0 || !r) return false;
        size_t i = 0;
        for (; r[i]; ++i) dst_[i] = r[i];
        dst_[i] = 0;
        free_text(r);
        return true;
    }

  private:
    static constexpr size_t kRoom = 256;
    C *dst_;
    Other<C> tmp_[kRoom] = {};
};

// The parts of a MIME text out: type, subtype, optional key and value lists and their
// 16-bit count. The implementation fills parts of its own kind (a list the caller did
// not ask for is not requested); afterwards all parts are converted, and only when every
// conversion succeeds are they stored through the caller's pointers, so a failure leaves
// no part for the caller to release. The implementation's parts are freed in either case.
template <class C> class MimeParts {
  public:
    MimeParts(C **type, C **subtype, C ***keys, C ***values, int16_t *count)
        : type_(type), subtype_(subtype), keys_(keys), values_(values), count_(count) {}
    ~MimeParts() {
        const int32_t n = count();
        free_text(ntype_);
        free_text(nsubtype_);
        free_list(nkeys_, n);
        free_list(nvalues_, n);
    }
    MimeParts(const MimeParts &) = delete;
    MimeParts &operator=(const MimeParts &) = delete;
    Other<C> **type() { return &ntype_; }
    Other<C> **subtype() { return &nsubtype_; }
    Other<C> ***keys() { return keys_ ? &nkeys_ : nullptr; }
    Other<C> ***values() { return values_ ? &nvalues_ : nullptr; }
    bool finish() {
        const int32_t n = count();
        C *t = nullptr;
        C *s = nullptr;
        C **k = nullptr;
        C **v = nullptr;
        bool ok = text(ntype_, type_, t) && text(nsubtype_, subtype_, s) &&
                  (!keys_ || convert_array(const_cast<const Other<C> *const *>(nkeys_), n, &k) == 0) &&
                  (!values_ || convert_array(const_cast<const Other<C> *const *>(nvalues_), n, &v) == 0);
        if (!ok) {
            free_text(t);
            free_text(s);
            free_list(k, n);
            free_list(v, n);
            return false;
        }
        if (type_) *type_ = t;
        if (subtype_) *subtype_ = s;
        if (keys_) *keys_ = k;
        if (values_) *values_ = v;
        return true;
    }

  private:
    int32_t count() const { return count_ ? *count_ : 0; }
    // A part delivered for a null caller pointer cannot be stored: the conversion reports
    // the missing out argument and fails.
    static bool text(const Other<C> *from, C **dst, C *&to) {
        if (!dst) return !from || convert(from, static_cast<C **>(nullptr)) == 0;
        return convert(from, &to) == 0;
    }
    C **type_;
    C **subtype_;
    C ***keys_;
    C ***values_;
    int16_t *count_;
    Other<C> *ntype_ = nullptr;
    Other<C> *nsubtype_ = nullptr;
    Other<C> **nkeys_ = nullptr;
    Other<C> **nvalues_ = nullptr;
};

// A new string result: converted into a new string of the caller's kind; the
// implementation's string is freed in either case. Null for a failed conversion.
template <class C> C *new_result(Other<C> *r) {
    C *out = nullptr;
    if (convert(r, &out) != 0) out = nullptr;
    free_text(r);
    return out;
}

// A kept result: the converted text of the form's last call on this thread, which the
// caller does not free; the next call of the form on the same thread (or the thread's
// end) frees it. The implementation's own string is not freed.
template <class C> class Held {
  public:
    Held() = default;
    ~Held() { clear(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    void clear() {
        free_text(text_);
        text_ = nullptr;
    }
    bool take(const Other<C> *r) { return convert(r, &text_) == 0; }
    C *get() const { return text_; }

  private:
    C *text_ = nullptr;
};

} // namespace tb::legacy
