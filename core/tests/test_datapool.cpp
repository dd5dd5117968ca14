// Data pools: memory, file, temporary and pass-through pools, the basic methods with
// their edge cases, line reading against Python's universal-newline reader, marks,
// formatted writing against snprintf, and the refusals of oversized requests.
#include "dp_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdarg>

using namespace dptest;

namespace {

// Each mode is opened over the same three bytes. Append modes start at 3, the others at 0, and the
// write modes take the caller's variable to null because the old content is dropped.
TEST_F(DataPoolTest, OpenModesOfMemoryPools) {
    struct Case {
        const char *mode;
        bool opens;
        int32_t position; // after opening over 3 bytes
        bool keepsBuffer;
    } cases[] = {{"rb", true, 0, true},   {"rt+", true, 0, true}, {"ab", true, 3, true}, {"at+", true, 3, true},
                 {"wb", true, 0, false},  {"wt+", true, 0, false}, {"r", false, 0, true}, {"rw", false, 0, true},
                 {"ab++", false, 0, true}};
    for (const Case &c : cases) {
        g_records.clear();
        void *b = zt_malloc(3);
        std::memcpy(b, "xyz", 3);
        VQSObject p = core::DPOpenMem(&b, 3, c.mode);
        EXPECT_EQ(p != nullptr, c.opens) << c.mode;
        // A refused mode leaves the buffer with the caller, so it is freed here; the message shows
        // that the mode was the reason.
        if (!p) {
            EXPECT_TRUE(has_message(core::kMsgBadMode)) << c.mode;
            zt_free(b);
            continue;
        }
        EXPECT_EQ(core::dp_tell(p), c.position) << c.mode;
        // Checked before the close, because closing can store a buffer in the caller's variable
        // again, as the append test below relies on.
        EXPECT_EQ(b != nullptr, c.keepsBuffer) << c.mode;
        EXPECT_EQ(core::dp_close(&p), 0);
        zt_free(b);
    }
    void *b = nullptr;
    EXPECT_EQ(core::DPOpenMem(nullptr, 0, "rb"), nullptr);
    EXPECT_EQ(core::DPOpenMem(&b, -1, "rb"), nullptr);
}

// A pool over a descriptor of the caller's writes at the position the two share and never
// cuts the file; its close leaves the caller's descriptor open; a mode of another spelling
// and a descriptor that is not open are refused.
TEST_F(DataPoolTest, APoolOverADescriptorWritesThroughItAndLeavesItOpen) {
    // A writable array, since mkstemp replaces the six X characters in place with the name it
    // chose.
    char name[] = "/tmp/tb-dp-descriptor-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    // Starting at 2, the pool puts "ab" over "23" and leaves the shared position at 4, where the
    // caller's own "Z" then replaces "4". The untouched tail 56789 shows that "wb" did not cut the
    // file.
    ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
    VQSObject p = core::DPOpenDescriptor(fd, "wb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(core::dp_tell(p), 2);
    EXPECT_EQ(core::dp_write(p, "ab", 1, 2), 2);
    EXPECT_EQ(core::dp_close(&p), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4) << "the position is shared";
    EXPECT_EQ(::write(fd, "Z", 1), 1) << "the caller's descriptor stays open";
    EXPECT_EQ(::close(fd), 0);
    const Bytes got = read_file(name);
    EXPECT_EQ(std::string(got.begin(), got.end()), "01abZ56789");
    ::unlink(name);
    for (const char *mode : {"ab", "r", "w", "wbx"}) {
        g_records.clear();
        // The descriptor is the same in each round and the message is the one for a bad mode, so
        // the spelling is what gets refused.
        EXPECT_EQ(core::DPOpenDescriptor(0, mode), nullptr) << mode;
        EXPECT_TRUE(has_message(core::kMsgBadMode)) << mode;
    }
    g_records.clear();
    EXPECT_EQ(core::DPOpenDescriptor(-1, "wb"), nullptr);
    EXPECT_FALSE(g_records.empty());
    EXPECT_EQ(core::DPOpenDescriptor(0, nullptr), nullptr);
}

// The seek to 0 succeeds and yet the write lands behind "ab": in append mode the position is moved
// to the end for the write, and tell then gives 3.
TEST_F(DataPoolTest, AppendModeWritesAtTheEnd) {
    for (const char *mode : {"ab", "at"}) {
        void *b = zt_malloc(2);
        std::memcpy(b, "ab", 2);
        VQSObject p = core::DPOpenMem(&b, 2, mode);
        ASSERT_EQ(core::dp_seek(p, 0, 0), 0);
        EXPECT_EQ(core::dp_write(p, "c", 1, 1), 1);
        EXPECT_EQ(core::dp_tell(p), 3);
        EXPECT_EQ(content(p), "abc");
        EXPECT_EQ(core::dp_close(&p), 0);
        // The pool needed more than the two bytes it was given, so the result is read through b
        // after the close, where the caller's variable holds the buffer with the new content.
        EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
        zt_free(b);
    }
}

// Origin 0 counts from the start and 2 from the end, so -2 from the end of six bytes is 4.
// Position 6, just past the last byte, is allowed, 7 and -1 are refused, and 3 is no origin.
TEST_F(DataPoolTest, SeekTellAndWholeItems) {
    VQSObject p = read_pool("abcdef");
    EXPECT_EQ(core::dp_seek(p, 6, 0), 0);
    // The end is reported as soon as the position is there; unlike feof in C, no failed read has
    // to come first.
    EXPECT_EQ(core::dp_eof(p), -1);
    EXPECT_EQ(core::dp_seek(p, 7, 0), -1);
    EXPECT_EQ(core::dp_seek(p, -1, 0), -1);
    EXPECT_EQ(core::dp_seek(p, -2, 2), 0);
    EXPECT_EQ(core::dp_tell(p), 4);
    EXPECT_EQ(core::dp_seek(p, 0, 3), -1);
    ASSERT_EQ(core::dp_seek(p, 0, 0), 0);
    char out[8] = {};
    EXPECT_EQ(core::dp_read(p, out, 4, 2), 1); // 2 items of 4 from 6 bytes
    // The two bytes left over do not make a whole item, so they are not consumed and the position
    // stays at 4 instead of 6.
    EXPECT_EQ(core::dp_tell(p), 4);
    EXPECT_EQ(core::dp_close(&p), 0);
    // Closing clears the caller's variable, which makes a second close of the same variable a
    // success that does nothing. A null address is an error.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(core::dp_close(&p), 0); // an empty variable
    EXPECT_EQ(core::dp_close(nullptr), -1);
}

// Every pushed-back byte lowers the logical position by one, so after three reads exactly three
// bytes fit. They need not be the bytes that were read.
TEST_F(DataPoolTest, PushbackLimits) {
    VQSObject p = read_pool("abcdef");
    EXPECT_EQ(core::dp_ungetc(p, 'z'), -1); // at position 0
    for (int i = 0; i < 3; ++i) EXPECT_GE(core::dp_getc(p), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core::dp_ungetc(p, 'A' + i), 'A' + i);
    EXPECT_EQ(core::dp_ungetc(p, 'D'), -1); // logical position 0 again
    EXPECT_EQ(core::dp_tell(p), 0);
    EXPECT_EQ(core::dp_eof(p), 0);
    char out[5] = {};
    // Pushed-back bytes come first, most recent first; an item split across the stack
    // and the store is completed from the store.
    EXPECT_EQ(core::dp_read(p, out, 2, 2), 2);
    EXPECT_EQ(std::string(out, 4), "CBAd");
    EXPECT_EQ(core::dp_close(&p), 0);
}

// The store is read to its end, so the two pushed-back bytes are all there is. A read of one
// 3-byte item fails, and the bytes must come back in the same order, x before y.
TEST_F(DataPoolTest, IncompleteItemGoesBackOntoTheStack) {
    VQSObject p = read_pool("abc");
    for (int i = 0; i < 3; ++i) core::dp_getc(p);
    core::dp_ungetc(p, 'y');
    core::dp_ungetc(p, 'x');
    char out[4] = {};
    EXPECT_EQ(core::dp_read(p, out, 3, 1), 0); // only 2 bytes exist
    EXPECT_EQ(core::dp_getc(p), 'x');
    EXPECT_EQ(core::dp_getc(p), 'y');
    EXPECT_EQ(core::dp_getc(p), -1);
    EXPECT_EQ(core::dp_close(&p), 0);
}

TEST_F(DataPoolTest, SizesBeyondTheInterfaceAreRefusedBeforeAByteMoves) {
    VQSObject p = write_pool();
    const char data[8] = "1234567";
    struct Case {
        int32_t size, count;
    } cases[] = {{0x10000, 0x10000}, {-1, 1}, {1, -1}, {INT_MAX, 2}};
    for (const Case &c : cases) {
        g_records.clear();
        EXPECT_EQ(core::dp_write(p, data, c.size, c.count), 0);
        EXPECT_TRUE(has_message(107));
        char out[8];
        g_records.clear();
        EXPECT_EQ(core::dp_read(p, out, c.size, c.count), 0);
        EXPECT_TRUE(has_message(107));
    }
    // Position 0 and empty content show that no refused call moved or stored anything.
    EXPECT_EQ(core::dp_tell(p), 0);
    EXPECT_EQ(close_and_take(p), "");
}

TEST_F(DataPoolTest, GrowthKeepsTheData) {
    VQSObject p = write_pool();
    // That is 3145733 bytes: 31 writes of 100000 and a last one of 45733, so the memory has to
    // grow many times over. The content is compared while the pool is open and again in the buffer
    // that the close hands over.
    Bytes all = random_bytes(3 * 1024 * 1024 + 5);
    for (size_t i = 0; i < all.size(); i += 100000) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(100000, all.size() - i));
        ASSERT_EQ(core::dp_big_write(p, all.data() + i, n), 0);
    }
    EXPECT_EQ(content(p), all);
    EXPECT_EQ(close_and_take(p), all);
}

