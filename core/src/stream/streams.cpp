// Input, memory input and output data streams: their classes, construction data and
// encodings; every reading and writing method reports that it is not implemented.
#define TB_SOURCE "src/stream/streams"

#include "stream/streams.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "InputDataStream_impl.h"
#include "OutputDataStream_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

using W = char16_t;

static_assert(same_name(kInputDataStreamClass, InputDataStream_CLASS_NAME) && InputDataStream_LEVEL == 1);
static_assert(same_name(kOutputDataStreamClass, OutputDataStream_CLASS_NAME) && OutputDataStream_LEVEL == 1);
static_assert(kStreamVersion == InputDataStream_VERSION && kStreamVersion == OutputDataStream_VERSION);

// The input stream's reading buffer: made with the stream, never read into by this class.
constexpr int32_t kInputBufferSize = 0x8000;

constexpr int32_t il(int32_t slot) { return impl_location(InputDataStream_BASE_ID, slot); }
constexpr int32_t ol(int32_t slot) { return impl_location(OutputDataStream_BASE_ID, slot); }
enum : int32_t {
    kLocInputInScope = 6470,
    kLocInputOutOfScope = 6471,
    kLocMemoryInScope = 6473,
    kLocMemoryOutOfScope = 6474,
    kLocMemoryRead = 6477, // slots 2 to 8: 6477 to 6483
    kLocMemoryRegister = 6476,
};

struct InputDataStreamData {
    W *encoding;
    uint8_t *buffer;
    int32_t bufferSize;
};

struct MemoryInputDataStreamData {
    uint8_t *bytes;
    int32_t count;
    W *encoding;
};

// Data tokens of the two records; set when the classes register.
int32_t g_input_token = 0;
int32_t g_memory_token = 0;

template <class T> T *record(VQSObject stream, int32_t token, int32_t location) {
    void *data = nullptr;
    TBStatus st = VQSObject_GetDataByTokenImpl(stream, token, &data);
    if (st != 0 || !data) {
        TB_CORE_CALL(location, st ? st : -1);
        return nullptr;
    }
    return static_cast<T *>(data);
}

// The encoding argument of a construction map: a new copy, or null.
W *encoding_argument(AMArgsMap *args) {
    return args ? reinterpret_cast<W *>(AM_Get(args, kStreamArgEncoding, AM_CLASS_WSTRING)) : nullptr;
}

