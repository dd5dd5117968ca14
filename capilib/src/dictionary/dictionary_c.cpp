// The C functions of the dictionary interfaces that depart from the generated pattern:
// the iterator steps (DictionaryIterator_GetNext, _GetNextWithLock), the string step
// (StringDictionaryIterator_GetNextString) and StringDictionary_ConvertToStringList.
// Each runs the frame's steps through the generated slot typedefs; what differs is the
// clean-up after a failure: an item or a lock that the implementation handed out is
// released (so the entry it holds is given free), strings and arrays are freed, and
// every out is cleared, whichever step failed (a key's conversion included). An array
// asked for without its count address is converted with a count of the function's own.
#include <cstdint>
#include <type_traits>

#include "DictionaryIterator.h"
#include "DictionaryIterator_impl.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "StringDictionaryIterator_impl.h"
#include "StringDictionary_impl.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"

namespace {

namespace fr = tb::frame;

constexpr fr::Interface kIterator = TB_FRAME_INTERFACE(DictionaryIterator_CLASS_NAME);
constexpr fr::Interface kStringIterator = TB_FRAME_INTERFACE(StringDictionaryIterator_CLASS_NAME);
constexpr fr::Interface kStringDictionary = TB_FRAME_INTERFACE(StringDictionary_CLASS_NAME);

constexpr fr::Method method(const char *source, int32_t level, int32_t slot, uint32_t version, int32_t id,
                            const char *function, const fr::Interface *iface) {
    return fr::named(fr::Method{source, level, slot, version, id, id + 1, fr::Result::Status, 32,
                                fr::Missing::Error, true, true, fr::TextlessKinds::Caller},
                     function, iface);
}

constexpr fr::Method kM_GetNext = method("gen_c/stubs/DictionaryIterator_stub", DictionaryIterator_LEVEL,
                                         DictionaryIterator_Slot_GetNext, 0x01000300u,
                                         DictionaryIterator_ID_GetNext, "DictionaryIterator_GetNext", &kIterator);
constexpr fr::Method kM_GetNextWithLock = method("gen_c/stubs/DictionaryIterator_stub", DictionaryIterator_LEVEL,
                                                 DictionaryIterator_Slot_GetNextWithLock, 0x01000300u,
                                                 DictionaryIterator_ID_GetNextWithLock,
                                                 "DictionaryIterator_GetNextWithLock", &kIterator);
constexpr fr::Method kM_GetNextString = method("gen_c/stubs/StringDictionaryIterator_stub",
                                               StringDictionaryIterator_LEVEL,
                                               StringDictionaryIterator_Slot_GetNextString, 0x01000300u,
                                               StringDictionaryIterator_ID_GetNextString,
                                               "StringDictionaryIterator_GetNextString", &kStringIterator);
constexpr fr::Method kM_ConvertToStringList = method("gen_c/stubs/StringDictionary_stub", StringDictionary_LEVEL,
                                                     StringDictionary_Slot_ConvertToStringList, 0x01010300u,
                                                     StringDictionary_ID_ConvertToStringList,
                                                     "StringDictionary_ConvertToStringList", &kStringDictionary);

void release(VQSObject *object) {
    if (object && *object) {
        if ((*object)->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(*object);
        *object = nullptr;
    }
}

template <class C> void drop_text(C **text) {
    if (text && *text) {
        fr::free_text(*text);
        *text = nullptr;
    }
}

// The key of a step: as the frame's out string.
template <class C> using KeyOut = fr::StrOut<C>;

// One out array of strings whose count address may be missing: the implementation then
// writes a count of this wrapper's own, so a converted array keeps its length.
template <class C> struct ListOut {
    using O = fr::Other<C>;
    C ***ptr;
    int32_t *count;
    int32_t local = 0;
    O **temp = nullptr;
    bool converting = false;
    ListOut(C ***p, int32_t *n) : ptr(p), count(n) {}
    ListOut(const ListOut &) = delete;
    ~ListOut() {
        if (temp) fr::free_list(temp, length());
    }
    int32_t *count_address() { return count ? count : ptr ? &local : nullptr; }
    int32_t length() {
        int32_t *n = count_address();
        return n ? *n : 0;
    }
    void clear() {
        if (ptr) *ptr = nullptr;
        if (count) *count = 0;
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
        return fr::convert_array(temp, length(), ptr);
    }
    // After a failure: nothing stays in the caller's variables.
    void drop() {
        const int32_t n = length();
        if (temp) {
            fr::free_list(temp, n);
            temp = nullptr;
        }
        if (ptr && *ptr) {
            fr::free_list(*ptr, n);
            *ptr = nullptr;
        }
        if (count) *count = 0;
    }
};

template <class C> struct ListCount {
    ListOut<C> &list;
    explicit ListCount(ListOut<C> &l) : list(l) {}
    void clear() {}
    int32_t prepare(bool) { return 0; }
    int32_t *narrow() { return list.count_address(); }
    int32_t *wide() { return list.count_address(); }
    int32_t finish(bool) { return 0; }
};

template <class C>
int32_t get_next(VQSObject object, bool byProc, VQSProc proc, int32_t callerKind, int32_t procKind, C **key,
                 VQSObject *lock, VQSObject *item) {
    // The item's address is required (GetNextWithLock has checked its own arguments).
    if (!lock && fr::null_refused(kM_GetNext, DictionaryIterator_ID_GetNext, item, "item (its third argument)"))
        return -1;
    KeyOut<C> w_key(key);
    fr::Out<VQSObject> w_item(item, nullptr);
    int32_t r;
    if (lock) {
        fr::Out<VQSObject> w_lock(lock, nullptr);
        using A = DictionaryIterator_GetNextWithLock_SlotA;
        using W = DictionaryIterator_GetNextWithLock_SlotW;
        r = byProc ? fr::call_by_proc<int32_t, A, W>(kM_GetNextWithLock, object, proc, callerKind, procKind, w_key,
                                                      w_lock, w_item)
                   : fr::call<int32_t, A, W>(kM_GetNextWithLock, object, callerKind, w_key, w_lock, w_item);
    } else {
        using A = DictionaryIterator_GetNext_SlotA;
        using W = DictionaryIterator_GetNext_SlotW;
        r = byProc ? fr::call_by_proc<int32_t, A, W>(kM_GetNext, object, proc, callerKind, procKind, w_key, w_item)
                   : fr::call<int32_t, A, W>(kM_GetNext, object, callerKind, w_key, w_item);
    }
    if (r != 0 && object && (!byProc || proc)) {
        // The lock goes before the item it guards; then nothing of the step is left.
        release(lock);
        release(item);
        drop_text(key);
    }
    return r;
}

// The lock's address and the item's are required: a null one is refused, naming it, before
// the implementation is asked.
template <class C>
int32_t get_next_with_lock(VQSObject object, bool byProc, VQSProc proc, int32_t callerKind, int32_t procKind,
                           C **key, VQSObject *lock, VQSObject *item) {
    if (fr::null_refused(kM_GetNextWithLock, DictionaryIterator_ID_GetNextWithLock, lock, "lock (its third argument)") ||
        fr::null_refused(kM_GetNextWithLock, DictionaryIterator_ID_GetNextWithLock, item, "item (its fourth argument)"))
        return -1;
    return get_next(object, byProc, proc, callerKind, procKind, key, lock, item);
}

template <class C>
int32_t get_next_string(VQSObject object, bool byProc, VQSProc proc, int32_t callerKind, int32_t procKind, C **key,
                        C **value) {
    if (fr::null_refused(kM_GetNextString, StringDictionaryIterator_ID_GetNextString, value,
                         "value (its third argument)"))
        return -1;
    fr::StrOut<C> w_key(key);
    fr::StrOut<C> w_value(value);
    using A = StringDictionaryIterator_GetNextString_SlotA;
    using W = StringDictionaryIterator_GetNextString_SlotW;
    int32_t r = byProc ? fr::call_by_proc<int32_t, A, W>(kM_GetNextString, object, proc, callerKind, procKind, w_key,
                                                          w_value)
                       : fr::call<int32_t, A, W>(kM_GetNextString, object, callerKind, w_key, w_value);
    if (r != 0 && object && (!byProc || proc)) {
        drop_text(key);
        drop_text(value);
    }
    return r;
}

template <class C>
int32_t convert_to_string_list(VQSObject object, bool byProc, VQSProc proc, int32_t callerKind, int32_t procKind,
                               C ***keys, int32_t *keysCount, C ***values, int32_t *valuesCount) {
    ListOut<C> w_keys(keys, keysCount);
    ListCount<C> w_keysCount(w_keys);
    ListOut<C> w_values(values, valuesCount);
    ListCount<C> w_valuesCount(w_values);
    using A = StringDictionary_ConvertToStringList_SlotA;
    using W = StringDictionary_ConvertToStringList_SlotW;
    int32_t r = byProc ? fr::call_by_proc<int32_t, A, W>(kM_ConvertToStringList, object, proc, callerKind, procKind,
                                                          w_keys, w_keysCount, w_values, w_valuesCount)
                       : fr::call<int32_t, A, W>(kM_ConvertToStringList, object, callerKind, w_keys, w_keysCount,
                                                 w_values, w_valuesCount);
    if (r != 0 && object && (!byProc || proc)) {
        w_keys.drop();
        w_values.drop();
    }
    return r;
}

} // namespace

extern "C" {

// DictionaryIterator.GetNext id 103141
int32_t DictionaryIterator_GetNext(VQSObject object, char **key, VQSObject *item) {
    return get_next<char>(object, false, nullptr, fr::kNarrow, 0, key, nullptr, item);
}
int32_t DictionaryIterator_GetNextW(VQSObject object, TBWChar **key, VQSObject *item) {
    return get_next<char16_t>(object, false, nullptr, fr::kWide, 0, key, nullptr, item);
}
int32_t DictionaryIterator_GetNextByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         char **key, VQSObject *item) {
    if (callerKind == fr::kWide)
        return get_next<char16_t>(object, true, proc, callerKind, procKind, reinterpret_cast<TBWChar **>(key),
                                  nullptr, item);
    return get_next<char>(object, true, proc, callerKind, procKind, key, nullptr, item);
}

// DictionaryIterator.GetNextWithLock id 103144
int32_t DictionaryIterator_GetNextWithLock(VQSObject object, char **key, VQSObject *lock, VQSObject *item) {
    return get_next_with_lock<char>(object, false, nullptr, fr::kNarrow, 0, key, lock, item);
}
int32_t DictionaryIterator_GetNextWithLockW(VQSObject object, TBWChar **key, VQSObject *lock, VQSObject *item) {
    return get_next_with_lock<char16_t>(object, false, nullptr, fr::kWide, 0, key, lock, item);
}
int32_t DictionaryIterator_GetNextWithLockByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                 int32_t procKind, char **key, VQSObject *lock, VQSObject *item) {
    if (callerKind == fr::kWide)
        return get_next_with_lock<char16_t>(object, true, proc, callerKind, procKind,
                                            reinterpret_cast<TBWChar **>(key), lock, item);
    return get_next_with_lock<char>(object, true, proc, callerKind, procKind, key, lock, item);
}

