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
#include <optional>
#include <string>
#include <vector>

#include "DataPool.h"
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
                    if (e.lineEnd) longest = std::max(longest, run), run = 0;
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
                    if (store != Store::Bytes) ASSERT_EQ(DPSetEncoding(pool, store_name(store)), 0);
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
    EXPECT_EQ(cases, 3 * 2 * 6 * 7);
}

} // namespace
