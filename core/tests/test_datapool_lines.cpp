// Line reads of the data pools' C functions (DPGets for narrow callers, DPGetsW for wide
// ones) against a model of the C library's line read written here: every call gives as
// many whole characters of the line as the caller's buffer holds, what does not fit stays
// in the pool for the next call, and no character is cut in two by a conversion. A first
// character longer than the whole buffer comes in pieces where the pieces are the pool's
// own units (bytes of a byte pool to a narrow caller, units of a UTF-16 pool to a wide
// one), as the C library gives them; where they would be pieces of a converted character
// the call is refused (107, naming the buffer) and the character stays in the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "DataPool_impl.h"
#include "datapool/datapool.h"
#include "legacy_link_fixture.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"

namespace {

namespace pf = tb::platform;

enum class Store { Bytes, Utf16LE, Utf16BE };
enum class Caller { Narrow, Wide };

const char *store_name(Store s) { return s == Store::Bytes ? "bytes" : s == Store::Utf16LE ? "UTF-16LE" : "UTF-16BE"; }

// The pool's bytes for a text of code points.
std::string encode(const std::u32string &text, Store store) {
    std::string out;
    if (store == Store::Bytes) {
        for (char32_t c : text) pf::utf8_put(out, c);
        return out;
    }
    std::u16string units;
    for (char32_t c : text) pf::utf16_put(units, c);
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
        out += store == Store::Utf16BE ? hi : lo;
        out += store == Store::Utf16BE ? lo : hi;
    }
    return out;
}

// One character of the text as the caller receives it: its units (a UTF-8 byte or a UTF-16
// unit each, in a char32_t), a line end being one LF whatever the text had (CR, LF, CR LF).
struct Entry {
    std::u32string units;
    bool lineEnd;
};
std::vector<Entry> entries(const std::u32string &text, Caller caller) {
    std::vector<Entry> out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            out.push_back({U"\n", true});
            continue;
        }
        Entry e{U"", false};
        if (caller == Caller::Narrow) {
            std::string b;
            pf::utf8_put(b, c);
            for (unsigned char ch : b) e.units += ch;
        } else {
            std::u16string u;
            pf::utf16_put(u, c);
            for (char16_t ch : u) e.units += ch;
        }
        out.push_back(e);
    }
    return out;
}

// What the model expects of one call: a line, the end of the data, or a refusal.
struct Expected {
    enum { Line, End, Refused } kind;
    std::u32string line;
};

// The C library's line read over the entries, from `pos` (and `partial` units into it),
// with a buffer of `size` units.
Expected model_call(const std::vector<Entry> &es, size_t &pos, size_t &partial, size_t size, bool ownUnits) {
    if (pos == es.size()) return {Expected::End, U""};
    const size_t room = size - 1;
    std::u32string line;
    while (pos < es.size() && line.size() < room) {
        const Entry &e = es[pos];
        const size_t left = room - line.size();
        const std::u32string rest = e.units.substr(partial);
        if (partial > 0) {
            // The rest of a character given in pieces: its units one by one.
            const size_t take = std::min(left, rest.size());
            line += rest.substr(0, take);
            partial += take;
            if (partial == e.units.size()) ++pos, partial = 0;
            continue;
        }
        if (rest.size() <= left) {
            line += rest;
            ++pos;
            if (e.lineEnd) break;
            continue;
        }
        if (!line.empty()) break; // waits whole for the next call
        if (!ownUnits) return {Expected::Refused, U""};
        line += rest.substr(0, left);
        partial = left;
    }
    return {Expected::Line, line};
}

class DataPoolLines : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        LegacyLink::SetUp();
        ASSERT_TRUE(tb::legacy::install_routes());
        ASSERT_EQ(tb::core::DPInitialize(), 0);
    }
    void TearDown() override {
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }
};

// One call of the caller's function; nullopt for a null result.
std::optional<std::u32string> call(Caller caller, VQSObject pool, size_t size) {
    std::u32string got;
    if (caller == Caller::Narrow) {
        std::vector<char> buffer(size, 'x');
        char *line = DPGets(buffer.data(), static_cast<int32_t>(size), pool);
        if (!line) return std::nullopt;
        EXPECT_EQ(line, buffer.data());
        for (const char *p = line; *p; ++p) got += static_cast<unsigned char>(*p);
    } else {
        std::vector<TBWChar> buffer(size, u'x');
        TBWChar *line = DPGetsW(buffer.data(), static_cast<int32_t>(size), pool);
        if (!line) return std::nullopt;
        EXPECT_EQ(line, buffer.data());
        for (const TBWChar *p = line; *p; ++p) got += *p;
    }
    return got;
}

