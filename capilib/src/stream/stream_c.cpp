// The input data stream's ReadChars functions: the implementation hands out a counted
// character array of its own form, which reaches the caller converted to the caller's
// form. They run the frame's steps through the generated slot typedefs.
#include <cstdint>
#include <cstdlib>

#include "InputDataStream.h"
#include "InputDataStream_impl.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/stream_functions.h"

namespace {

namespace fr = tb::frame;

// Its address goes into the constexpr descriptor below, so it must keep static storage and be
// declared first.
constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(InputDataStream_CLASS_NAME);
// Both the plain and the by-procedure calls run on this one descriptor, so a change here affects
// every ReadChars entry point.
constexpr fr::Method kReadChars = fr::named(fr::Method{"gen_c/stubs/InputDataStream_stub",
                                                       InputDataStream_LEVEL,
                                                       InputDataStream_Slot_ReadChars,
                                                       0x01000300u,
                                                       InputDataStream_ID_ReadChars,
                                                       InputDataStream_ID_ReadChars + 1,
                                                       fr::Result::Status,
                                                       32,
                                                       fr::Missing::Error,
                                                       true,
                                                       true,
                                                       fr::TextlessKinds::Caller},
                                            "InputDataStream_ReadChars", &kInterface);

// A counted character array out of the caller's form C; the length is its own Out
// wrapper, which the implementation fills before the conversion reads it.
template <class C> struct CharsOut {
    using O = fr::Other<C>;
    C **ptr;
    const int32_t *length;
    // Array in the other form, written through other() and owned here until the destructor frees
    // it.
    O *temp = nullptr;
    // Set only by prepare(); without it finish() leaves the caller's pointer alone.
    bool converting = false;
    // Only the address of the count is kept, because its value is not known until the
    // implementation has run.
    CharsOut(C **p, const int32_t *n) : ptr(p), length(n) {}
    // A copy would share temp and free it a second time.
    CharsOut(const CharsOut &) = delete;
    ~CharsOut() { std::free(temp); }
    void clear() {
        if (ptr) *ptr = nullptr;
    }
    int32_t prepare(bool) {
        converting = true;
        return 0;
    }
    O **other() { return ptr ? &temp : nullptr; }
    // Just one of narrow() and wide() yields the caller's own pointer: with C = char, narrow()
    // returns ptr and wide() returns the address of temp.
    char **narrow() {
        if constexpr (std::is_same_v<C, char>) return ptr; else return other();
    }
    char16_t **wide() {
        if constexpr (std::is_same_v<C, char16_t>) return ptr; else return other();
    }
    // The implementation's count of characters converts; the count stays as it gave it.
    int32_t finish(bool) {
        if (!converting || !ptr || !temp) return 0;
        // A null, zero or negative count converts no characters: -1 gives n = 0, while 5 gives n =
        // 5. *length itself is not changed.
        const int32_t n = length && *length > 0 ? *length : 0;
        return fr::convert(temp, n, ptr);
    }
};

// C and callerKind must agree: char goes with kNarrow, char16_t with kWide.
template <class C> int32_t read_chars(VQSObject object, int32_t callerKind, int32_t count, C **chars,
                                      int32_t *length) {
    // A null object is not refused here but passed on to fr::call. When both addresses are null,
    // the refusal names the characters.
    if (object && (!chars || !length)) {
        TB_FRAME_REFUSE(kReadChars, kReadChars.id, "the address of the %s is null", chars ? "length" : "characters");
        return -1;
    }
    // The same length address serves two wrappers: Out receives the count and CharsOut reads it
    // when converting.
    return fr::call<int32_t, InputDataStream_ReadChars_SlotA, InputDataStream_ReadChars_SlotW>(
        kReadChars, object, callerKind, fr::Plain<int32_t>(count), CharsOut<C>(chars, length),
        fr::Out<int32_t>(length, 0));
}

} // namespace

extern "C" {

// InputDataStream.ReadChars id 128623
int32_t InputDataStream_ReadChars(VQSObject object, int32_t count, char **chars, int32_t *length) {
    return read_chars<char>(object, fr::kNarrow, count, chars, length);
}
int32_t InputDataStream_ReadCharsW(VQSObject object, int32_t count, TBWChar **chars, int32_t *length) {
    return read_chars<char16_t>(object, fr::kWide, count, chars, length);
}
int32_t InputDataStream_ReadCharsByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                        int32_t count, char **chars, int32_t *length) {
    // This path bypasses read_chars, so the address test is repeated; a null object or procedure
    // goes on to call_by_proc.
    if (object && proc && (!chars || !length)) {
        TB_FRAME_REFUSE(kReadChars, kReadChars.id, "the address of the %s is null", chars ? "length" : "characters");
        return -1;
    }
    // The signature says char ** for either form, so callerKind decides the real type; the cast
    // restores it for wide callers.
    if (callerKind == fr::kWide)
        return fr::call_by_proc<int32_t, InputDataStream_ReadChars_SlotA, InputDataStream_ReadChars_SlotW>(
            kReadChars, object, proc, callerKind, procKind, fr::Plain<int32_t>(count),
            CharsOut<char16_t>(reinterpret_cast<char16_t **>(chars), length), fr::Out<int32_t>(length, 0));
    // Every callerKind other than kWide arrives here and is wrapped as narrow, with its value
    // handed on unchanged.
    return fr::call_by_proc<int32_t, InputDataStream_ReadChars_SlotA, InputDataStream_ReadChars_SlotW>(
        kReadChars, object, proc, callerKind, procKind, fr::Plain<int32_t>(count),
        CharsOut<char>(chars, length), fr::Out<int32_t>(length, 0));
}

} // extern "C"
