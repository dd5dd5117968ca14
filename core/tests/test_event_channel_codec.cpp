// The byte format of event records against sequences that Python's struct module builds
// from the format's field table: writing, reading, optional tails, empty texts that
// become absent, newer versions, ZEC_DATA's freeData, and damaged records.
#include <cstdio>
#include <map>
#include <string>

#include "event_channel_fixture.h"

namespace {

using namespace zectest;
using Bytes = std::string;

// The reference records, each built field by field with struct.pack.
const char *const kPython = R"PY(
import struct
def s(x): return b'\0' if x is None else x.encode() + b'\0'
def h(v): return struct.pack('<h', v)
def i(v): return struct.pack('<i', v)
def rec(typ, fields=b'', config=None, sid=None, key=0, extra=None, version=100):
    body = (struct.pack('<Hh', version, typ) + s(config) + struct.pack('<H', 0) + s(sid) + i(key)
            + struct.pack('<H', 0) + s(extra) + fields)
    return struct.pack('<I', len(body) + 4) + body
def req(dp, url, dd, oa, rt, ob, rf, dt):
    return s(dp) + s(url) + h(dd) + s(oa) + s(rt) + s(ob) + h(rf) + s(dt)
cases = {
 'plain_empty': rec(1),
 'shutdown': rec(2, config='viewer.ini', sid='LV42', key=7, extra='x'),
 'request': rec(3, req('/spool/a', 'http://h/p', 0, 'oa', 'application/vexo_nothing', 'ob', 3,
                       'application/vnd.xfdl'), sid='LV1', key=11),
 'request_ex': rec(9, req('p', 'u', -1, 'a', 'r', 'b', 1, 't') + s('submit') + s('text') + h(-1),
                   sid='LV1', key=-12),
 'result': rec(4, s('/tmp/out') + h(1) + h(-1) + s('application/vnd.xfdl'), sid='urlagent', key=11),
 'display': rec(5, s('http://x') + s('application/vexo_nothing') + h(-1)),
 'ack': rec(6, h(-1), key=3),
 'data': rec(7, s('t1') + s('t2') + s('t3') + s('t4') + h(5) + s('t5') + i(10) + bytes(range(10)) + h(0)
             + h(6) + s('t6')),
 'block': rec(8, h(9) + s('b1') + s('b2') + i(3) + b'\x00\xff\x10'),
 'unknown_type': rec(42, sid='who'),
 'request_short': rec(3, s('p') + s('u') + h(1)),
 'request_no_datatype': rec(3, s('p') + s('u') + h(1) + s('a') + s('r') + s('b') + h(2)),
 'result_no_type': rec(4, s('r') + h(1) + h(2)),
 'request_ex_empty': rec(9, req('', '', 0, '', '', '', 0, '') + s('') + s('') + h(0)),
 'request_empty': rec(3, req('', '', 0, '', '', '', 0, '')),
 'result_empty_type': rec(4, s('') + h(0) + h(0) + s('')),
 'data_empty': rec(7, s('') + s('') + s('') + s('') + h(0) + s('') + i(0) + h(0) + h(0) + s('')),
 'block_empty': rec(8, h(0) + s('') + s('') + i(0)),
 'version101': rec(1, version=101),
 'version100': rec(1, version=100),
 'version99': rec(1, version=99),
 'version_negative': rec(1, version=0xffff),
 'version_max': rec(1, version=0x7fff),
 'short_header': struct.pack('<IH', 6, 100),
 'length_beyond': rec(1)[:-1],
 'length_small': struct.pack('<IHH', 4, 100, 1),
 'unterminated': struct.pack('<IHH', 12, 100, 1) + b'abcd',
 'data_length_beyond': rec(8, h(0) + s('a') + s('b') + i(1000) + b'xy'),
 'data_length_huge': rec(8, h(0) + s('a') + s('b') + i(0x7fffffff)),
 'display_missing_flag': rec(5, s('u') + s('c')),
 'request_ex_short': rec(9, s('p') + s('u') + h(1)),
 'ack_missing': rec(6),
 'data_missing_tail': rec(7, s('t1') + s('t2') + s('t3') + s('t4') + h(5) + s('t5') + i(0) + h(0)),
}
for k, v in cases.items():
    print(k, v.hex())
)PY";