std::string show(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) {
        char b[12];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7f ? "%c" : "<%X>", static_cast<unsigned>(c));
        out += b;
    }
    return out;
}

// Every text of the table: lines of 1-, 2-, 3- and 4-byte characters, each ended by LF, CR
// LF or CR, and a last line without an end; and the lines of the mixed characters.
std::vector<std::u32string> texts() {
    std::vector<std::u32string> out;
    for (char32_t c : {U'a', U'\u00e9', U'\u4e2d', U'\U0001F600'}) {
        std::u32string t;
        t += std::u32string(4, c) + U"\n";
        t += std::u32string(3, c) + U"\r\n";
        t += std::u32string(1, c) + U"\r";
        t += U"\n";
        t += std::u32string(5, c);
        out.push_back(t);
    }
    out.push_back(U"a\u00e9\u4e2d\U0001F600\n\u00e9\U0001F600a\u4e2d\r\n\U0001F600\r\u4e2da\u00e9\U0001F600x");
    out.push_back(U"\u00e9\u00e9\u00e9\u00e9\n");
    // Empty lines ended by CR after a CR, and a CR that ends the data.
    out.push_back(U"a\r\rb\r\r\r\n\u00e9\r\r\u4e2d\r");
    return out;
}

TEST_F(DataPoolLines, EveryBufferSizeGivesTheLinesAsTheCLibrarysLineReadWithNoCharacterCut) {
    int cases = 0;
    for (Store store : {Store::Bytes, Store::Utf16LE, Store::Utf16BE}) {
        for (Caller caller : {Caller::Narrow, Caller::Wide}) {
            const bool ownUnits = (store == Store::Bytes) == (caller == Caller::Narrow);
            for (const std::u32string &text : texts()) {
                const std::vector<Entry> es = entries(text, caller);
                size_t longest = 0, run = 0;
                for (const Entry &e : es) {
                    run += e.units.size();
                    if (e.lineEnd) {
                        longest = std::max(longest, run);
                        run = 0;
                    }
                }
                longest = std::max(longest, run);
                for (size_t size : {size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{16}, size_t{64}, longest + 1}) {
                    SCOPED_TRACE(std::string(store_name(store)) + (caller == Caller::Narrow ? " narrow" : " wide") +
                                 " size " + std::to_string(size) + " text " + show(text));
                    const std::string bytes = encode(text, store);
                    void *buffer = zt_malloc(static_cast<ptrdiff_t>(bytes.size() + 1));
                    ASSERT_NE(buffer, nullptr);
                    std::memcpy(buffer, bytes.data(), bytes.size());
                    VQSObject pool = DPOpenMem(&buffer, static_cast<int32_t>(bytes.size()), "rb");
                    ASSERT_NE(pool, nullptr);
                    if (store != Store::Bytes) {
                        ASSERT_EQ(DPSetEncoding(pool, store_name(store)), 0);
                    }
                    size_t pos = 0, partial = 0, now = size;
                    for (int calls = 0; calls < 1000; ++calls) {
                        Expected want = model_call(es, pos, partial, now, ownUnits);
                        ZEClearError(0);
                        const std::optional<std::u32string> got = call(caller, pool, now);
                        if (want.kind == Expected::Refused) {
                            ASSERT_FALSE(got) << "call " << calls << " gave " << show(*got);
                            int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
                            char *said = nullptr;
                            ASSERT_EQ(ZEIsError(), 0);
                            ZERetrieveError(0, &line, &kind, &cause, &location, &message, &said);
                            const std::string t = said ? said : "";
                            cp_freeA(said);
                            EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS);
                            EXPECT_EQ(t.rfind(std::string(caller == Caller::Narrow ? "DPGets" : "DPGetsW") +
                                                  ": the buffer (its first argument) of ",
                                              0),
                                      0u)
                                << t;
                            // The character stayed: the rest comes with a buffer that holds it.
                            now = longest + 1;
                            continue;
                        }
                        if (want.kind == Expected::End) {
                            EXPECT_FALSE(got) << "call " << calls << " gave " << show(*got) << " at the end";
                            break;
                        }
                        ASSERT_TRUE(got) << "call " << calls << " gave nothing, wanted " << show(want.line);
                        ASSERT_EQ(show(*got), show(want.line)) << "call " << calls;
                    }
                    EXPECT_EQ(DPClose(&pool), 0);
                    zt_free(buffer);
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(3 * 2 * texts().size() * 7));
}

} // namespace

namespace {

// The line reads of the table below: the C functions for either caller (into a buffer and as
// a new string), and the conversions of a line read by a reader of the other kind, as a
// pool class's own line reader of that kind is called for a caller of this one.
// The last two are the C functions on a pool given a line reader of its own that takes UTF-16
// text (DataPool_SetObjectProcW): it reads the pool's bytes with the system's reader and
// converts them, as a program's pool class of that kind would.
enum class Reader {
    Narrow,
    Wide,
    NarrowNew,
    WideNew,
    NarrowThroughWide,
    WideThroughNarrow,
    NarrowOwnWideReader,
    WideOwnWideReader
};
constexpr Reader kReaders[] = {Reader::Narrow,           Reader::Wide,           Reader::NarrowNew,
                               Reader::WideNew,          Reader::NarrowThroughWide, Reader::WideThroughNarrow,
                               Reader::NarrowOwnWideReader, Reader::WideOwnWideReader};

TBWChar *own_wide_reader(VQSObject pool, TBWChar **buffer, int32_t size) {
    return tb::core::DPGetsWToAByProc(pool, reinterpret_cast<VQSProc>(&tb::core::VQS_DataPool_DPGets), buffer, size);
}
bool own_reader(Reader r) { return r == Reader::NarrowOwnWideReader || r == Reader::WideOwnWideReader; }

const char *reader_name(Reader r) {
    switch (r) {
    case Reader::Narrow: return "DPGets";
    case Reader::Wide: return "DPGetsW";
    case Reader::NarrowNew: return "DPGets new line";
    case Reader::WideNew: return "DPGetsW new line";
    case Reader::NarrowThroughWide: return "DPGetsAToWByProc with a UTF-16 reader";
    case Reader::WideThroughNarrow: return "DPGetsWToAByProc with a byte reader";
    case Reader::NarrowOwnWideReader: return "DPGets on a pool of its own UTF-16 reader";
    case Reader::WideOwnWideReader: return "DPGetsW on a pool of its own UTF-16 reader";
    }
    return "";
}
// The kind of units the line is read in before any conversion.
Caller read_kind(Reader r) {
    return r == Reader::Narrow || r == Reader::NarrowNew || r == Reader::WideThroughNarrow || own_reader(r)
               ? Caller::Narrow
               : Caller::Wide;
}
bool new_line(Reader r) { return r == Reader::NarrowNew || r == Reader::WideNew; }
bool converted(Reader r) { return r == Reader::NarrowThroughWide || r == Reader::WideThroughNarrow || own_reader(r); }

// The buffer the converting reader of a narrow caller gives the UTF-16 line read: no more
// units than the caller's bytes can take once converted (three bytes a unit).
size_t reader_size(Reader r, size_t size) {
    return r == Reader::NarrowThroughWide || r == Reader::NarrowOwnWideReader ? (size - 1) / 3 + 1 : size;
}

// One read: the caller's units, or nullopt for a null result.
std::optional<std::u32string> read_with(Reader reader, VQSObject pool, size_t size) {
    std::u32string got;
    switch (reader) {
    case Reader::Narrow:
    case Reader::NarrowOwnWideReader: return call(Caller::Narrow, pool, size);
    case Reader::Wide:
    case Reader::WideOwnWideReader: return call(Caller::Wide, pool, size);
    case Reader::NarrowNew: {
        char *line = DPGets(nullptr, 0, pool);
        if (!line) return std::nullopt;
        for (const char *p = line; *p; ++p) got += static_cast<unsigned char>(*p);
        cp_freeA(line);
        return got;
    }
    case Reader::WideNew: {
        TBWChar *line = DPGetsW(nullptr, 0, pool);
        if (!line) return std::nullopt;
        for (const TBWChar *p = line; *p; ++p) got += *p;
        cp_freeW(line);
        return got;
    }
    case Reader::NarrowThroughWide: {
        std::vector<char> buffer(size, 'x');
        char *b = buffer.data();
        char *line = tb::core::DPGetsAToWByProc(pool, reinterpret_cast<VQSProc>(&tb::core::DPGetsWToA), &b,
                                                static_cast<int32_t>(size));
        if (!line) return std::nullopt;
        for (const char *p = line; *p; ++p) got += static_cast<unsigned char>(*p);
        return got;
    }
    case Reader::WideThroughNarrow: {
        std::vector<TBWChar> buffer(size, u'x');
        TBWChar *b = buffer.data();
        TBWChar *line = tb::core::DPGetsWToAByProc(
            pool, reinterpret_cast<VQSProc>(&tb::core::VQS_DataPool_DPGets), &b, static_cast<int32_t>(size));
        if (!line) return std::nullopt;
        for (const TBWChar *p = line; *p; ++p) got += *p;
        return got;
    }
    }
    return std::nullopt;
}

// A line of the model in the units it was read in, as the caller receives it after the
// conversion of a converting reader (whole characters only: the table's sizes leave room).
std::u32string as_caller(Reader reader, const std::u32string &units) {
    std::u32string out;
    if (!converted(reader) || reader == Reader::NarrowOwnWideReader) return units; // bytes to UTF-16 and back
    if (reader == Reader::NarrowThroughWide) {
        std::u16string wide;
        for (char32_t u : units) wide += static_cast<char16_t>(u);
        for (unsigned char c : pf::utf16_to_utf8(wide)) out += c;
    } else {
        std::string narrow;
        for (char32_t u : units) narrow += static_cast<char>(u);
        for (char16_t c : pf::utf8_to_utf16(narrow)) out += c;
    }
    return out;
}

// The pool's bytes that each entry of entries() takes (a CR LF pair is one entry).
std::vector<size_t> entry_bytes(const std::u32string &text, Store store) {
    std::vector<size_t> out;
    auto width = [&](char32_t c) { return encode(std::u32string(1, c), store).size(); };
    for (size_t i = 0; i < text.size(); ++i) {
        size_t n = width(text[i]);
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') n += width(text[++i]);
        out.push_back(n);
    }
    return out;
}

// The texts of the mark table: a character that does not fit left in the pool (the "é" at
// bytes 62 and 63 of a 64-byte buffer), a CR not followed by LF, empty lines ended by CR,
// a CR that ends the data, and CRs at the end of the C library's stream buffer of a file.
std::vector<std::u32string> mark_texts() {
    std::vector<std::u32string> out = texts();
    out.push_back(std::u32string(62, U'a') + U"\u00e9bc\nnext");
    out.push_back(U"a\rb\rc\r\nd\r");
    out.push_back(U"\r\r\n\r");
    out.push_back(std::u32string(4095, U'a') + U"\rb\n" + std::u32string(4092, U'c') + U"\r\n\r");
    out.push_back(std::u32string(2047, U'a') + U"\rb");
    return out;
}

enum class MarkSize { Below, Exact, Above, Far };

} // namespace

// Every line read marks the pool before it (DPMark with a limit below, equal to and above the
// bytes the model says the read takes, and far above), reads one line and resets (DPReset):
// within the limit the reset goes back to the mark, and the same read gives the same line
// again, whatever the read gave back to the pool (the character after a CR that is no CR LF,
// a character that did not fit, a refused first character); beyond it the reset is refused
// with 16481. Memory and file pools, bytes and UTF-16 in both orders.
TEST_F(DataPoolLines, WhatALineReadGivesBackToThePoolKeepsTheMark) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("dp_marks_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (Store store : {Store::Bytes, Store::Utf16LE, Store::Utf16BE}) {
        for (Reader reader : kReaders) {
            const Caller kind = read_kind(reader);
            const bool ownUnits = (store == Store::Bytes) == (kind == Caller::Narrow);
            const size_t unitBytes = store == Store::Bytes ? 1 : 2;
            for (const std::u32string &text : mark_texts()) {
                const std::vector<Entry> es = entries(text, kind);
                const std::vector<size_t> eb = entry_bytes(text, store);
                ASSERT_EQ(es.size(), eb.size());
                std::vector<size_t> before(eb.size() + 1, 0);
                for (size_t i = 0; i < eb.size(); ++i) before[i + 1] = before[i] + eb[i];
                const bool big = text.size() > 1000;
                std::vector<size_t> sizes = big ? std::vector<size_t>{64} : std::vector<size_t>{2, 3, 5, 16, 64};
                if (converted(reader)) sizes = {7, 16, 64};
                // Through a pool's own UTF-16 reader, which reads bytes, the narrow caller's
                // third of its buffer holds any whole character.
                if (reader == Reader::NarrowOwnWideReader) sizes = {13, 16, 64};
                if (new_line(reader)) sizes = {0};
                for (bool file : {false, true}) {
                    for (size_t size : sizes) {
                        for (MarkSize markSize : {MarkSize::Below, MarkSize::Exact, MarkSize::Above, MarkSize::Far}) {
                            SCOPED_TRACE(std::string(store_name(store)) + " " + reader_name(reader) +
                                         (file ? " file" : " memory") + " size " + std::to_string(size) + " mark " +
                                         std::to_string(static_cast<int>(markSize)) + " text " +
                                         show(text.substr(0, 80)));
                            const std::string bytes = encode(text, store);
                            void *buffer = nullptr;
                            VQSObject pool = nullptr;
                            const std::string path = (dir / "pool").string();
                            if (file) {
                                FILE *f = std::fopen(path.c_str(), "wb");
                                ASSERT_NE(f, nullptr);
                                ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
                                ASSERT_EQ(std::fclose(f), 0);
                                pool = DPOpenFile(path.c_str(), "rb");
                            } else {
                                buffer = zt_malloc(static_cast<ptrdiff_t>(bytes.size() + 1));
                                ASSERT_NE(buffer, nullptr);
                                std::memcpy(buffer, bytes.data(), bytes.size());
                                pool = DPOpenMem(&buffer, static_cast<int32_t>(bytes.size()), "rb");
                            }
                            ASSERT_NE(pool, nullptr);
                            if (store != Store::Bytes) {
                                ASSERT_EQ(DPSetEncoding(pool, store_name(store)), 0);
                            }
                            if (own_reader(reader)) {
                                ASSERT_EQ(DataPool_SetObjectProcW(pool, reinterpret_cast<VQSProc>(&own_wide_reader),
                                                                  DataPool_ID_DPGets),
                                          0);
                            }
                            size_t pos = 0, partial = 0, now = size;
                            for (int calls = 0; calls < 20000; ++calls) {
                                const size_t wasPos = pos, wasPartial = partial;
                                const size_t modelSize = new_line(reader) ? SIZE_MAX / 2 : reader_size(reader, now);
                                const Expected want = model_call(es, pos, partial, modelSize, ownUnits);
                                const size_t taken = want.kind == Expected::Refused
                                                         ? 0
                                                         : before[pos] + partial * unitBytes -
                                                               (before[wasPos] + wasPartial * unitBytes);
                                int32_t limit = 4096 * 4;
                                if (markSize == MarkSize::Below) limit = static_cast<int32_t>(std::max<size_t>(taken, 2) - 1);
                                if (markSize == MarkSize::Exact) limit = static_cast<int32_t>(std::max<size_t>(taken, 1));
                                if (markSize == MarkSize::Above) limit = static_cast<int32_t>(taken + 1);
                                ASSERT_EQ(DPMark(pool, limit), 0);
                                ZEClearError(0);
                                const std::optional<std::u32string> got = read_with(reader, pool, now);
                                if (want.kind == Expected::Refused) {
                                    ASSERT_FALSE(got) << "call " << calls << " gave " << show(*got);
                                } else if (want.kind == Expected::End) {
                                    ASSERT_FALSE(got) << "call " << calls << " gave " << show(*got) << " at the end";
                                } else {
                                    ASSERT_TRUE(got) << "call " << calls << " gave nothing, wanted " << show(want.line);
                                    ASSERT_EQ(show(*got), show(as_caller(reader, want.line))) << "call " << calls;
                                }
                                ZEClearError(0);
                                const int16_t reset = DPReset(pool);
                                if (taken <= static_cast<size_t>(limit)) {
                                    ASSERT_EQ(reset, 0) << "call " << calls << " took " << taken << " of a mark of "
                                                        << limit;
                                    // Back at the mark: the same read gives the same line.
                                    const std::optional<std::u32string> again = read_with(reader, pool, now);
                                    ASSERT_EQ(again.has_value(), got.has_value()) << "call " << calls;
                                    if (got) {
                                        ASSERT_EQ(show(*again), show(*got)) << "call " << calls << " read again";
                                    }
                                } else {
                                    ASSERT_EQ(reset, -1) << "call " << calls << " took " << taken
                                                         << " beyond a mark of " << limit;
                                    int32_t line = 0, errKind = 0, cause = 0, location = 0, message = 0;
                                    char *said = nullptr;
                                    ZERetrieveError(0, &line, &errKind, &cause, &location, &message, &said);
                                    const std::string text = said ? said : "";
                                    cp_freeA(said);
                                    // The frame's record over the pool's: 118 naming 16481.
                                    EXPECT_TRUE(message == 16481 || text.find("16481") != std::string::npos)
                                        << message << " " << text;
                                }
                                if (want.kind == Expected::End) break;
                                if (want.kind == Expected::Refused) now = 1 << 14; // the rest with room for it
                            }
                            EXPECT_EQ(DPClose(&pool), 0);
                            zt_free(buffer);
                        }
                    }
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
}