TEST_F(DataPoolTest, TemporaryPoolMovesToAPrivateFileAndDeletesIt) {
    VQSObject p = nullptr;
    ASSERT_EQ(core::dp_open_temporary("wb+", &p), 0);
    Bytes first = random_bytes(600000, 1);
    ASSERT_EQ(core::dp_write(p, first.data(), 600000, 1), 1);
    EXPECT_EQ(temp_files(), 0u); // 600000 bytes in one write stay in memory
    // Overwriting one byte at 10 does not lengthen the content, so this write gives no reason to
    // move. The seek to the end is needed before the next write, which would otherwise go to 11.
    ASSERT_EQ(core::dp_seek(p, 10, 0), 0);
    ASSERT_EQ(core::dp_write(p, "X", 1, 1), 1); // a write inside the content
    ASSERT_EQ(core::dp_seek(p, 0, 2), 0);
    ASSERT_EQ(core::dp_write(p, "Y", 1, 1), 1); // 600001 bytes: the pool moves to a file
    ASSERT_EQ(temp_files(), 1u);
    for (auto &e : fs::directory_iterator(dir / "tmp")) {
        struct stat st;
        // lstat does not follow links, so a symbolic link in place of the file would fail the test
        // for a regular file. The mode must give access to the owner alone.
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    Bytes expected = first;
    expected[10] = 'X';
    expected += 'Y';
    EXPECT_EQ(content(p), expected);
    // After the move the pool must still allow a write in the middle, and the rest of the content
    // has to stay as it was.
    ASSERT_EQ(core::dp_seek(p, 5, 0), 0);
    ASSERT_EQ(core::dp_write(p, "Z", 1, 1), 1);
    expected[5] = 'Z';
    EXPECT_EQ(content(p), expected);
    EXPECT_EQ(core::dp_close(&p), 0);
    EXPECT_EQ(temp_files(), 0u);
}

// A threshold must be a whole decimal number in range. The good value comes first, so the later
// write also proves that the four refused ones left 10 in force: 20 bytes go past it and make a
// file.
TEST_F(DataPoolTest, ThresholdOptionOnlyOnTemporaryPools) {
    VQSObject t = nullptr;
    ASSERT_EQ(core::dp_open_temporary("wb", &t), 0);
    struct Case {
        const char *value;
        int16_t status;
    } cases[] = {{"10", 0}, {"12ab", -1}, {"", -1}, {nullptr, -1}, {"99999999999", -1}};
    for (const Case &c : cases) EXPECT_EQ(core::dp_set_option(t, "DPOption Temporary Threshold", c.value), c.status);
    ASSERT_EQ(core::dp_write(t, "0123456789abcdefghij", 20, 1), 1); // past 10 bytes: a file
    EXPECT_EQ(temp_files(), 1u);
    // Starts as a non-null pointer that is never followed, so the null found afterwards must have
    // been written by the call.
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(core::dp_get_option(t, "DPOption Temporary Threshold", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(core::dp_close(&t), 0);
    EXPECT_EQ(temp_files(), 0u);
    VQSObject m = read_pool("abc");
    // The same text that a temporary pool refuses gives 0 here, since a memory pool does not look
    // at the option's value.
    EXPECT_EQ(core::dp_set_option(m, "DPOption Temporary Threshold", "12ab"), 0); // ignored
    EXPECT_EQ(core::dp_set_option(m, "other", nullptr), 0);
    EXPECT_EQ(core::dp_close(&m), 0);
}

TEST_F(DataPoolTest, FilePoolsAndAFailedChangeOfMode) {
    fs::path f = dir / "data.bin";
    write_file(f, "hello");
    VQSObject p = core::dp_open_file(f.c_str(), "rb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(core::dp_getc(p), 'h');
    // On POSIX systems an open file stays readable after its name is removed, which is why the
    // pool can go on with 'e' after the failed reopening.
    fs::remove(f);
    // The file is gone: reopening fails, and the pool keeps its old stream and mode.
    g_records.clear();
    EXPECT_EQ(core::dp_change_access_mode(p, "rt"), -1);
    EXPECT_TRUE(has_message(118));
    char *mode = nullptr;
    EXPECT_EQ(core::dp_get_access_mode(p, &mode), 0);
    EXPECT_STREQ(mode, "rb");
    cp_freeA(mode);
    EXPECT_EQ(core::dp_getc(p), 'e');
    EXPECT_EQ(core::dp_close(&p), 0);

    g_records.clear();
    EXPECT_EQ(core::dp_open_file((dir / "missing").c_str(), "rb"), nullptr);
    bool named = false;
    // The record must carry the path as its extra text, not just the message number.
    for (auto &r : g_records) named = named || (r.message == 118 && r.extra == (dir / "missing").string());
    EXPECT_TRUE(named);

    // The file was removed above, so this creates it anew. "2 lines" and its newline make the 8
    // bytes that DPPrintf counts.
    VQSObject w = core::dp_open_file(f.c_str(), "wt");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(core::DPPrintf(w, "%d lines\n", 2), 8);
    // Going from writing to reading on the same pool must bring out what was just written, from
    // the start.
    EXPECT_EQ(core::dp_change_access_mode(w, "rb"), 0);
    EXPECT_EQ(content(w), "2 lines\n");
    EXPECT_EQ(core::dp_close(&w), 0);
    // Unlike a temporary pool, a file pool leaves its file in place when it closes.
    EXPECT_TRUE(fs::exists(f));
}

// Reading through the outer pool moves the inner one, so both share one position. After the outer
// close the inner pool continues with 'b' and must be closed on its own.
TEST_F(DataPoolTest, PassthroughForwardsAndLeavesItsInnerPoolOpen) {
    VQSObject inner = read_pool("abc");
    VQSObject p = nullptr;
    ASSERT_EQ(core::dp_open_passthrough(inner, &p), 0);
    EXPECT_EQ(core::dp_getc(p), 'a');
    EXPECT_EQ(core::dp_tell(inner), 1);
    EXPECT_EQ(core::dp_set_option(p, "DPOption Temporary Threshold", "x"), 0); // not forwarded
    EXPECT_EQ(core::dp_close(&p), 0);
    EXPECT_EQ(core::dp_getc(inner), 'b');
    EXPECT_EQ(core::dp_close(&inner), 0);
    VQSObject empty = nullptr;
    // Opening over no pool succeeds; the error comes only when something is read.
    ASSERT_EQ(core::dp_open_passthrough(nullptr, &empty), 0);
    g_records.clear();
    EXPECT_EQ(core::dp_getc(empty), -1);
    EXPECT_TRUE(has_message(107));
    EXPECT_EQ(core::dp_close(&empty), 0);
}

// A mark of 4 at position 0 allows up to four bytes to be read before the reset. Reading "0123"
// twice stays within it, and the '4' after that is the byte too many.
TEST_F(DataPoolTest, Marks) {
    VQSObject p = read_pool("0123456789");
    EXPECT_EQ(core::dp_mark(p, 0), -1);
    ASSERT_EQ(core::dp_mark(p, 4), 0);
    char out[4];
    EXPECT_EQ(core::dp_read(p, out, 4, 1), 1);
    EXPECT_EQ(core::dp_reset(p), 0);
    EXPECT_EQ(core::dp_reset(p), 0); // as often as it is valid
    EXPECT_EQ(core::dp_read(p, out, 4, 1), 1);
    EXPECT_EQ(core::dp_getc(p), '4'); // a fifth byte drops the mark
    g_records.clear();
    EXPECT_EQ(core::dp_reset(p), -1);
    EXPECT_TRUE(has_message(core::kMsgBadMark));
    // Set at 5 with plenty of room, so the failing reset below can only be due to the seek.
    ASSERT_EQ(core::dp_mark(p, 10), 0);
    EXPECT_EQ(core::dp_seek(p, 0, 0), 0); // a seek drops it
    EXPECT_EQ(core::dp_reset(p), -1);
    EXPECT_EQ(core::dp_close(&p), 0);
}

TEST_F(DataPoolTest, LinesMatchPythonsUniversalNewlines) {
    // Mixes all three line endings, an empty line and a last line without an end. In
    // "fourth\r\r\n" the first \r ends the line and the following \r\n counts as one end, which
    // gives one empty line.
    const Bytes data = "first\r\nsecond\rthird\n\nfourth\r\r\nlast";
    Bytes expected;
    if (!python("lines", data, &expected)) FAIL() << "the reference (python3) failed";
    VQSObject p = read_pool(data);
    Bytes got;
    // With no buffer and size 0 each line is allocated for the caller, so the loop step frees it
    // before the next is read.
    for (char *line; (line = core::dp_gets(p, nullptr, 0)) != nullptr; cp_freeA(line)) {
        static const char kHex[] = "0123456789abcdef";
        // Lines are compared as hexadecimal digits, one line of output for each line read, so a
        // newline inside a result cannot be mistaken for the separator. The cast to unsigned char
        // keeps the shift from giving a negative index for bytes above 127.
        for (const char *c = line; *c; ++c) {
            got += kHex[static_cast<unsigned char>(*c) >> 4];
            got += kHex[*c & 15];
        }
        got += '\n';
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(core::dp_close(&p), 0);
}

TEST_F(DataPoolTest, LineBufferSizes) {
    // Size counts the terminator: with 3, "abcd" comes in pieces of two. A zero byte ends a line
    // and is itself dropped, so "ab\0cd" reads as "ab" and "cd"; the length 5 is given because the
    // literal would otherwise stop at that byte.
    struct Case {
        Bytes data;
        int32_t size;
        std::vector<std::string> lines; // until null
    } cases[] = {
        {"a\r\nb", 10, {"a\n", "b"}},
        {"a\rb", 10, {"a\n", "b"}},
        {"abcd", 3, {"ab", "cd"}},
        {"", 10, {}},
        {Bytes("ab\0cd", 5), 10, {"ab", "cd"}},
    };
    for (const Case &c : cases) {
        VQSObject p = read_pool(c.data);
        // Filled with 'x', so that the zero found at the end must have been written by dp_gets.
        std::vector<char> buffer(static_cast<size_t>(c.size), 'x');
        std::vector<std::string> lines;
        while (char *line = core::dp_gets(p, buffer.data(), c.size)) lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(buffer[0], '\0'); // the end leaves an empty string
        EXPECT_EQ(core::dp_close(&p), 0);
    }
    // One byte has room for the terminator only, so the call is refused instead of returning empty
    // lines forever.
    VQSObject p = read_pool("abc");
    char small[1];
    g_records.clear();
    EXPECT_EQ(core::dp_gets(p, small, 1), nullptr);
    EXPECT_TRUE(has_message(107));
    EXPECT_EQ(core::dp_close(&p), 0);
}

TEST_F(DataPoolTest, Utf16LinesMatchPythonsDecoding) {
    const std::u16string text = u"A\u00e9\u4e2d\r\nsecond \U0001F600\n";
    // The bytes are put together by hand in the wanted order, so the test does not depend on the
    // byte order of the machine.
    for (bool big : {false, true}) {
        Bytes raw;
        for (char16_t u : text) {
            char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
            raw += big ? hi : lo;
            raw += big ? lo : hi;
        }
        Bytes expected;
        if (!python("utf16", raw, &expected, big ? "be" : "le")) FAIL() << "the reference (python3) failed";
        // The reference keeps "\r\n" as it decodes it, while dp_gets returns "\n"; taking out the
        // one \r makes the two comparable.
        size_t cr = expected.find("\r\n");
        ASSERT_NE(cr, Bytes::npos);
        expected.erase(cr, 1);
        VQSObject p = read_pool(raw);
        ASSERT_EQ(core::dp_set_encoding(p, big ? "UTF-16BE" : "UTF-16LE"), 0);
        Bytes got;
        for (char *line; (line = core::dp_gets(p, nullptr, 0)) != nullptr; cp_freeA(line)) got += line;
        EXPECT_EQ(got, expected);
        char *whole = nullptr;
        int32_t units = 0;
        EXPECT_EQ(core::dp_to_string(p, &units, &whole), 0);
        // The count is in UTF-16 units and not in bytes or characters: the emoji counts as two and
        // the \r is kept, 15 in all. It also covers the whole text although the lines were read to
        // the end before.
        EXPECT_EQ(units, static_cast<int32_t>(text.size()));
        cp_freeA(whole);
        EXPECT_EQ(core::dp_close(&p), 0);
    }
    // The explicit length is needed because the first byte is zero. In big-endian order the four
    // bytes are 'A' and a newline.
    VQSObject p = read_pool(Bytes("\0A\0\n", 4));
    ASSERT_EQ(core::dp_set_encoding(p, "UTF-16BE"), 0);
    char *line = core::dp_gets(p, nullptr, 0);
    EXPECT_STREQ(line, "A\n");
    cp_freeA(line);
    // Any name is accepted when it is set; an unknown encoding is reported by the next line read.
    ASSERT_EQ(core::dp_set_encoding(p, "latin9"), 0);
    g_records.clear();
    EXPECT_EQ(core::dp_gets(p, nullptr, 0), nullptr);
    EXPECT_TRUE(has_message(core::kMsgUnknownEncoding));
    EXPECT_EQ(core::dp_close(&p), 0);
}

// The pool holds UTF-8 and the lines come out as UTF-16, so the two bytes of the accented letter
// take one unit. A buffer of 4 holds three units and the terminator, and the next call goes on
// with "lo" in the same line.
TEST_F(DataPoolTest, GetsAcrossStringKinds) {
    VQSObject p = read_pool("h\xc3\xa9llo\nend");
    TBWChar wide[4];
    TBWChar *w = wide;
    EXPECT_NE(core::DPGetsWToA(p, &w, 4), nullptr);
    EXPECT_EQ(std::u16string(wide), u"h\u00e9l"); // size - 1 units, as the C library's line read
    TBWChar *rest = nullptr;
    TBWChar *line = core::DPGetsWToA(p, &rest, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::u16string(line), u"lo\n");
    cp_freeW(line);
    line = core::DPGetsWToA(p, &rest, 0);
    EXPECT_EQ(std::u16string(line), u"end");
    cp_freeW(line);
    EXPECT_EQ(core::DPGetsWToA(p, &rest, 0), nullptr); // the end is null, not ""
    EXPECT_EQ(core::dp_close(&p), 0);
}

// One pool is taken through several calls, so each step seeks first instead of relying on where
// the previous one stopped.
TEST_F(DataPoolTest, ToStringCopyAndBulkReads) {
    VQSObject p = read_pool("abcdefghi");
    char *text = nullptr;
    ASSERT_EQ(core::dp_change_access_mode(p, "rt+"), 0);
    // A pool open for update is refused; in plain reading mode the same call succeeds and leaves
    // the mode at "rt".
    EXPECT_EQ(core::dp_to_string(p, nullptr, &text), -1);
    ASSERT_EQ(core::dp_change_access_mode(p, "rt"), 0);
    EXPECT_EQ(core::dp_to_string(p, nullptr, &text), 0);
    EXPECT_STREQ(text, "abcdefghi");
    cp_freeA(text);
    char *mode = nullptr;
    EXPECT_EQ(core::dp_get_access_mode(p, &mode), 0);
    EXPECT_STREQ(mode, "rt");
    cp_freeA(mode);
    ASSERT_EQ(core::dp_seek(p, 0, 0), 0);
    char out[10];
    // A bulk read is all or nothing: 10 bytes from 9 is an error, not a short count. A request for
    // zero bytes succeeds.
    EXPECT_EQ(core::dp_big_read(p, out, 10), -1); // only 9 bytes
    ASSERT_EQ(core::dp_seek(p, 0, 0), 0);
    EXPECT_EQ(core::dp_big_read(p, out, 0), 0);
    ASSERT_EQ(core::dp_seek(p, 3, 0), 0);
    VQSObject d = write_pool();
    // Copies from the current position on, so the first three bytes are missing. With the flag at
    // 0 both pools stay open and are used again below.
    EXPECT_EQ(core::dp_copy_file(p, d, 0), 0);
    EXPECT_EQ(content(d), "defghi");
    EXPECT_EQ(close_and_take(d), "defghi");
    // With the close flag both pools close, also for an empty source.
    VQSObject e = read_pool("");
    VQSObject d2 = write_pool();
    EXPECT_EQ(core::dp_copy_file(e, d2, -1), 0);
    // The copy has closed d2, so the buffer left in the fixture's variable is freed here and the
    // variable cleared, which keeps the old address from being used or freed again.
    zt_free(buf);
    buf = nullptr;
    uint8_t *all = nullptr;
    int32_t n = 0;
    ASSERT_EQ(core::dp_seek(p, 7, 0), 0);
    // At position 7 the store still has "hi"; the pushed-back byte comes first and is counted in
    // n. The result is measured by n, not by a terminator.
    core::dp_ungetc(p, 'Q');
    EXPECT_EQ(core::dp_read_available(p, &all, &n), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(all), static_cast<size_t>(n)), "Qhi");
    zt_free(all);
    EXPECT_EQ(core::dp_close(&p), 0);
}

// Runs the same format through vsnprintf and the pool, fills expect with the reference and returns
// the pool's count. vsnprintf uses up its argument list, so the pool needs the copy, and each list
// has its own va_end.
int32_t printf_both(VQSObject pool, char *expect, size_t room, const char *format, ...) {
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    std::vsnprintf(expect, room, format, a);
    int32_t n = core::DPVPrintf(pool, format, b);
    va_end(b);
    va_end(a);
    return n;
}

// The pool is never emptied in between: expected collects every piece, and the final comparison
// also shows that the outputs follow each other without gaps or terminators.
TEST_F(DataPoolTest, PrintfMatchesSnprintf) {
    VQSObject p = write_pool();
    Bytes expected;
    char line[256];
    int32_t n = printf_both(p, line, sizeof line, "%d|%5s|%-4x|%.3f|%c%%", -42, "ab", 255, 3.14159, 'z');
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(line)));
    expected += line;
    n = printf_both(p, line, sizeof line, "%ld %lu %08.2f %+i %o", 1234567890123L, 42UL, -2.5, 5, 8);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(line)));
    expected += line;
    EXPECT_EQ(printf_both(p, line, sizeof line, "%s", ""), 0);
    // The count is in bytes written: the digit takes one and the accented letter two in UTF-8.
    EXPECT_EQ(core::DPPrintfW(p, u"%d\u00e9", 7), 3);
    expected += "7\xc3\xa9";
    // Far longer than the 256-byte line used above, so this output is checked against the string
    // itself.
    Bytes big(32001, 'q');
    EXPECT_EQ(core::DPPrintf(p, "%s", big.c_str()), 32001);
    expected += big;
    EXPECT_EQ(core::DPPrintf(nullptr, "x"), -1);
    EXPECT_EQ(close_and_take(p), expected);
}

} // namespace