Bytes unhex(const std::string &hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

const std::map<std::string, Bytes> &reference() {
    static const std::map<std::string, Bytes> cases = [] {
        std::map<std::string, Bytes> out;
        const std::string path = fs::temp_directory_path() / ("zec_ref_" + std::to_string(::getpid()) + ".py");
        FILE *f = std::fopen(path.c_str(), "w");
        if (!f) return out;
        std::fputs(kPython, f);
        std::fclose(f);
        FILE *p = ::popen(("python3 " + path).c_str(), "r");
        if (p) {
            char line[8192];
            while (std::fgets(line, sizeof line, p)) {
                std::string l(line);
                while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
                const size_t sp = l.find(' ');
                if (sp != std::string::npos) out[l.substr(0, sp)] = unhex(l.substr(sp + 1));
            }
            EXPECT_EQ(::pclose(p), 0) << "python3 failed";
        }
        std::remove(path.c_str());
        return out;
    }();
    return cases;
}

Bytes ref(const char *name) {
    auto it = reference().find(name);
    EXPECT_NE(it, reference().end()) << "no reference for " << name;
    return it == reference().end() ? Bytes() : it->second;
}

// A new record of the type with header texts.
ZECEventRecord *make(int16_t type, const char *config = nullptr, const char *sender = nullptr, int32_t key = 0,
                     const char *extra = nullptr) {
    ZECEventRecord *r = core::zec::new_record();
    r->type = type;
    r->configFile = dup(config);
    r->senderId = dup(sender);
    r->requestKey = key;
    r->extraText = dup(extra);
    // Windows never travel: a record carries them only on receipt.
    r->senderWindow = 0x12345;
    r->targetWindow = 0x6789;
    return r;
}

Bytes encode(ZECEventRecord *r) {
    void *bytes = nullptr;
    int32_t n = 0;
    EXPECT_EQ(core::zec::encode(r, &bytes, &n, 1), 0);
    Bytes b(static_cast<const char *>(bytes), static_cast<size_t>(n));
    zt_free(bytes);
    return b;
}

core::zec::Decoded decode(const Bytes &b, ZECEventRecord **r) { return core::zec::decode(b.data(), b.size(), r); }

class ZecCodec : public ZecCore {};

TEST_F(ZecCodec, NewPlainRecordWithEverythingAbsent) {
    ZECEventRecord *r = make(ZEC_PLAIN);
    const Bytes b = encode(r);
    core::zec::free_record(r);
    EXPECT_EQ(b, unhex("13000000" "6400" "0100" "00" "0000" "00" "00000000" "0000" "00"));
    EXPECT_EQ(b, ref("plain_empty"));
}

// Each type written as the reference builds it, and read back to the same bytes.
TEST_F(ZecCodec, EachTypeMatchesTheReferenceAndRoundTrips) {
    struct Case {
        const char *name;
        ZECEventRecord *record;
    };
    std::vector<Case> cases;
    cases.push_back({"shutdown", make(ZEC_SHUTDOWN, "viewer.ini", "LV42", 7, "x")});
    {
        ZECEventRecord *r = make(ZEC_REQUEST, nullptr, "LV1", 11);
        r->u.request = {dup("/spool/a"), dup("http://h/p"), 0, dup("oa"), dup("application/vexo_nothing"),
                        dup("ob"), 3, dup("application/vnd.xfdl")};
        cases.push_back({"request", r});
    }
    {
        ZECEventRecord *r = make(ZEC_REQUEST_EX, nullptr, "LV1", -12);
        r->u.requestEx = {dup("p"), dup("u"), -1, dup("a"), dup("r"), dup("b"), 1, dup("t"), dup("submit"),
                          dup("text"), -1};
        cases.push_back({"request_ex", r});
    }
    {
        ZECEventRecord *r = make(ZEC_RESULT, nullptr, "urlagent", 11);
        r->u.result = {dup("/tmp/out"), 1, -1, dup("application/vnd.xfdl")};
        cases.push_back({"result", r});
    }
    {
        ZECEventRecord *r = make(ZEC_DISPLAY);
        r->u.display = {dup("http://x"), dup("application/vexo_nothing"), -1};
        cases.push_back({"display", r});
    }
    {
        ZECEventRecord *r = make(ZEC_ACK, nullptr, nullptr, 3);
        r->u.ack.status = -1;
        cases.push_back({"ack", r});
    }
    {
        ZECEventRecord *r = make(ZEC_DATA);
        auto *data = static_cast<unsigned char *>(zt_malloc(10));
        for (int i = 0; i < 10; ++i) data[i] = static_cast<unsigned char>(i);
        r->u.data = {dup("t1"), dup("t2"), dup("t3"), dup("t4"), 5, dup("t5"), 10, data, 0, 6, dup("t6")};
        cases.push_back({"data", r});
    }
    {
        ZECEventRecord *r = make(ZEC_BLOCK);
        auto *data = static_cast<unsigned char *>(zt_malloc(3));
        data[0] = 0x00, data[1] = 0xff, data[2] = 0x10;
        r->u.block = {9, dup("b1"), dup("b2"), 3, data};
        cases.push_back({"block", r});
    }
    cases.push_back({"unknown_type", make(42, nullptr, "who")});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = ref(c.name);
        EXPECT_EQ(encode(c.record), expected);
        core::zec::free_record(c.record);
        ZECEventRecord *back = nullptr;
        ASSERT_EQ(decode(expected, &back), core::zec::Decoded::Ok);
        EXPECT_EQ(encode(back), expected);
        // The window fields on the wire are not the sender's windows.
        EXPECT_EQ(back->senderWindow, 0);
        EXPECT_EQ(back->targetWindow, 0);
        core::zec::free_record(back);
    }
}