// StringDictionaryIterator.GetNextString id 103171
int32_t StringDictionaryIterator_GetNextString(VQSObject object, char **key, char **value) {
    return get_next_string<char>(object, false, nullptr, fr::kNarrow, 0, key, value);
}
int32_t StringDictionaryIterator_GetNextStringW(VQSObject object, TBWChar **key, TBWChar **value) {
    return get_next_string<char16_t>(object, false, nullptr, fr::kWide, 0, key, value);
}
int32_t StringDictionaryIterator_GetNextStringByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                     int32_t procKind, char **key, char **value) {
    if (callerKind == fr::kWide)
        return get_next_string<char16_t>(object, true, proc, callerKind, procKind, reinterpret_cast<TBWChar **>(key),
                                         reinterpret_cast<TBWChar **>(value));
    return get_next_string<char>(object, true, proc, callerKind, procKind, key, value);
}

// StringDictionary.ConvertToStringList id 103320
int32_t StringDictionary_ConvertToStringList(VQSObject object, char ***keys, int32_t *keysCount, char ***values,
                                             int32_t *valuesCount) {
    return convert_to_string_list<char>(object, false, nullptr, fr::kNarrow, 0, keys, keysCount, values,
                                        valuesCount);
}
int32_t StringDictionary_ConvertToStringListW(VQSObject object, TBWChar ***keys, int32_t *keysCount,
                                              TBWChar ***values, int32_t *valuesCount) {
    return convert_to_string_list<char16_t>(object, false, nullptr, fr::kWide, 0, keys, keysCount, values,
                                            valuesCount);
}
int32_t StringDictionary_ConvertToStringListByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                   int32_t procKind, char ***keys, int32_t *keysCount,
                                                   char ***values, int32_t *valuesCount) {
    if (callerKind == fr::kWide)
        return convert_to_string_list<char16_t>(object, true, proc, callerKind, procKind,
                                                reinterpret_cast<TBWChar ***>(keys), keysCount,
                                                reinterpret_cast<TBWChar ***>(values), valuesCount);
    return convert_to_string_list<char>(object, true, proc, callerKind, procKind, keys, keysCount, values,
                                        valuesCount);
}

} // extern "C"
