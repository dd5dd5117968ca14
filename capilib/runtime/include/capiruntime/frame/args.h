// Argument wrappers of the generated C functions. One wrapper stands at every argument
// position after the object. Each one
//   clear()          stores the out-parameter's default (out-parameters only);
//   clear_missing()  (optional) stores what a method that its object's table lacks
//                    answers with, when that differs from the default;
//   prepare(toWide)  makes the temporary of the implementation's kind (text only);
//   narrow(), wide() gives the argument for a narrow or a wide implementation;
//   finish(fromWide) converts a text result back into the caller's out-parameter;
// and frees its temporaries when it dies, whichever way the call ended.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "capiruntime/frame/kept.h"
#include "capiruntime/frame/seam.h"

namespace tb::frame {

template <class C> using Other = std::conditional_t<std::is_same_v<C, char>, char16_t, char>;

// A value that passes unchanged (numbers, objects, procedures, octet buffers, counts).
template <class T> struct Plain {
    T value;
    explicit Plain(T v) : value(v) {}
    void clear() {}
    int32_t prepare(bool) { return 0; }
    T narrow() const { return value; }
    T wide() const { return value; }
    int32_t finish(bool) { return 0; }
};

// An out or in-out parameter of a non-text type; `def` is its default, `missing` what
// an optional method answers with when the object's table lacks it (the default
// unless the definition names another).
template <class T> struct Out {
    T *ptr;
    T def;
    bool clears;
    T missing;
    Out(T *p, T d, bool isOut = true) : ptr(p), def(d), clears(isOut), missing(d) {}
    Out(T *p, T d, bool isOut, T whenMissing) : ptr(p), def(d), clears(isOut), missing(whenMissing) {}
    void clear() {
        if (ptr && clears) *ptr = def;
    }
    void clear_missing() {
        if (ptr && clears) *ptr = missing;
    }
    int32_t prepare(bool) { return 0; }
    T *narrow() const { return ptr; }
    T *wide() const { return ptr; }
    int32_t finish(bool) { return 0; }
};

// An object out that the caller owns once the call succeeded (a form that was read): when
// an output after it fails to convert, the function fails, so the object is destroyed
// with `destroy` and the caller finds null rather than an object it was told it has not.
struct OwnedOut : Out<VQSObject> {
    void (*destroy)(VQSObject);
    OwnedOut(VQSObject *p, void (*d)(VQSObject)) : Out<VQSObject>(p, nullptr), destroy(d) {}
    void drop() {
        if (!ptr || !*ptr) return;
        VQSObject object = *ptr;
        *ptr = nullptr;
        destroy(object);
    }
};

// An in string of the caller's kind C.
template <class C> struct StrIn {
    using O = Other<C>;
    const C *given;
    O *temp = nullptr;
    explicit StrIn(const C *p) : given(p) {}
    StrIn(const StrIn &) = delete;
    ~StrIn() { free_text(temp); }
    void clear() {}
    int32_t prepare(bool) { return convert(given, -1, &temp); }
    const char *narrow() const {
        if constexpr (std::is_same_v<C, char>) return given; else return temp;
    }
    const char16_t *wide() const {
        if constexpr (std::is_same_v<C, char16_t>) return given; else return temp;
    }
    int32_t finish(bool) { return 0; }
};

// What every out string shares: the caller's address, the temporary of the other kind
// that a converting call hands the implementation (only when the caller asked for the
// string), and the addresses that each kind of slot receives.
template <class C> struct TextOutBase {
    using O = Other<C>;
    C **ptr;
    O *temp = nullptr;
    bool converting = false;
    explicit TextOutBase(C **p) : ptr(p) {}
    TextOutBase(const TextOutBase &) = delete;
    void clear() {
        if (ptr) *ptr = nullptr;
    }
    int32_t prepare(bool) {
        converting = true;
        return 0;
    }
    O **other() { return ptr ? &temp : nullptr; }
    char **narrow() {
        if constexpr (std::is_same_v<C, char>) return ptr; else return other();
    }
    char16_t **wide() {
        if constexpr (std::is_same_v<C, char16_t>) return ptr; else return other();
    }
};

// An out string: the implementation returns a new string of its kind; the caller gets
// a new string of its own kind.
template <class C> struct StrOut : TextOutBase<C> {
    using TextOutBase<C>::TextOutBase;
    ~StrOut() { free_text(this->temp); }
    int32_t finish(bool) {
        if (!this->converting || !this->ptr) return 0;
        return convert(this->temp, -1, this->ptr);
    }
    // After a failed call or conversion of a method with several optional text outs:
    // every text handed back, the caller's and the temporary, is freed and the caller
    // finds null in every out.
    void discard() {
        free_text(this->temp);
        this->temp = nullptr;
        if (this->ptr) {
            free_text(*this->ptr);
            *this->ptr = nullptr;
        }
    }
};

// An out string that the implementation keeps (the caller never frees it). For a caller
// of the other kind the frame converts it into a copy kept on the object under `key`
// (frame/kept.h): the same pointer comes back while the text is unchanged. The
// implementation's own string stays the implementation's.
template <class C> struct KeptOut : TextOutBase<C> {
    const char16_t *key;
    VQSObject object = nullptr;
    KeptOut(C **p, const char16_t *k) : TextOutBase<C>(p), key(k) {}
    // The object that keeps the copy (set by the frame before the results are finished).
    void bind(VQSObject o) { object = o; }
    int32_t finish(bool) {
        if (!this->converting || !this->ptr) return 0;
        C *fresh = nullptr;
        if (int32_t st = convert(this->temp, -1, &fresh)) return st;
        return keep_converted(object, key, fresh, this->ptr);
    }
    // Kept copies already handed over stay the object's: nothing is freed.
    void discard() {}
};

// An in array of strings; the count stands at its own position as a Plain.
template <class C> struct ArrIn {
    using O = Other<C>;
    const C *const *given;
    int32_t count;
    O **temp = nullptr;
    ArrIn(const C *const *p, int32_t n) : given(p), count(n) {}
    ArrIn(const ArrIn &) = delete;
    // A null list with a positive count: the implementation would read entries that do
    // not exist, so the call is refused (107) before anything else.
    bool lacks_entries() const { return !given && count > 0; }
    ~ArrIn() {
        if (temp) free_list(temp, count);
    }
    void clear() {}
    int32_t prepare(bool) { return convert_array(given, count, &temp); }
    const char *const *narrow() const {
        if constexpr (std::is_same_v<C, char>) return given; else return temp;
    }
    const char16_t *const *wide() const {
        if constexpr (std::is_same_v<C, char16_t>) return given; else return temp;
    }
    int32_t finish(bool) { return 0; }
};

// An out array of strings with its out count (the count has its own Out wrapper).
template <class C> struct ArrOut {
    using O = Other<C>;
    C ***ptr;
    int32_t *count;
    O **temp = nullptr;
    bool converting = false;
    ArrOut(C ***p, int32_t *n) : ptr(p), count(n) {}
    ArrOut(const ArrOut &) = delete;
    ~ArrOut() {
        if (temp) free_list(temp, count ? *count : 0);
    }
    void clear() {
        if (ptr) *ptr = nullptr;
    }
    int32_t prepare(bool) {
        converting = true;
        return 0;
    }
    O ***other() { return ptr ? &temp : nullptr; }
    char ***narrow() {
        if constexpr (std::is_same_v<C, char>) return ptr; else return other();
    }
    char16_t ***wide() {
        if constexpr (std::is_same_v<C, char16_t>) return ptr; else return other();
    }
    int32_t finish(bool) {
        if (!converting || !ptr) return 0;
        int32_t n = count ? *count : 0;
        int32_t st = convert_array(temp, n, ptr);
        if (st != 0) {
            // The caller finds no list, so no count either: a null list with count N
            // would send the caller's clean-up through a null array.
            free_list(temp, n);
            temp = nullptr;
            if (count) *count = 0;
        }
        return st;
    }
    // A list asked for without the address of its count could never be freed.
    bool lacks_count() const { return ptr && !count; }
    // After a failed call of a method with several list outs: every list handed back,
    // the caller's and the temporary, is freed, and the caller finds null and 0.
    void discard() {
        int32_t n = count ? *count : 0;
        if (temp) {
            free_list(temp, n);
            temp = nullptr;
        }
        if (ptr) {
            if (*ptr) free_list(*ptr, n);
            *ptr = nullptr;
        }
        if (count) *count = 0;
    }
};

// A counted character buffer: the count stands at its own position as CountOf.
template <class C> struct CountedIn {
    using O = Other<C>;
    const C *given;
    int32_t count;
    O *temp = nullptr;
    int32_t tempCount = 0;
    CountedIn(const C *p, int32_t n) : given(p), count(n) {}
    CountedIn(const CountedIn &) = delete;
    ~CountedIn() { free_text(temp); }
    void clear() {}
    int32_t prepare(bool) { return convert(given, count < 0 ? 0 : count, &temp, &tempCount); }
    const char *narrow() const {
        if constexpr (std::is_same_v<C, char>) return given; else return temp;
    }
    const char16_t *wide() const {
        if constexpr (std::is_same_v<C, char16_t>) return given; else return temp;
    }
    int32_t finish(bool) { return 0; }
};

// The count of a counted buffer: the caller's count, or the converted one.
template <class C> struct CountOf {
    const CountedIn<C> &buffer;
    explicit CountOf(const CountedIn<C> &b) : buffer(b) {}
    void clear() {}
    int32_t prepare(bool) { return 0; }
    int32_t pick(bool wideSide) const {
        bool own = std::is_same_v<C, char16_t> == wideSide;
        return own ? buffer.count : buffer.tempCount;
    }
    int32_t narrow() const { return pick(false); }
    int32_t wide() const { return pick(true); }
    int32_t finish(bool) { return 0; }
};

// A single character in.
template <class C> struct CharIn {
    using O = Other<C>;
    C given;
    O temp{};
    explicit CharIn(C c) : given(c) {}
    void clear() {}
    int32_t prepare(bool) { return convert_char(given, &temp); }
    char narrow() const {
        if constexpr (std::is_same_v<C, char>) return given; else return temp;
    }
    char16_t wide() const {
        if constexpr (std::is_same_v<C, char16_t>) return given; else return temp;
    }
    int32_t finish(bool) { return 0; }
};

// A single character out. `wideRoom`: the narrow pointer of a by-procedure form, which
// points to room for a wide character whatever the caller's kind; the preset clears
// both bytes, so a narrow caller finds its character in the first and 0 in the second.
template <class C> struct CharOut {
    using O = Other<C>;
    C *ptr;
    O temp{};
    bool converting = false;
    bool wideRoom = false;
    explicit CharOut(C *p, bool room = false) : ptr(p), wideRoom(room) {}
    void clear() {
        if (!ptr) return;
        if (wideRoom && sizeof(C) < sizeof(char16_t)) {
            // The pointer need not be aligned for a char16_t: clear byte-wise.
            std::memset(ptr, 0, sizeof(char16_t));
        } else {
            *ptr = 0;
        }
    }
    int32_t prepare(bool) {
        converting = true;
        return 0;
    }
    char *narrow() {
        if constexpr (std::is_same_v<C, char>) return ptr; else return ptr ? &temp : nullptr;
    }
    char16_t *wide() {
        if constexpr (std::is_same_v<C, char16_t>) return ptr; else return ptr ? &temp : nullptr;
    }
    int32_t finish(bool) {
        if (!converting || !ptr) return 0;
        return convert_char(temp, ptr);
    }
};

} // namespace tb::frame
