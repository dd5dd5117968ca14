// Content encodings of the data pools against independent references: base64 text
// against Python's base64 and base64(1), gzip members against gzip(1) and Python's gzip,
// the block format against struct and zlib; the strict base64 reader, RFC 1952 header
// fields, damaged input, the decompression limit, options and changes of access mode.
#include "dp_fixture.h"

#include "datapool/filter_internal.h"

using namespace dptest;

namespace {

// Writes the bytes through a filter over a memory pool and answers the encoded bytes.
Bytes encode_with(DataPoolTest *, const char *encoding, const Bytes &plain, void **var,
                  const std::vector<std::pair<const char *, const char *>> &options = {}) {
    *var = nullptr;
    // The pool keeps its buffer's address in the caller's variable, and the buffer outlives the
    // pool: it is copied and freed below, after the close.
    VQSObject under = core::DPOpenMem(var, 0, "wb");
    VQSObject f = nullptr;
    EXPECT_EQ(core::dp_open_filter(encoding, under, "wb", &f, 1), 0) << encoding;
    // Options are set before the first byte goes in, so they hold for the whole output.
    for (auto &o : options) EXPECT_EQ(core::dp_set_option(f, o.first, o.second), 0);
    // For empty input no write happens, and the output comes from the open and the close alone: a
    // full member for "gzip2", nothing for "gzip".
    if (!plain.empty()) {
        EXPECT_EQ(core::dp_big_write(f, plain.data(), static_cast<int32_t>(plain.size())), 0);
    }
    // The filter closes before the pool under it, because it may still have to write its last
    // group or trailer there. The position read next is then the encoded length.
    EXPECT_EQ(core::dp_close(&f), 0);
    int32_t n = core::dp_tell(under);
    EXPECT_EQ(core::dp_close(&under), 0);
    // The variable may still be null if no byte reached the pool; the empty literal then gives the
    // constructor a real pointer to go with a length of 0.
    Bytes out(static_cast<const char *>(*var ? *var : ""), static_cast<size_t>(n));
    zt_free(*var);
    *var = nullptr;
    return out;
}

// Pairs an encoder and a decoder over memory pools, so that a test can compare either direction
// with a reference. The decoder also checks what a refused open leaves behind.
class FilterTest : public DataPoolTest {
  protected:
    Bytes encode(const char *encoding, const Bytes &plain,
                 const std::vector<std::pair<const char *, const char *>> &options = {}) {
        return encode_with(this, encoding, plain, &buf, options);
    }
    // Opens the filter for reading over the bytes; the plain data, or false when the open
    // fails (then no pool is handed out).
    bool decode(const char *encoding, const Bytes &encoded, Bytes *plain) {
        VQSObject under = read_pool(encoded);
        // Starts as a non-null dummy that is not to be used as an object: the null check after a
        // failed open then proves that the open itself cleared the variable.
        VQSObject f = reinterpret_cast<VQSObject>(1);
        int16_t st = core::dp_open_filter(encoding, under, "rb", &f, 1);
        bool ok = st == 0;
        if (ok) {
            *plain = content(f);
            EXPECT_EQ(core::dp_close(&f), 0);
        } else {
            EXPECT_EQ(f, nullptr);
        }
        EXPECT_EQ(core::dp_close(&under), 0);
        return ok;
    }
};

TEST_F(FilterTest, Base64WriterMatchesPython) {
    // A line holds 76 characters, which is 57 plain bytes. So 56, 57 and 58 lie around the first
    // break, 114 fills two lines exactly, and 0, 1 and 2 cover empty input and both paddings.
    const size_t lengths[] = {0, 1, 2, 56, 57, 58, 114, 1000};
    struct Style {
        // The line break style the reference script is asked for; the options beside it must make
        // the filter write the same. With no options the filter writes LF.
        const char *arg;
        std::vector<std::pair<const char *, const char *>> options;
    } styles[] = {{"lf", {}}, {"crlf", {{"oldlinebreak", "OK"}}}, {"none", {{"breakline", "NOTOK"}}}};
    for (const Style &s : styles) {
        for (size_t n : lengths) {
            Bytes plain = random_bytes(n, static_cast<unsigned>(n));
            Bytes expected;
            if (!python("b64", plain, &expected, s.arg)) FAIL() << "the reference (python3) failed";
            EXPECT_EQ(encode("base64", plain, s.options), expected) << s.arg << " " << n;
        }
    }
    Bytes text = encode("base64", random_bytes(58));
    // The first 57 bytes fill the line and the one byte left gives a padded group, 81 characters
    // in all. No line break follows the last line.
    EXPECT_EQ(text.size(), 76u + 1 + 4); // 76 characters, LF, 4 ending in "=="
    EXPECT_EQ(text.substr(text.size() - 2), "==");
}

TEST_F(FilterTest, Base64TextDecodesWithBase64Tool) {
    Bytes plain = random_bytes(5000, 3), out;
    for (auto &opt : std::vector<std::pair<const char *, const char *>>{{"oldlinebreak", "NOTOK"}, {"oldlinebreak", "OK"}}) {
        Bytes text = encode("base64", plain, {opt});
        // The carriage returns are removed first because base64 -d skips newlines but rejects
        // other characters outside the alphabet.
        if (!shell("tr -d '\\r' < \"$IN\" | base64 -d", text, &out)) FAIL() << "the reference (base64(1)) failed";
        EXPECT_EQ(out, plain);
    }
}

TEST_F(FilterTest, StrictBase64Reader) {
    // In "QQ==QUI=" the first group gives "A" and the second "AB", together "AAB". A single
    // trailing character carries only six bits, too few for a byte, so it is an error, while two
    // or three characters still give one or two bytes. The case with a zero byte states its
    // length, since a plain literal would end there.
    struct Case {
        Bytes text;
        bool ok;
        Bytes plain;
    } cases[] = {
        {"QUJD", true, "ABC"},
        {"Q U\r\nJ\tD", true, "ABC"},
        {"QUI=", true, "AB"},
        {"QQ==QUI=", true, "AAB"},     // padded texts one after the other
        {"=QUJD", true, ""},           // a group starting with "=" ends decoding
        {"QUJDQQ", true, "ABCA"},      // a trailing group of two characters, as if padded
        {"QUJDQUI", true, "ABCAB"},    // and of three
        {"QUJD\n", true, "ABC"},
        {"", true, ""},
        {"QUJDQ", false, ""},          // a single trailing character
        {"QU*D", false, ""},           // outside the alphabet
        {"QUJ\xc4", false, ""},        // a byte of 0x80 and above
        {Bytes("QU\0D", 4), false, ""},
    };
    for (const Case &c : cases) {
        Bytes plain;
        g_records.clear();
        EXPECT_EQ(decode("base64", c.text, &plain), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(plain, c.plain) << c.text;
        } else {
            EXPECT_TRUE(has_message(core::kMsgBadBase64)) << c.text;
        }
    }
    // Refused opens count here too: neither they nor the closed filters may leave a temporary
    // file.
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FilterTest, Base64OverUtf16Pools) {
    Bytes text = "QUJD";
    Bytes le;
    // Each ASCII character becomes two bytes, the low one first, so the four characters make 8
    // bytes of UTF-16LE.
    for (char c : text) le += Bytes{c, '\0'};
    VQSObject in = read_pool(le);
    ASSERT_EQ(core::dp_set_encoding(in, "UTF-16LE"), 0);
    VQSObject out = write_pool();
    int32_t written = 0;
    // A length of -1 takes the input to its end. The count answered is that of the decoded bytes,
    // 3 for "ABC".
    EXPECT_EQ(core::B64DecodeFromPoolToPool(in, -1, out, &written), 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(content(out), "ABC");
    // The first decode used up the input, so it is rewound. Seven bytes would then end in the
    // middle of a two-byte character.
    ASSERT_EQ(core::dp_seek(in, 0, 0), 0);
    g_records.clear();
    EXPECT_EQ(core::B64DecodeFromPoolToPool(in, 7, out, nullptr), -1); // an odd length
    EXPECT_TRUE(has_message(core::kMsgBadBase64));
    EXPECT_EQ(core::dp_close(&in), 0);
    Bytes plain = close_and_take(out);
    VQSObject src = read_pool("ABC");
    VQSObject be = write_pool();
    ASSERT_EQ(core::dp_set_encoding(be, "UTF-16BE"), 0);
    EXPECT_EQ(core::B64EncodeFromPoolToPoolEx(src, -1, be, &written, 0, -1), 0);
    // Counts bytes, not characters: "QUJD" is four characters of two bytes each.
    EXPECT_EQ(written, 8);
    EXPECT_EQ(content(be), Bytes("\0Q\0U\0J\0D", 8));
    // Setting the name succeeds even though no encoder knows it; the refusal comes when text is to
    // be written.
    ASSERT_EQ(core::dp_set_encoding(be, "EBCDIC"), 0);
    EXPECT_EQ(core::B64EncodeFromPoolToPoolEx(src, -1, be, &written, 0, -1), -1);
    EXPECT_TRUE(has_message(core::kMsgUnknownEncoding));
    EXPECT_EQ(core::B64EncodeFromPoolToPoolEx(src, -1, be, &written, 5, -1), -1); // bad breakline
    EXPECT_EQ(core::dp_close(&src), 0);
    close_and_take(be);
}

TEST_F(FilterTest, Gzip2WriterIsExactAndReadableByGzip) {
    // Empty input still gives a whole member of 20 bytes. Its first ten are the header that the
    // members below must share, whatever their data.
    const unsigned char empty[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0x0b, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(encode("gzip2", ""), Bytes(reinterpret_cast<const char *>(empty), sizeof empty));
    for (size_t n : {size_t{1}, size_t{65000}, size_t{200001}}) {
        // Random bytes hardly compress and text compresses well, so both kinds of deflate data are
        // covered.
        Bytes plain = n > 100000 ? text_bytes(n) : random_bytes(n);
        Bytes member = encode("gzip2", plain), out;
        EXPECT_EQ(member.substr(0, 10), Bytes(reinterpret_cast<const char *>(empty), 10));
        if (!shell("gzip -dc < \"$IN\"", member, &out)) FAIL() << "the reference (gzip(1)) failed";
        EXPECT_EQ(out, plain);
        if (!python("gunzip", member, &out)) FAIL() << "the reference (python3) failed";
        EXPECT_EQ(out, plain);
    }
}

TEST_F(FilterTest, Gzip2ReadsMembersOfOtherWriters) {
    Bytes plain = text_bytes(100000), member, out;
    // A real file is needed, because gzip has no name to store when it reads from standard input.
    write_file(dir / "named.txt", plain);
    // gzip -n (no name), gzip with FNAME, and a Python-built member with every field.
    if (!shell("gzip -n -c < \"$IN\"", plain, &member)) FAIL() << "the reference (gzip(1)) failed";
    ASSERT_TRUE(decode("gzip2", member, &out));
    EXPECT_EQ(out, plain);
    ASSERT_TRUE(shell("gzip -c '" + (dir / "named.txt").string() + "'", "", &member));
    // Byte 3 of a gzip header holds the flags. Checking the name bit shows that this member really
    // has the field the reader must skip.
    ASSERT_EQ(static_cast<unsigned char>(member[3]) & 8, 8); // FNAME
    ASSERT_TRUE(decode("gzip2", member, &out));
    EXPECT_EQ(out, plain);
    if (!python("gzip-fields", plain, &member)) FAIL() << "the reference (python3) failed";
    ASSERT_TRUE(decode("gzip2", member, &out));
    EXPECT_EQ(out, plain);
    // A wrong length field is not checked; data after the member is ignored.
    Bytes lying = encode("gzip2", "abc");
    // The last four bytes hold the plain length, lowest byte first, so this member claims 9 bytes
    // while it holds 3. The checksum before them stays right.
    lying[lying.size() - 4] = 9;
    // Reading ends with the first member: the "xyz" member after the filler adds nothing, whereas
    // gzip(1) would join members that follow each other directly.
    ASSERT_TRUE(decode("gzip2", lying + "trailing filler" + encode("gzip2", "xyz"), &out));
    EXPECT_EQ(out, "abc");
}

TEST_F(FilterTest, BlockFormatMatchesStructAndZlib) {
    for (size_t n : {size_t{1}, size_t{60000}, size_t{60001}, size_t{150000}}) {
        Bytes plain = text_bytes(n), expected;
        if (!python("blocks", plain, &expected)) FAIL() << "the reference (python3) failed";
        EXPECT_EQ(encode("gzip", plain), expected) << n;
        VQSObject src = read_pool(plain);
        VQSObject dst = write_pool();
        int32_t written = -1;
        // The manager's compress function has to give the same bytes as the filter; it is called
        // without a manager object, and the count it answers is that of the encoded bytes.
        EXPECT_EQ(core::VQS_DataPoolManager_DPCompress(nullptr, src, static_cast<int32_t>(n), dst, &written), 0);
        EXPECT_EQ(written, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(content(dst), expected);
        Bytes back;
        ASSERT_TRUE(decode("gzip", expected, &back));
        EXPECT_EQ(back, plain);
        EXPECT_EQ(core::dp_close(&src), 0);
        close_and_take(dst);
    }
    // No data means no block at all, unlike "gzip2", which writes a member for empty input.
    EXPECT_EQ(encode("gzip", ""), "");
}

TEST_F(FilterTest, AscGzipIsBase64OfBlocks) {
    Bytes plain = text_bytes(100000), blocks, text;
    if (!python("blocks", plain, &blocks)) FAIL() << "the reference (python3) failed";
    // The reference is built in two steps, blocks first and base64 over them, which is the order
    // the filter has to follow.
    if (!python("b64", blocks, &text, "lf")) FAIL() << "the reference (python3) failed";
    EXPECT_EQ(encode("asc-gzip", plain), text);
    Bytes crlf;
    // The line break option set on the combined filter has to reach its base64 part: only the
    // breaks differ from the text above.
    ASSERT_TRUE(python("b64", blocks, &crlf, "crlf"));
    EXPECT_EQ(encode("asc-gzip", plain, {{"oldlinebreak", "OK"}}), crlf);
    Bytes back;
    ASSERT_TRUE(decode("asc-gzip", text, &back));
    EXPECT_EQ(back, plain);
    EXPECT_EQ(encode("asc-gzip", ""), "");
}

TEST_F(FilterTest, Base64GzipWrittenToAFileDecodesWithTheTools) {
    Bytes plain = text_bytes(300000), out;
    fs::path f = dir / "enclosure.b64";
    VQSObject file = core::dp_open_file(f.c_str(), "wb");
    VQSObject g = nullptr;
    ASSERT_EQ(core::dp_open_filter("base64-gzip", file, "wb", &g, 1), 0);
    ASSERT_EQ(core::dp_big_write(g, plain.data(), static_cast<int32_t>(plain.size())), 0);
    // The filter is closed before the file, so that the end of its output still reaches the file.
    EXPECT_EQ(core::dp_close(&g), 0);
    EXPECT_EQ(core::dp_close(&file), 0);
    Bytes text = read_file(f);
    EXPECT_EQ(text.find('\r'), Bytes::npos);
    if (!shell("base64 -d < \"$IN\" | gzip -dc", text, &out)) FAIL() << "the reference (base64(1) or gzip(1)) failed";
    EXPECT_EQ(out, plain);
    Bytes back;
    ASSERT_TRUE(decode("base64-gzip", text, &back));
    EXPECT_EQ(back, plain);
    // "gzip2" to a file, read back by gzip(1).
    fs::path z = dir / "member.gz";
    file = core::dp_open_file(z.c_str(), "wb");
    ASSERT_EQ(core::dp_open_filter("gzip2", file, "wb", &g, 1), 0);
    // The formatted text is 300000 bytes long, so this also checks that long output is not cut.
    // The answer counts plain bytes, not the compressed ones in the file.
    ASSERT_EQ(core::DPPrintf(g, "%s", plain.c_str()), static_cast<int32_t>(plain.size()));
    EXPECT_EQ(core::dp_close(&g), 0);
    EXPECT_EQ(core::dp_close(&file), 0);
    ASSERT_TRUE(shell("gzip -dc '" + z.string() + "'", "", &out));
    EXPECT_EQ(out, plain);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FilterTest, ChangeOfAccessModeFromWritingToReading) {
    for (const char *encoding : {"base64", "gzip2", "base64-gzip", "gzip", "asc-gzip"}) {
        VQSObject under = write_pool();
        VQSObject f = nullptr;
        ASSERT_EQ(core::dp_open_filter(encoding, under, "wb", &f, 1), 0) << encoding;
        Bytes plain = text_bytes(70000);
        ASSERT_EQ(core::dp_big_write(f, plain.data(), static_cast<int32_t>(plain.size())), 0);
        // The mode changes on the open filter without a close, so the data just written has to be
        // finished and decoded again from the same pool.
        ASSERT_EQ(core::dp_change_access_mode(f, "rb"), 0) << encoding;
        EXPECT_EQ(content(f), plain) << encoding;
        EXPECT_EQ(core::dp_close(&f), 0);
        EXPECT_EQ(core::dp_close(&under), 0);
        // Each round's pool leaves its buffer to the fixture's variable. It is freed and cleared
        // here so that the next round starts without the old address.
        zt_free(buf);
        buf = nullptr;
    }
}

TEST_F(FilterTest, OptionsModesAndLookups) {
    // The encodings that contain base64; the same two options have to work through each of them.
    struct Case {
        const char *encoding;
    } cases[] = {{"base64"}, {"base64-gzip"}, {"asc-gzip"}};
    for (const Case &c : cases) {
        VQSObject under = write_pool();
        VQSObject f = nullptr;
        ASSERT_EQ(core::dp_open_filter(c.encoding, under, "wb", &f, 1), 0);
        char *v = nullptr;
        EXPECT_EQ(core::dp_get_option(f, "breakline", &v), 0);
        EXPECT_STREQ(v, "OK");
        // The value handed out belongs to the caller, who frees it with cp_freeA.
        cp_freeA(v);
        EXPECT_EQ(core::dp_get_option(f, "oldlinebreak", &v), 0);
        EXPECT_STREQ(v, "NOTOK");
        cp_freeA(v);
        // An unknown name is no error: the answer is 0 and the value null.
        EXPECT_EQ(core::dp_get_option(f, "unknown", &v), 0);
        EXPECT_EQ(v, nullptr);
        // Values are accepted in any mix of case and read back in capitals, so "notok" comes back
        // as "NOTOK".
        EXPECT_EQ(core::dp_set_option(f, "breakline", "notok"), 0);
        EXPECT_EQ(core::dp_set_option(f, "oldlinebreak", "Ok"), 0);
        EXPECT_EQ(core::dp_get_option(f, "breakline", &v), 0);
        EXPECT_STREQ(v, "NOTOK");
        cp_freeA(v);
        // Values are checked for the names the filter knows, so "yes" and null are refused here,
        // while the misspelt name below takes any text.
        EXPECT_EQ(core::dp_set_option(f, "breakline", "yes"), -1);
        EXPECT_EQ(core::dp_set_option(f, "breakline", nullptr), -1);
        EXPECT_EQ(core::dp_set_option(f, "Breakline", "whatever"), 0); // names are exact
        EXPECT_EQ(core::dp_close(&f), 0);
        close_and_take(under);
    }
    for (const char *encoding : {"base64", "gzip2", "base64-gzip"}) {
        // Modes with "+" ask for reading and writing at once, which these filters refuse with
        // message 144 whatever the first letter is.
        for (const char *mode : {"rb+", "wb+", "at+"}) {
            VQSObject under = read_pool("QUJD");
            VQSObject f = nullptr;
            g_records.clear();
            EXPECT_EQ(core::dp_open_filter(encoding, under, mode, &f, 1), -1) << encoding << mode;
            EXPECT_TRUE(has_message(144));
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(core::dp_close(&under), 0);
        }
    }
    VQSObject under = read_pool("");
    VQSObject f = nullptr;
    g_records.clear();
    EXPECT_EQ(core::dp_open_filter("x-unknown", under, "rb", &f, 1), -1);
    EXPECT_TRUE(has_message(core::kMsgNoFilter));
    EXPECT_EQ(core::dp_close(&under), 0);
}

TEST_F(FilterTest, DamagedInputFailsTheOpenAndLeavesNothing) {
    Bytes member = encode("gzip2", text_bytes(50000));
    Bytes crc = member;
    // The last eight bytes are the checksum and then the length, four bytes each. Size minus 6 is
    // the third checksum byte, so one bit is wrong there and the length stays right.
    crc[crc.size() - 6] ^= 1;
    Bytes blocks = encode("gzip", text_bytes(1000));
    Bytes lyingN = blocks;
    // Byte 3 is the low byte of N, the plain size of the block. 1000 ends in 0xE8, so one more
    // claims 1001 and one less 999, without a carry. With 999 zlib gets an output buffer one byte
    // short, which it reports as Z_BUF_ERROR.
    lyingN[3] = static_cast<char>(static_cast<unsigned char>(lyingN[3]) + 1);
    Bytes smallN = blocks;
    smallN[3] = static_cast<char>(static_cast<unsigned char>(smallN[3]) - 1);
    Bytes reserved = member;
    // The lowest of the flag bits that RFC 1952 reserves; a reader must refuse it, since it could
    // announce a field it cannot skip.
    reserved[3] = 0x20;
    // The first record of each refusal: its message, cause and location. Bad base64 is
    // told by its own message; a gzip member the reader refuses by a failed call of the
    // member decoder (GZIP2Decompress, 3423); a block that zlib rejects by the
    // compression library's message with zlib's code (Z_DATA_ERROR -3, Z_BUF_ERROR -5),
    // a block cut short by a failed call, both in the block decoder (16468).
    constexpr int32_t kMember = 3423, kBlock = 16468;
    // Cutting six bytes off a member removes the length and half of the checksum. The "base64 of
    // non-gzip" text is valid base64 for "ABCDEFGHIJKL", so that refusal has to come from the gzip
    // stage and not from the base64 reader.
    struct Case {
        const char *name, *encoding;
        Bytes input;
        int32_t message, cause, location;
    } cases[] = {
        {"bad base64", "base64", "QU!D", core::kMsgBadBase64, 0, 3459},
        {"crc mismatch", "gzip2", crc, 118, 0, kMember},
        {"member cut in the deflate data", "gzip2", member.substr(0, member.size() / 2), 118, 0, kMember},
        {"member cut in the crc", "gzip2", member.substr(0, member.size() - 6), 118, 0, kMember},
        {"not gzip data", "gzip2", text_bytes(1000), 118, 0, kMember},
        {"reserved flag", "gzip2", reserved, 118, 0, kMember},
        {"short header", "gzip2", member.substr(0, 5), 118, 0, kMember},
        {"base64 of non-gzip", "base64-gzip", "QUJDREVGR0hJSktM", 118, 0, kMember},
        {"block N larger than its data", "gzip", lyingN, core::kMsgCompression, -3, kBlock},
        {"block N smaller than its data", "gzip", smallN, core::kMsgCompression, -5, kBlock},
        {"cut block", "gzip", blocks.substr(0, blocks.size() - 3), 118, 0, kBlock},
        {"asc-gzip of a cut block", "asc-gzip", encode("base64", blocks.substr(0, 10)), 118, 0, kBlock},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        g_records.clear();
        EXPECT_FALSE(decode(c.encoding, c.input, &out));
        // Has to be fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.front().message, c.message);
        EXPECT_EQ(g_records.front().cause, c.cause);
        EXPECT_EQ(g_records.front().location, c.location);
    }
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FilterTest, DecompressionLimit) {
    Bytes plain = Bytes(3000000, 'z');
    Bytes member = encode("gzip2", plain);
    Bytes blocks = encode("gzip", plain);
    Bytes out;
    ::setenv("TAMBERLY_DECOMPRESS_LIMIT", "1000000", 1);
    for (const char *encoding : {"gzip2", "gzip"}) {
        g_records.clear();
        // As the encoded data is much smaller than 1000000 bytes, it is the plain size that breaks
        // the limit. Index 4 is '2' only in "gzip2" and selects its input.
        EXPECT_FALSE(decode(encoding, encoding[4] ? member : blocks, &out)) << encoding;
        EXPECT_TRUE(has_message(118));
    }
    EXPECT_EQ(temp_files(), 0u);
    ::setenv("TAMBERLY_DECOMPRESS_LIMIT", "3000000", 1);
    // A limit equal to the plain size is enough.
    EXPECT_TRUE(decode("gzip2", member, &out));
    EXPECT_EQ(out.size(), plain.size());
    ::setenv("TAMBERLY_DECOMPRESS_LIMIT", "not a number", 1);
    EXPECT_TRUE(decode("gzip", blocks, &out)); // the default limit
}

TEST_F(FilterTest, BigPlainDataSpillsAndIsCleanedUp) {
    // More than the filters' 25000000-byte threshold: the temporary pool moves to a file
    // during the open, and the file goes with the pool.
    Bytes plain(26000000, 'a');
    Bytes member = encode("gzip2", plain);
    VQSObject under = read_pool(member);
    VQSObject f = nullptr;
    ASSERT_EQ(core::dp_open_filter("gzip2", under, "rb", &f, 1), 0);
    // One file while the filter is open shows that the plain data has left memory.
    EXPECT_EQ(temp_files(), 1u);
    char tail[4] = {};
    // Moves to four bytes before the end, position 25999996, so the read has to work far into the
    // file.
    ASSERT_EQ(core::dp_seek(f, -4, 2), 0);
    // The answer counts items, here one item of four bytes.
    EXPECT_EQ(core::dp_read(f, tail, 4, 1), 1);
    EXPECT_EQ(Bytes(tail, 4), "aaaa");
    EXPECT_EQ(core::dp_close(&f), 0);
    EXPECT_EQ(core::dp_close(&under), 0);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FilterTest, PoolFunctionsOfBase64) {
    VQSObject out = write_pool();
    // Eleven bytes make three full groups and one of two bytes, so 16 characters ending in a
    // single "=".
    EXPECT_EQ(core::B64EncodeToPool("hello world", 11, out, 0), 0);
    // A length of 0 is refused, and so is the line break style 3 below. Neither call may add to
    // the pool, which the content check confirms.
    EXPECT_EQ(core::B64EncodeToPool("x", 0, out, 0), -1);
    EXPECT_EQ(core::B64EncodeToPool("x", 1, out, 3), -1);
    EXPECT_EQ(content(out), "aGVsbG8gd29ybGQ=");
    // Decoding starts at the pool's current position, so the pool is rewound first.
    ASSERT_EQ(core::dp_seek(out, 0, 0), 0);
    unsigned char *data = nullptr;
    int32_t length = 0, used = -1;
    EXPECT_EQ(core::B64DecodeFromPool(out, &used, &data, &length, -1), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(data), static_cast<size_t>(length)), "hello world");
    // Counts the encoded characters taken from the pool, 16, while the length answered beside it
    // is that of the 11 plain bytes.
    EXPECT_EQ(used, 16);
    // The decoder allocates the result and the caller frees it with zt_free.
    zt_free(data);
    close_and_take(out);
}

} // namespace
