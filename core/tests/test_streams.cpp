// The core's data streams through the generated C functions: the encoding, the memory
// stream's construction (a block missing or shorter than its count is refused), the
// reading and writing methods that report "not implemented", the hand-written ReadChars
// conversion; and the print decorator's placeholders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "InputDataStream.h"
#include "InputDataStream_impl.h"
#include "OutputDataStream.h"
#include "PrintDecorator.h"
#include "objects/object_system.h"
#include "print/print_decorator.h"
#include "service_fixture.h"
#include "stream/streams.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"
#include "tamberly/stream_functions.h"

namespace core = tb::core;

namespace {

constexpr uint32_t kV = 0x01000300u;
constexpr int32_t kLocMemoryInScope = 6473;

class StreamTest : public svctest::ServiceTest {
  protected:
    static VQSObject make(const char16_t *cls, AMArgsMap *args = nullptr) {
        return core::VQSObject_AllocateObjectWithArgsImpl(cls, kV, 0, 0, args);
    }
    // A memory stream over `size` bytes of a block of `blockSize` bytes (no block: 0).
    static VQSObject memory(int32_t size, int32_t blockSize, const char16_t *encoding = u"Unicode") {
        AMArgsMap *args = AM_New(4);
        void *block = nullptr;
        if (blockSize > 0) {
            block = zt_malloc(blockSize);
            std::memset(block, 'x', static_cast<size_t>(blockSize));
            AM_Set(args, core::kStreamArgBytes, AM_CLASS_BYTES | AM_OPT_BYREF, reinterpret_cast<intptr_t>(block));
        }
        AM_Set(args, core::kStreamArgBytesSize, AM_CLASS_INT5, size);
        if (encoding) AM_Set(args, core::kStreamArgEncoding, AM_CLASS_WSTRING, reinterpret_cast<intptr_t>(encoding));
        // A stream made takes the map; a refused one leaves it (its block taken and freed
        // when the stream got that far: a block still in the map was never taken).
        VQSObject s = make(core::kMemoryInputDataStreamClass, args);
        if (!s) {
            if (block && AM_Get(args, core::kStreamArgBytes, AM_CLASS_BYTES | AM_OPT_BYREF)) zt_free(block);
            AM_Destroy(args);
        }
        return s;
    }
};

TEST_F(StreamTest, EncodingIsSetAndCopied) {
    VQSObject s = make(core::kInputDataStreamClass);
    ASSERT_NE(s, nullptr);
    char *enc = reinterpret_cast<char *>(1);
    ASSERT_EQ(InputDataStream_GetEncoding(s, &enc), 0); // made without arguments: none
    EXPECT_EQ(enc, nullptr);
    ASSERT_EQ(InputDataStream_SetEncoding(s, "Unicode"), 0);
    TBWChar *wide = nullptr;
    ASSERT_EQ(InputDataStream_GetEncodingW(s, &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"Unicode");
    cp_freeW(wide);
    ASSERT_EQ(InputDataStream_SetEncoding(s, nullptr), 0);
    ASSERT_EQ(InputDataStream_GetEncoding(s, &enc), 0);
    EXPECT_EQ(enc, nullptr);
    VQSObject_ReleaseRef(s);
}

TEST_F(StreamTest, MemoryStreamKeepsACopyOfItsBytes) {
    struct Case {
        int32_t size, block;
        bool made;
        int32_t kept;
    } const cases[] = {
        {0, 0, true, 0},     // nothing to keep
        {0, 16, true, 0},    // a block with count 0: no bytes kept
        {-3, 0, true, 0},    // below 1: none
        {12, 16, true, 12},
        {5, 0, false, 0},    // the block is missing
        {4096, 16, false, 0}, // the block is shorter than its count
    };
    for (const Case &c : cases) {
        svctest::g_records.clear();
        VQSObject s = memory(c.size, c.block);
        EXPECT_EQ(s != nullptr, c.made) << c.size << "/" << c.block;
        if (!s) {
            EXPECT_TRUE(has_record(kLocMemoryInScope, 107)) << c.size << "/" << c.block;
            continue;
        }
        const uint8_t *bytes = nullptr;
        int32_t n = -1;
        ASSERT_EQ(core::memory_stream_bytes(s, &bytes, &n), 0);
        EXPECT_EQ(n, c.kept);
        EXPECT_EQ(bytes == nullptr, c.kept == 0);
        if (c.kept) {
            EXPECT_EQ(bytes[c.kept - 1], 'x');
        }
        char *enc = nullptr;
        ASSERT_EQ(InputDataStream_GetEncoding(s, &enc), 0);
        EXPECT_STREQ(enc, "Unicode");
        cp_freeA(enc);
        VQSObject_ReleaseRef(s);
    }
}

TEST_F(StreamTest, ReadingAndWritingAreNotImplemented) {
    VQSObject in = memory(3, 3);
    ASSERT_NE(in, nullptr);
    char *line = reinterpret_cast<char *>(1);
    EXPECT_EQ(InputDataStream_ReadLine(in, &line), -1);
    EXPECT_EQ(line, nullptr);
    EXPECT_TRUE(has_record(6481, 144)); // the memory stream's ReadLine
    EXPECT_EQ(InputDataStream_Close(in), -1);
    int32_t second = 4;
    uint8_t *data = nullptr;
    int32_t n = 0;
    EXPECT_EQ(InputDataStream_FillBuffer(in, nullptr, 0, 0, nullptr, &data, &n), -1); // by-reference value required
    EXPECT_EQ(InputDataStream_FillBuffer(in, nullptr, 0, 0, &second, &data, &n), -1);
    EXPECT_EQ(second, 4);
    char *chars = reinterpret_cast<char *>(1);
    int32_t length = 9;
    EXPECT_EQ(InputDataStream_ReadChars(in, 4, &chars, &length), -1);
    EXPECT_EQ(chars, nullptr);
    EXPECT_EQ(length, 0);
    VQSObject_ReleaseRef(in);

    VQSObject plain = make(core::kInputDataStreamClass);
    svctest::g_records.clear();
    EXPECT_EQ(InputDataStream_ReadLine(plain, &line), -1);
    EXPECT_TRUE(has_record(128628, 144));
    VQSObject_ReleaseRef(plain);

    VQSObject out = make(core::kOutputDataStreamClass);
    ASSERT_NE(out, nullptr);
    int32_t written = 7;
    EXPECT_EQ(OutputDataStream_WriteString(out, "abc", &written), -1);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(has_record(128725, 144));
    EXPECT_EQ(OutputDataStream_GetEncoding(out, &line), -1);
    svctest::g_records.clear();
    EXPECT_EQ(OutputDataStream_WriteStream(out, nullptr, 0), -1); // the empty slot: 749 from the C function
    EXPECT_TRUE(svctest::g_records.empty());
    VQSObject_ReleaseRef(out);
}

// ReadChars hands a caller of the other form the implementation's characters converted,
// with the implementation's count, and frees the temporary.
int32_t narrow_read_chars(VQSObject, int32_t, char **chars, int32_t *length) {
    *chars = static_cast<char *>(zt_malloc(3));
    std::memcpy(*chars, "abc", 3); // not terminated
    *length = 3;
    return 0;
}
int32_t wide_read_chars(VQSObject, int32_t, char16_t **chars, int32_t *length) {
    *chars = static_cast<char16_t *>(zt_malloc(2 * sizeof(char16_t)));
    (*chars)[0] = u'\u00e9';
    (*chars)[1] = u'z';
    *length = 2;
    return 0;
}

TEST_F(StreamTest, ReadCharsConvertsToTheCallersForm) {
    VQSObject s = make(core::kInputDataStreamClass);
    ASSERT_EQ(core::make_vepv_private(s), 0);
    ASSERT_EQ(InputDataStream_SetObjectProc(s, reinterpret_cast<VQSProc>(&narrow_read_chars),
                                            InputDataStream_ID_ReadChars),
              0);
    TBWChar *wide = nullptr;
    int32_t n = 0;
    ASSERT_EQ(InputDataStream_ReadCharsW(s, 3, &wide, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::u16string(wide, 3), u"abc");
    zt_free(wide);

    ASSERT_EQ(InputDataStream_SetObjectProcW(s, reinterpret_cast<VQSProc>(&wide_read_chars),
                                             InputDataStream_ID_ReadChars),
              0);
    char *narrow = nullptr;
    ASSERT_EQ(InputDataStream_ReadChars(s, 2, &narrow, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::string(narrow, 3), "\xc3\xa9z"); // UTF-8: the count stays the implementation's
    zt_free(narrow);
    TBWChar *same = nullptr;
    ASSERT_EQ(InputDataStream_ReadCharsW(s, 2, &same, &n), 0);
    EXPECT_EQ(std::u16string(same, 2), u"\u00e9z");
    zt_free(same);

    // The by-procedure form converts between the two kinds it is told.
    narrow = nullptr;
    ASSERT_EQ(InputDataStream_ReadCharsByProc(s, reinterpret_cast<VQSProc>(&wide_read_chars), -1, 0, 2, &narrow, &n),
              0);
    EXPECT_EQ(std::string(narrow, 3), "\xc3\xa9z");
    zt_free(narrow);
    EXPECT_EQ(InputDataStream_ReadChars(s, 2, nullptr, &n), -1);
    VQSObject_ReleaseRef(s);
}

TEST_F(StreamTest, PrintDecoratorPlaceholdersFail) {
    VQSObject pd = core::VQSObject_AllocateObjectImpl(core::kPrintDecoratorClass, kV, 0, 0);
    ASSERT_NE(pd, nullptr);
    int32_t run = 5;
    EXPECT_EQ(PDStartPrintRun(pd, nullptr, &run), -1);
    EXPECT_EQ(run, 0);
    EXPECT_TRUE(has_record(101680, 144));
    svctest::g_records.clear();
    // The run's number is required: refused by the C function before the placeholder is
    // reached, so the placeholder records nothing.
    EXPECT_EQ(PDStartPrintRun(pd, nullptr, nullptr), -1);
    EXPECT_FALSE(has_record(101680, 107));
    EXPECT_FALSE(has_record(101680, 144));
    int32_t header = 3, footer = 4;
    EXPECT_EQ(PDGetMetrics(pd, 1, nullptr, 12, &header, &footer), -1);
    EXPECT_EQ(header, 0);
    EXPECT_EQ(footer, 0);
    char *texts[6] = {};
    EXPECT_EQ(PDGetDecorations(pd, 1, nullptr, 1, 1, &texts[0], nullptr, &texts[2], &texts[3], nullptr, &texts[5]),
              -1);
    for (char *t : texts) EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(has_record(101686, 144));
    EXPECT_EQ(PDFinishPrintRun(pd, 1, nullptr), -1);
    EXPECT_TRUE(has_record(101689, 144));
    core::VQSObject_DeleteObject(pd); // not reference counted
}

} // namespace
