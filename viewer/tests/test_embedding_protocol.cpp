// The embedding protocol's bytes: golden frames per message, the readers' bounds.
#include <gtest/gtest.h>

#include "embedding/protocol.h"

namespace tb::viewer::embed {
namespace {

using Bytes = std::vector<uint8_t>;

// Each expected frame starts with a four-byte little-endian length that counts the two-byte type
// and the payload but not itself. LoadStream shows it: 2 for the type plus four UTF-16 units of 2
// bytes gives 10, the leading 0x0A. Save carries no payload, so its length is 2.
TEST(EmbeddingProtocol, GoldenBytesPerMessage) {
    XmlInstance x;
    x.mode = 2;
    x.name = "data";
    // The accented letter and the euro sign show that the text travels as UTF-16LE, not UTF-8:
    // nine units make 18 bytes, with E9 00 and AC 20 in the middle. The length written before them
    // counts bytes, so it is 18 and not 9.
    x.instance = u"<a>é€</a>";
    // An empty text is still written, as a length of four zero bytes. The frame's 0x26 includes
    // them: 2 type, 2 mode, 4 + 4 name, 4 + 18 instance, 4 reference, 38 in all.
    x.reference = "";
    struct Row {
        const char *what;
        Bytes frame, want;
    };
    const std::vector<Row> rows = {
        {"LoadStream", encode(Type::LoadStream, utf16le_bytes(u"<x/>")),
         {0x0A, 0, 0, 0, 0x01, 0, '<', 0, 'x', 0, '/', 0, '>', 0}},
        {"LoadFile", encode(Type::LoadFile, make_string_payload("/f")), {0x08, 0, 0, 0, 0x02, 0, 2, 0, 0, 0, '/', 'f'}},
        {"LoadFile with its page", encode(Type::LoadFile, make_load_file("/f", "h:p")),
         {0x0F, 0, 0, 0, 0x02, 0, 2, 0, 0, 0, '/', 'f', 3, 0, 0, 0, 'h', ':', 'p'}},
        {"SetXMLInstance", encode(Type::SetXMLInstance, make_instance(x)),
         {0x26, 0, 0, 0, 0x03, 0, 0x02, 0, 4, 0, 0, 0, 'd', 'a', 't', 'a', 18, 0, 0, 0, '<', 0, 'a', 0, '>', 0, 0xE9, 0,
          0xAC, 0x20, '<', 0, '/', 0, 'a', 0, '>', 0, 0, 0, 0, 0}},
        {"SetHostMode", encode(Type::SetHostMode, make_u16(2)), {0x04, 0, 0, 0, 0x04, 0, 0x02, 0}},
        {"SetContainerParams", encode(Type::SetContainerParams, make_params({{"k", "v"}})),
         {0x0E, 0, 0, 0, 0x05, 0, 0x01, 0, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 'v'}},
        {"SetContainerWindow", encode(Type::SetContainerWindow, make_u64(0x0000000104C00003ull)),
         {0x0A, 0, 0, 0, 0x06, 0, 0x03, 0x00, 0xC0, 0x04, 0x01, 0, 0, 0}},
        {"SetContainerSize", encode(Type::SetContainerSize, make_window_size({800, 600})),
         {0x0A, 0, 0, 0, 0x0C, 0, 0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0}},
        {"Save", encode(Type::Save, {}), {0x02, 0, 0, 0, 0x07, 0}},
        {"Close", encode(Type::Close, {}), {0x02, 0, 0, 0, 0x08, 0}},
        {"Result", encode(Type::Result, make_result(Type::LoadFile, kFail)),
         {0x08, 0, 0, 0, 0x81, 0, 0x02, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"FormLoaded", encode(Type::FormLoaded, make_status(kOk)), {0x06, 0, 0, 0, 0x82, 0, 0, 0, 0, 0}},
        {"StatusText", encode(Type::StatusText, make_string_payload("ok")),
         {0x08, 0, 0, 0, 0x83, 0, 2, 0, 0, 0, 'o', 'k'}},
        {"SaveData", encode(Type::SaveData, utf16le_bytes(u"é")), {0x04, 0, 0, 0, 0x84, 0, 0xE9, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.frame, r.want);
        // Each frame reads back whole, also when its bytes arrive one at a time.
        Decoder d;
        Frame f;
        // The decoder is asked before each byte goes in, so every incomplete prefix, the empty one
        // included, must give no frame. The last byte is fed after the last of these checks, which
        // leaves the complete frame for the call below the loop.
        for (uint8_t b : r.frame) {
            EXPECT_FALSE(d.next(&f));
            d.feed(&b, 1);
        }
        // Fatal on purpose: without a decoded frame, f holds nothing worth comparing.
        ASSERT_TRUE(d.next(&f));
        // Encoding the decoded frame again compares type and payload in one step.
        EXPECT_EQ(encode(f.type, f.payload), r.want);
        // Taking a frame also removes it from the decoder, so a second call finds nothing.
        EXPECT_FALSE(d.next(&f));
    }
    XmlInstance back;
    ASSERT_TRUE(read_instance(make_instance(x), &back));
    EXPECT_EQ(back.instance, x.instance);
    EXPECT_EQ(back.mode, 2);
}

// The make functions write what they are given, bad values included; refusing is the readers'
// work. That is why most cases here can build a bad payload with the ordinary writer and expect
// only the read to fail.
TEST(EmbeddingProtocol, RefusedPayloadsAndFrames) {
    XmlInstance x;
    for (const char *bad : {"", "a b", "../x", "é", "a/b"}) {
        x.name = bad;
        XmlInstance out;
        EXPECT_FALSE(read_instance(make_instance(x), &out)) << bad;
    }
    // The longest name taken is 64 characters: 65 is refused and 64 is read.
    x.name = std::string(65, 'n');
    XmlInstance out;
    EXPECT_FALSE(read_instance(make_instance(x), &out));
    x.name = std::string(64, 'n') ;
    EXPECT_TRUE(read_instance(make_instance(x), &out));
    // Cut, trailing or odd bytes.
    Bytes p = make_instance(x);
    // The payload is the one just accepted, so the missing last byte alone causes the refusal. The
    // same holds for the extra byte further down: a reader must use up its payload exactly.
    p.pop_back();
    EXPECT_FALSE(read_instance(p, &out));
    p = make_instance(x);
    p.push_back(0);
    EXPECT_FALSE(read_instance(p, &out));
    std::string s;
    // The length promises five bytes and only one follows.
    EXPECT_FALSE(read_string({5, 0, 0, 0, 'a'}, kMaxPathBytes, &s));
    EXPECT_FALSE(read_string({1, 0, 0, 0, 0}, kMaxPathBytes, &s)); // an embedded NUL
    std::u16string w;
    // Three bytes cannot be split into two-byte units.
    EXPECT_FALSE(read_utf16le({1, 2, 3}, &w));
    uint16_t mode = 0;
    EXPECT_FALSE(read_u16({1, 2, 3}, &mode));
    std::map<std::string, std::string> params;
    EXPECT_FALSE(read_params({0xFF, 0xFF}, &params)); // more than the limit
    // Window sizes: each side 1 to 32767, in exactly eight bytes.
    struct SizeCase {
        Bytes payload;
        bool taken;
    };
    // Both ends of the range are tried on each side. 0xFFFFFFFF must be refused as a huge number
    // and not slip through as -1. The last two rows are a valid 640 by 480 (0x0280, 0x01E0) in
    // seven and in nine bytes, so only their length is wrong.
    const SizeCase sizes[] = {
        {make_window_size({1, 1}), true},         {make_window_size({32767, 32767}), true},
        {make_window_size({0, 480}), false},      {make_window_size({640, 0}), false},
        {make_window_size({32768, 480}), false},  {make_window_size({640, 0xFFFFFFFFu}), false},
        {{0x80, 0x02, 0, 0, 0xE0, 0x01, 0}, false}, {{0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 0}, false},
    };
    for (const SizeCase &c : sizes) {
        // No row carries 7 by 7, so this start value shows whether the reader wrote to its output.
        WindowSize size{7, 7};
        EXPECT_EQ(read_window_size(c.payload, &size), c.taken) << ::testing::PrintToString(c.payload);
        if (c.taken) {
            EXPECT_EQ(make_window_size(size), c.payload);
        } else {
            EXPECT_EQ(size, (WindowSize{7, 7})); // a refused size leaves the old one
        }
    }
    // A frame announcing more than the limit ends the session at once.
    Decoder d;
    // The length reads as 0x7FFFFFFF and only the type follows. The decoder must decide from the
    // length alone, not wait for a payload that size.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 0};
    EXPECT_EQ(d.feed(huge, sizeof huge), Decoder::State::TooLarge);
    Frame f;
    EXPECT_FALSE(d.next(&f));
    Decoder tiny;
    // A length of 1 cannot hold the two-byte type; feed reports it with the same state as a frame
    // that is too long.
    const uint8_t one[] = {1, 0, 0, 0, 1};
    EXPECT_EQ(tiny.feed(one, sizeof one), Decoder::State::TooLarge); // shorter than a type
}

// The display-site messages between the viewer and a host with a site of its own, and
// the closed notice: golden bytes, and what the readers refuse.
TEST(EmbeddingProtocol, DisplaySiteMessagesAndTheClosedNotice) {
    // One call object serves all three site messages, and the type decides which fields are
    // written: SiteIsAvailable only the call number, SiteDisplayURL also url and target,
    // SitePostURL all of them. Their lengths grow accordingly: 6, 16 and 31.
    SiteCall post;
    post.call = 7;
    post.url = "u";
    post.target = "t";
    post.dataFile = "/d";
    post.contentType = "c";
    post.headers = "";
    SiteAnswer answer;
    answer.call = 7;
    answer.result = 0;
    // Negative, to show the code is a signed four-byte value: -2 goes out as FE FF FF FF and must
    // come back as -2.
    answer.code = -2;
    answer.available = true;
    SiteOutcome outcome;
    // Four different bytes make the order visible: they appear in the frame as 4, 3, 2, 1.
    outcome.call = 0x01020304;
    outcome.success = false;
    outcome.errorData = "no";
    struct Row {
        const char *what;
        Bytes frame, want;
    };
    const std::vector<Row> rows = {
        {"OfferDisplaySite", encode(Type::OfferDisplaySite, make_u16(1)), {0x04, 0, 0, 0, 0x09, 0, 0x01, 0}},
        {"SiteIsAvailable", encode(Type::SiteIsAvailable, make_site_call(Type::SiteIsAvailable, post)),
         {0x06, 0, 0, 0, 0x85, 0, 7, 0, 0, 0}},
        {"SiteDisplayURL", encode(Type::SiteDisplayURL, make_site_call(Type::SiteDisplayURL, post)),
         {0x10, 0, 0, 0, 0x86, 0, 7, 0, 0, 0, 1, 0, 0, 0, 'u', 1, 0, 0, 0, 't'}},
        {"SitePostURL", encode(Type::SitePostURL, make_site_call(Type::SitePostURL, post)),
         {0x1F, 0, 0, 0, 0x87, 0, 7, 0, 0, 0, 1, 0, 0, 0, 'u', 1, 0, 0, 0, 't', 2, 0, 0, 0, '/', 'd', 1, 0, 0, 0, 'c',
          0, 0, 0, 0}},
        {"SiteAnswer", encode(Type::SiteAnswer, make_site_answer(answer)),
         {0x0E, 0, 0, 0, 0x0A, 0, 7, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0}},
        {"SiteResult", encode(Type::SiteResult, make_site_outcome(outcome)),
         {0x0E, 0, 0, 0, 0x0B, 0, 4, 3, 2, 1, 0, 0, 2, 0, 0, 0, 'n', 'o'}},
        {"ObjectClosed", encode(Type::ObjectClosed, {}), {0x02, 0, 0, 0, 0x88, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.frame, r.want);
    }
    // Each reads back as it was written.
    for (Type t : {Type::SiteIsAvailable, Type::SiteDisplayURL, Type::SitePostURL}) {
        SiteCall back;
        ASSERT_TRUE(read_site_call(t, make_site_call(t, post), &back));
        EXPECT_EQ(back.call, 7u);
        // Fields the type does not carry stay empty in the fresh object, although post had them
        // set when it was written.
        EXPECT_EQ(back.url, t == Type::SiteIsAvailable ? "" : "u");
        EXPECT_EQ(back.dataFile, t == Type::SitePostURL ? "/d" : "");
    }
    SiteAnswer a;
    ASSERT_TRUE(read_site_answer(make_site_answer(answer), &a));
    EXPECT_EQ(a.code, -2);
    EXPECT_TRUE(a.available);
    SiteOutcome o;
    ASSERT_TRUE(read_site_outcome(make_site_outcome(outcome), &o));
    EXPECT_EQ(o.call, 0x01020304u);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.errorData, "no");

    // Refused: a result or flag out of range, a wrong size, a text over its limit or with
    // NUL, a call read as another type.
    Bytes p = make_site_answer(answer);
    // In a SiteAnswer payload the call takes bytes 0 to 3, the result 4 and 5, the code 6 to 9 and
    // the flag 10 and 11. This sets the result to 3, and byte 10 below sets the flag to 2.
    p[4] = 3;
    EXPECT_FALSE(read_site_answer(p, &a));
    p = make_site_answer(answer);
    p[10] = 2;
    EXPECT_FALSE(read_site_answer(p, &a));
    p.push_back(0);
    EXPECT_FALSE(read_site_answer(p, &a));
    outcome.errorData = std::string(kMaxSiteErrorBytes + 1, 'e');
    EXPECT_FALSE(read_site_outcome(make_site_outcome(outcome), &o));
    // The explicit length of 3 keeps the NUL and the letter after it; built from the literal
    // alone, the string would end at "a".
    outcome.errorData = std::string("a\0b", 3);
    EXPECT_FALSE(read_site_outcome(make_site_outcome(outcome), &o));
    p = make_site_outcome(SiteOutcome{});
    p[4] = 2;
    EXPECT_FALSE(read_site_outcome(p, &o));
    SiteCall c;
    // A SiteDisplayURL payload ends before the fields SitePostURL needs, and the other way round
    // leaves bytes over. Save is no site call at all, so its payload is refused whatever it holds.
    EXPECT_FALSE(read_site_call(Type::SitePostURL, make_site_call(Type::SiteDisplayURL, post), &c));
    EXPECT_FALSE(read_site_call(Type::SiteDisplayURL, make_site_call(Type::SitePostURL, post), &c));
    EXPECT_FALSE(read_site_call(Type::Save, make_site_call(Type::SiteIsAvailable, post), &c));
    post.url = std::string(kMaxSiteFieldBytes + 1, 'u');
    EXPECT_FALSE(read_site_call(Type::SiteDisplayURL, make_site_call(Type::SiteDisplayURL, post), &c));
}

// LoadFile's page URL is optional: a host that gives only the path is read as giving none;
// a page over its limit, a NUL in it, or bytes after it refuse the message.
TEST(EmbeddingProtocol, LoadFileWithAndWithoutItsPage) {
    const struct {
        const char *what;
        Bytes payload;
        bool ok;
        std::string page;
    } cases[] = {
        {"path only", make_string_payload("/f"), true, ""},
        {"path and page", make_load_file("/f", "https://h/p?q"), true, "https://h/p?q"},
        {"page at its limit", make_load_file("/f", std::string(kMaxPageUrlBytes, 'u')), true,
         std::string(kMaxPageUrlBytes, 'u')},
        {"page over its limit", make_load_file("/f", std::string(kMaxPageUrlBytes + 1, 'u')), false, ""},
        {"NUL in the page", make_load_file("/f", std::string("h\0p", 3)), false, ""},
        {"bytes after the page", [] {
             Bytes b = make_load_file("/f", "https://h/");
             b.push_back(0);
             return b;
         }(), false, ""},
        {"a page cut short", [] {
             Bytes b = make_load_file("/f", "https://h/");
             // The page's length still says 10 while nine of its bytes are left.
             b.pop_back();
             return b;
         }(), false, ""},
    };
    for (const auto &c : cases) {
        // The old text in page must be replaced by an empty one when the message gives only a
        // path; otherwise a caller could keep the page of an earlier load.
        std::string path, page = "stale";
        EXPECT_EQ(read_load_file(c.payload, &path, &page), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(path, "/f") << c.what;
            EXPECT_EQ(page, c.page) << c.what;
        }
    }
}

} // namespace
} // namespace tb::viewer::embed