// Replaces a held copy of a wide string; null clears it.
TBStatus replace_wide(W **held, const W *value, int32_t location) {
    W *copy = nullptr;
    if (value) {
        copy = dup_wide(value);
        if (!copy) {
            TB_CORE_ERROR(TB_ERRKIND_CALL, errno, location, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
    }
    std::free(*held);
    *held = copy;
    return 0;
}

// ---- InputDataStream ----

int32_t input_in_scope(VQSObject stream, uintptr_t, AMArgsMap *args) {
    auto *d = record<InputDataStreamData>(stream, g_input_token, kLocInputInScope);
    if (!d) return -1;
    d->encoding = encoding_argument(args);
    d->bufferSize = kInputBufferSize;
    d->buffer = static_cast<uint8_t *>(std::malloc(kInputBufferSize));
    if (!d->buffer) {
        TB_CORE_NO_MEMORY(kLocInputInScope);
        std::free(d->encoding);
        d->encoding = nullptr;
        return -1;
    }
    return 0;
}

int32_t input_out_of_scope(VQSObject stream, uintptr_t) {
    auto *d = record<InputDataStreamData>(stream, g_input_token, kLocInputOutOfScope);
    if (!d) return -1;
    std::free(d->buffer);
    std::free(d->encoding);
    *d = InputDataStreamData{};
    return 0;
}

int32_t input_get_encoding(VQSObject stream, W **out) {
    if (!stream || !out) {
        TB_CORE_INVALID(il(0));
        return -1;
    }
    *out = nullptr;
    auto *d = record<InputDataStreamData>(stream, g_input_token, il(0));
    if (!d) return -1;
    return replace_wide(out, d->encoding, il(0));
}

int32_t input_set_encoding(VQSObject stream, const W *encoding) {
    if (!stream) {
        TB_CORE_INVALID(il(1));
        return -1;
    }
    auto *d = record<InputDataStreamData>(stream, g_input_token, il(1));
    if (!d) return -1;
    return replace_wide(&d->encoding, encoding, il(1));
}

// ---- MemoryInputDataStream ----

// The bytes are copied from the block taken out of the map, which is freed on every
// path. A count of 1 or more needs a block at least that long: a missing or shorter
// block is refused (107) instead of being read past its end.
int32_t memory_in_scope(VQSObject stream, uintptr_t, AMArgsMap *args) {
    auto *d = record<MemoryInputDataStreamData>(stream, g_memory_token, kLocMemoryInScope);
    if (!d) return -1;
    int32_t count = args ? static_cast<int32_t>(AM_Get(args, kStreamArgBytesSize, AM_CLASS_INT5)) : 0;
    void *block = args ? reinterpret_cast<void *>(AM_Get(args, kStreamArgBytes, AM_CLASS_BYTES | AM_OPT_BYREF))
                       : nullptr;
    if (count > 0) {
        // Every block of the system comes from the C runtime's heap: its usable size is at
        // least what was asked for, so a smaller one is certainly too short.
        if (!block || malloc_usable_size(block) < static_cast<size_t>(count)) {
            std::free(block);
            TB_CORE_INVALID(kLocMemoryInScope);
            return -1;
        }
        d->bytes = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(count)));
        if (!d->bytes) {
            std::free(block);
            TB_CORE_NO_MEMORY(kLocMemoryInScope);
            return -1;
        }
        std::memcpy(d->bytes, block, static_cast<size_t>(count));
        d->count = count;
    }
    std::free(block);
    d->encoding = encoding_argument(args);
    return 0;
}

int32_t memory_out_of_scope(VQSObject stream, uintptr_t) {
    auto *d = record<MemoryInputDataStreamData>(stream, g_memory_token, kLocMemoryOutOfScope);
    if (!d) return -1;
    std::free(d->bytes);
    std::free(d->encoding);
    *d = MemoryInputDataStreamData{};
    return 0;
}