TEST_F(ZecCodec, DecodedFieldsOfARequestExAndABlock) {
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(decode(ref("request_ex"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(r->type, ZEC_REQUEST_EX);
    EXPECT_EQ(text(r->senderId), "LV1");
    EXPECT_EQ(r->requestKey, -12);
    EXPECT_EQ(text(r->u.requestEx.url), "u");
    EXPECT_EQ(r->u.requestEx.deleteData, -1);
    EXPECT_EQ(r->u.requestEx.requestFlags, 1);
    EXPECT_EQ(text(r->u.requestEx.dataType), "t");
    EXPECT_EQ(text(r->u.requestEx.action), "submit");
    EXPECT_EQ(r->u.requestEx.actionFlag, -1);
    core::zec::free_record(r);
    ASSERT_EQ(decode(ref("block"), &r), core::zec::Decoded::Ok);
    ASSERT_EQ(r->u.block.dataLength, 3);
    EXPECT_EQ(Bytes(static_cast<const char *>(r->u.block.data), 3), Bytes("\x00\xff\x10", 3));
    EXPECT_EQ(r->u.block.code, 9);
    core::zec::free_record(r);
}

TEST_F(ZecCodec, OptionalTailsOfRequestAndResult) {
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(decode(ref("request_short"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.request.url), "u");
    EXPECT_EQ(r->u.request.deleteData, 1);
    EXPECT_EQ(r->u.request.optionA, nullptr);
    EXPECT_EQ(r->u.request.replyType, nullptr);
    EXPECT_EQ(r->u.request.optionB, nullptr);
    EXPECT_EQ(r->u.request.requestFlags, 0);
    EXPECT_EQ(r->u.request.dataType, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("request_no_datatype"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.request.replyType), "r");
    EXPECT_EQ(r->u.request.requestFlags, 2);
    EXPECT_EQ(r->u.request.dataType, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("result_no_type"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.result.resultPath), "r");
    EXPECT_EQ(r->u.result.resultStatus, 2);
    EXPECT_EQ(r->u.result.resultType, nullptr);
    core::zec::free_record(r);
}

TEST_F(ZecCodec, EmptyTextsThatBecomeAbsentAndThoseThatStay) {
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(decode(ref("request_ex_empty"), &r), core::zec::Decoded::Ok);
    const ZECRequestExPart &x = r->u.requestEx;
    EXPECT_EQ(text(x.dataPath), "");
    EXPECT_EQ(text(x.url), "");
    for (const char *absent : {x.optionA, x.replyType, x.optionB, x.dataType, x.action, x.actionText})
        EXPECT_EQ(absent, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("request_empty"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.request.url), "");
    for (const char *absent : {r->u.request.optionA, r->u.request.replyType, r->u.request.optionB,
                               r->u.request.dataType})
        EXPECT_EQ(absent, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("result_empty_type"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.result.resultPath), "");
    EXPECT_EQ(r->u.result.resultType, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("data_empty"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.data.text1), "");
    EXPECT_EQ(text(r->u.data.text6), "");
    EXPECT_EQ(r->u.data.text5, nullptr);
    EXPECT_EQ(r->u.data.data, nullptr);
    core::zec::free_record(r);

    ASSERT_EQ(decode(ref("block_empty"), &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->u.block.text1), "");
    EXPECT_EQ(r->u.block.text2, nullptr);
    core::zec::free_record(r);

    // Header texts keep their empty text.
    ZECEventRecord *w = make(ZEC_PLAIN, "", "", 0, "");
    const Bytes b = encode(w);
    core::zec::free_record(w);
    ASSERT_EQ(decode(b, &r), core::zec::Decoded::Ok);
    EXPECT_EQ(text(r->configFile), "");
    EXPECT_EQ(text(r->senderId), "");
    core::zec::free_record(r);
}

TEST_F(ZecCodec, VersionsAboveOneHundredAreRefused) {
    const struct {
        const char *name;
        core::zec::Decoded expected;
    } cases[] = {
        {"version101", core::zec::Decoded::NewerVersion},
        {"version_max", core::zec::Decoded::NewerVersion},
        {"version100", core::zec::Decoded::Ok},
        {"version99", core::zec::Decoded::Ok},
        {"version_negative", core::zec::Decoded::Ok}, // 0xFFFF is -1 as a signed number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZECEventRecord *r = nullptr;
        EXPECT_EQ(decode(ref(c.name), &r), c.expected);
        EXPECT_EQ(r != nullptr, c.expected == core::zec::Decoded::Ok);
        core::zec::free_record(r);
    }
}

TEST_F(ZecCodec, DamagedRecordsAreRefusedWithoutARecord) {
    for (const char *name : {"short_header", "length_beyond", "length_small", "unterminated", "data_length_beyond",
                             "data_length_huge", "display_missing_flag", "request_ex_short", "ack_missing",
                             "data_missing_tail"}) {
        SCOPED_TRACE(name);
        ZECEventRecord *r = reinterpret_cast<ZECEventRecord *>(1);
        EXPECT_EQ(decode(ref(name), &r), core::zec::Decoded::Malformed);
        EXPECT_EQ(r, nullptr);
    }
    // Fewer bytes than the fixed part, and none at all.
    ZECEventRecord *r = nullptr;
    EXPECT_EQ(core::zec::decode("\x13\x00\x00", 3, &r), core::zec::Decoded::Malformed);
    EXPECT_EQ(core::zec::decode(nullptr, 0, &r), core::zec::Decoded::Malformed);
    // A record is read only as far as its length says, whatever follows it.
    Bytes longer = ref("ack") + "trailing bytes";
    ASSERT_EQ(decode(longer, &r), core::zec::Decoded::Ok);
    EXPECT_EQ(r->u.ack.status, -1);
    core::zec::free_record(r);
}

TEST_F(ZecCodec, DataIsReleasedOnceWrittenWhenFreeDataIsSet) {
    ZECEventRecord *r = make(ZEC_DATA);
    r->u.data.data = zt_malloc(10);
    std::memcpy(r->u.data.data, "0123456789", 10);
    r->u.data.dataLength = 10;
    r->u.data.freeData = 1;
    const Bytes b = encode(r);
    EXPECT_EQ(r->u.data.data, nullptr);
    EXPECT_EQ(r->u.data.dataLength, 0);
    EXPECT_EQ(r->u.data.freeData, 1);
    ZECEventRecord *back = nullptr;
    ASSERT_EQ(decode(b, &back), core::zec::Decoded::Ok);
    ASSERT_EQ(back->u.data.dataLength, 10);
    EXPECT_EQ(Bytes(static_cast<const char *>(back->u.data.data), 10), "0123456789");
    EXPECT_EQ(back->u.data.freeData, 1); // written unchanged
    core::zec::free_record(back);
    core::zec::free_record(r);

    // Absent data with a length goes out with length 0 and no bytes.
    r = make(ZEC_DATA);
    r->u.data.dataLength = 5;
    const Bytes empty = encode(r);
    EXPECT_EQ(r->u.data.dataLength, 0);
    ASSERT_EQ(decode(empty, &back), core::zec::Decoded::Ok);
    EXPECT_EQ(back->u.data.dataLength, 0);
    EXPECT_EQ(back->u.data.data, nullptr);
    core::zec::free_record(back);
    core::zec::free_record(r);
}

TEST_F(ZecCodec, RecordsBeyondTheChannelsLimitAreNotWritten) {
    ZECEventRecord *r = make(ZEC_BLOCK);
    const int32_t n = core::zec::kMaxRecordBytes;
    r->u.block.data = zt_cmalloc(n);
    r->u.block.dataLength = n;
    void *bytes = reinterpret_cast<void *>(1);
    int32_t length = -1;
    EXPECT_EQ(core::zec::encode(r, &bytes, &length, 2707), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(has_record(2707, TB_MSG_CALL_FAILED));
    core::zec::free_record(r);
}

} // namespace