// The memory stream's reading methods: the record must be reachable (else 118), and
// then the method is not implemented.
template <class... P> int32_t memory_unimplemented(int32_t slot, VQSObject stream, P *...outs) {
    const int32_t location = kLocMemoryRead + slot - 2;
    if (!stream || ((outs == nullptr) || ...)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ((*outs = P{}), ...);
    if (!record<MemoryInputDataStreamData>(stream, g_memory_token, location)) return -1;
    return refuse_unimplemented(location, stream);
}

// Fills the reading slots (2 to 8) of an input stream table, at `location(slot)`.
template <bool Memory> void fill_reading_slots(InputDataStream_EPV &t) {
    if constexpr (Memory) {
        t.Read = [](VQSObject o, int32_t, uint8_t **data, int32_t *n) -> int32_t {
            return memory_unimplemented(2, o, data, n);
        };
        t.ReadIntoBuffer = [](VQSObject o, const uint8_t *, int32_t, int32_t, int32_t, int32_t *read) -> int32_t {
            return memory_unimplemented(3, o, read);
        };
        t.ReadChars = wide_slot<InputDataStream_ReadChars_SlotA, InputDataStream_ReadChars_SlotW>(
            +[](VQSObject o, int32_t, W **chars, int32_t *n) -> int32_t { return memory_unimplemented(4, o, chars, n); });
        t.ReadString = wide_slot<InputDataStream_ReadString_SlotA, InputDataStream_ReadString_SlotW>(
            +[](VQSObject o, int32_t, W **text) -> int32_t { return memory_unimplemented(5, o, text); });
        t.ReadLine = wide_slot<InputDataStream_ReadLine_SlotA, InputDataStream_ReadLine_SlotW>(
            +[](VQSObject o, W **line) -> int32_t { return memory_unimplemented(6, o, line); });
        t.Close = [](VQSObject o) -> int32_t { return memory_unimplemented(7, o); };
        t.FillBuffer = [](VQSObject o, const uint8_t *, int32_t, int32_t, int32_t *second, uint8_t **data,
                          int32_t *n) -> int32_t {
            if (!second) {
                TB_CORE_INVALID(kLocMemoryRead + 6);
                return -1;
            }
            return memory_unimplemented(8, o, data, n);
        };
    } else {
        t.Read = [](VQSObject o, int32_t, uint8_t **data, int32_t *n) -> int32_t {
            return refuse_unimplemented(il(2), o, data, n);
        };
        t.ReadIntoBuffer = [](VQSObject o, const uint8_t *, int32_t, int32_t, int32_t, int32_t *read) -> int32_t {
            return refuse_unimplemented(il(3), o, read);
        };
        t.ReadChars = wide_slot<InputDataStream_ReadChars_SlotA, InputDataStream_ReadChars_SlotW>(
            +[](VQSObject o, int32_t, W **chars, int32_t *n) -> int32_t { return refuse_unimplemented(il(4), o, chars, n); });
        t.ReadString = wide_slot<InputDataStream_ReadString_SlotA, InputDataStream_ReadString_SlotW>(
            +[](VQSObject o, int32_t, W **text) -> int32_t { return refuse_unimplemented(il(5), o, text); });
        t.ReadLine = wide_slot<InputDataStream_ReadLine_SlotA, InputDataStream_ReadLine_SlotW>(
            +[](VQSObject o, W **line) -> int32_t { return refuse_unimplemented(il(6), o, line); });
        t.Close = [](VQSObject o) -> int32_t { return refuse_unimplemented(il(7), o); };
        t.FillBuffer = [](VQSObject o, const uint8_t *, int32_t, int32_t, int32_t *second, uint8_t **data,
                          int32_t *n) -> int32_t {
            if (!second) {
                TB_CORE_INVALID(il(8));
                return -1;
            }
            return refuse_unimplemented(il(8), o, data, n);
        };
    }
}

// Takes a data token of `size` bytes, named by the class, for a class just registered.
TBStatus take_token(const char16_t *name, int32_t size, int32_t *token) {
    ClassRecord *cls = nullptr;
    TBStatus st = VQSObject_GetClassTokenImpl(name, kStreamVersion, &cls);
    if (st == 0) st = VQSObject_GetDataTokenImpl(cls, name, size, 0, token);
    return st;
}

template <size_t N> constexpr int32_t count_of(const ::TBMethodName (&)[N]) { return static_cast<int32_t>(N); }

} // namespace

TBStatus VQS_InputDataStream_RegisterClass() {
    if (class_registered(kInputDataStreamClass, kStreamVersion)) return 0;
    const int32_t loc = InputDataStream_BASE_ID + 1;
    InputDataStream_EPV t{};
    InputDataStream_InitTable(as_epv(t), InputDataStream_VERSION);
    t.GetEncoding = wide_slot<InputDataStream_GetEncoding_SlotA, InputDataStream_GetEncoding_SlotW>(&input_get_encoding);
    t.SetEncoding = wide_slot<InputDataStream_SetEncoding_SlotA, InputDataStream_SetEncoding_SlotW>(&input_set_encoding);
    fill_reading_slots<false>(t);
    TBStatus st = register_interface_class(kInputDataStreamClass, kRootClassName, kRootVersion, {nullptr, as_epv(t)},
                                           InputDataStream_MethodNames, count_of(InputDataStream_MethodNames), loc);
    if (st != 0) return st;
    st = take_token(kInputDataStreamClass, sizeof(InputDataStreamData), &g_input_token);
    if (st == 0)
        st = VQSObject_RegisterClassInScopeListenerImpl(kInputDataStreamClass, kStreamVersion, &input_in_scope, 0);
    if (st == 0)
        st = VQSObject_RegisterClassOutOfScopeListenerImpl(kInputDataStreamClass, kStreamVersion,
                                                           &input_out_of_scope, 0);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

TBStatus VQS_MemoryInputDataStream_RegisterClass() {
    if (class_registered(kMemoryInputDataStreamClass, kStreamVersion)) return 0;
    InputDataStream_EPV t{};
    InputDataStream_InitTable(as_epv(t), InputDataStream_VERSION);
    fill_reading_slots<true>(t); // slots 0 and 1 stay empty: the input stream's
    TBStatus st = register_implementation_class(kMemoryInputDataStreamClass, kInputDataStreamClass, as_epv(t),
                                                kLocMemoryRegister);
    if (st == 0) st = take_token(kMemoryInputDataStreamClass, sizeof(MemoryInputDataStreamData), &g_memory_token);
    if (st == 0)
        st = VQSObject_RegisterClassInScopeListenerImpl(kMemoryInputDataStreamClass, kStreamVersion,
                                                        &memory_in_scope, 0);
    if (st == 0)
        st = VQSObject_RegisterClassOutOfScopeListenerImpl(kMemoryInputDataStreamClass, kStreamVersion,
                                                           &memory_out_of_scope, 0);
    if (st != 0) TB_CORE_CALL(kLocMemoryRegister, st);
    return st;
}

TBStatus VQS_OutputDataStream_RegisterClass() {
    OutputDataStream_EPV t{};
    OutputDataStream_InitTable(as_epv(t), OutputDataStream_VERSION);
    t.GetEncoding = wide_slot<OutputDataStream_GetEncoding_SlotA, OutputDataStream_GetEncoding_SlotW>(
        +[](VQSObject o, W **out) -> int32_t { return refuse_unimplemented(ol(0), o, out); });
    t.SetEncoding = wide_slot<OutputDataStream_SetEncoding_SlotA, OutputDataStream_SetEncoding_SlotW>(
        +[](VQSObject o, const W *) -> int32_t { return refuse_unimplemented(ol(1), o); });
    t.Write = [](VQSObject o, const uint8_t *, int32_t, int32_t *written) -> int32_t {
        return refuse_unimplemented(ol(2), o, written);
    };
    t.WriteToBuffer = [](VQSObject o, const uint8_t *, int32_t, int32_t, int32_t, int32_t *written) -> int32_t {
        return refuse_unimplemented(ol(3), o, written);
    };
    t.WriteChars = wide_slot<OutputDataStream_WriteChars_SlotA, OutputDataStream_WriteChars_SlotW>(
        +[](VQSObject o, const W *, int32_t, int32_t *written) -> int32_t {
            return refuse_unimplemented(ol(4), o, written);
        });
    t.WriteString = wide_slot<OutputDataStream_WriteString_SlotA, OutputDataStream_WriteString_SlotW>(
        +[](VQSObject o, const W *, int32_t *written) -> int32_t { return refuse_unimplemented(ol(5), o, written); });
    t.WriteStream = nullptr; // declared, left empty: the C functions answer 749
    t.Close = [](VQSObject o) -> int32_t { return refuse_unimplemented(ol(7), o); };
    // The map leaves the empty slot unnamed.
    ::TBMethodName names[OutputDataStream_SlotCount];
    int32_t n = 0;
    for (const ::TBMethodName &m : OutputDataStream_MethodNames)
        if (m.slot != OutputDataStream_Slot_WriteStream) names[n++] = m;
    return register_interface_class(kOutputDataStreamClass, kRootClassName, kRootVersion, {nullptr, as_epv(t)}, names,
                                    n, OutputDataStream_BASE_ID + 1);
}

TBStatus memory_stream_bytes(VQSObject stream, const uint8_t **bytes, int32_t *count) {
    if (!stream || !bytes || !count) {
        TB_CORE_INVALID(kLocMemoryRead);
        return -1;
    }
    auto *d = record<MemoryInputDataStreamData>(stream, g_memory_token, kLocMemoryRead);
    if (!d) return -1;
    *bytes = d->bytes;
    *count = d->count;
    return 0;
}

} // namespace tb::core
