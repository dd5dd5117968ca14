// Event records in their byte format: writing into and reading from memory data pools.
#define TB_SOURCE "src/zec/zec_codec"

#include "eventchannel/codec.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core_report.h"
#include "datapool/datapool.h"
#include "tamberly/cp_string.h"

namespace tb::core::zec {
namespace {

// ---- writing ----

struct Writer {
    VQSObject pool;
    bool ok = true;

    void bytes(const void *p, size_t n) {
        if (!ok || n == 0) return;
        if (n > static_cast<size_t>(kMaxRecordBytes)) {
            ok = false;
            return;
        }
        const auto count = static_cast<int32_t>(n);
        if (dp_write(pool, p, 1, count) != count) ok = false;
    }
    void u16(uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>(v >> 8)};
        bytes(b, 2);
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                                    static_cast<unsigned char>((v >> 16) & 0xff),
                                    static_cast<unsigned char>(v >> 24)};
        bytes(b, 4);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void text(const char *s) {
        if (!s) {
            const char zero = 0;
            bytes(&zero, 1);
        } else {
            bytes(s, std::strlen(s) + 1);
        }
    }
};

void write_request(Writer &w, const char *dataPath, const char *url, int16_t deleteData, const char *optionA,
                   const char *replyType, const char *optionB, int16_t requestFlags, const char *dataType) {
    w.text(dataPath);
    w.text(url);
    w.i16(deleteData);
    w.text(optionA);
    w.text(replyType);
    w.text(optionB);
    w.i16(requestFlags);
    w.text(dataType);
}

void write_fields(Writer &w, ZECEventRecord *r) {
    switch (r->type) {
    case ZEC_REQUEST: {
        const ZECRequestPart &q = r->u.request;
        write_request(w, q.dataPath, q.url, q.deleteData, q.optionA, q.replyType, q.optionB, q.requestFlags,
                      q.dataType);
        break;
    }
    case ZEC_REQUEST_EX: {
        const ZECRequestExPart &q = r->u.requestEx;
        write_request(w, q.dataPath, q.url, q.deleteData, q.optionA, q.replyType, q.optionB, q.requestFlags,
                      q.dataType);
        w.text(q.action);
        w.text(q.actionText);
        w.i16(q.actionFlag);
        break;
    }
    case ZEC_RESULT:
        w.text(r->u.result.resultPath);
        w.i16(r->u.result.resultFlag);
        w.i16(r->u.result.resultStatus);
        w.text(r->u.result.resultType);
        break;
    case ZEC_DISPLAY:
        w.text(r->u.display.url);
        w.text(r->u.display.contentType);
        w.i16(r->u.display.displayFlag);
        break;
    case ZEC_ACK:
        w.i16(r->u.ack.status);
        break;
    case ZEC_DATA: {
        ZECDataPart &d = r->u.data;
        w.text(d.text1);
        w.text(d.text2);
        w.text(d.text3);
        w.text(d.text4);
        w.i16(d.code);
        w.text(d.text5);
        if (!d.data) d.dataLength = 0;
        w.i32(d.dataLength);
        if (d.dataLength > 0) {
            w.bytes(d.data, static_cast<size_t>(d.dataLength));
            if (w.ok && d.freeData != 0) {
                zt_free(d.data);
                d.data = nullptr;
                d.dataLength = 0;
            }
        }
        w.i16(d.freeData);
        w.i16(d.code2);
        w.text(d.text6);
        break;
    }
    case ZEC_BLOCK: {
        ZECBlockPart &b = r->u.block;
        w.i16(b.code);
        w.text(b.text1);
        w.text(b.text2);
        if (!b.data) b.dataLength = 0;
        w.i32(b.dataLength);
        if (b.dataLength > 0) w.bytes(b.data, static_cast<size_t>(b.dataLength));
        break;
    }
    default: // ZEC_PLAIN, ZEC_SHUTDOWN and unknown types carry the header alone
        break;
    }
}

// ---- reading ----

class Reader {
  public:
    Reader(VQSObject pool, int64_t size) : pool_(pool), left_(size) {}

    bool bytes(void *out, int64_t n) {
        if (n < 0 || n > left_) return false;
        if (n == 0) return true;
        const auto count = static_cast<int32_t>(n);
        if (dp_read(pool_, out, 1, count) != count) return false;
        left_ -= n;
        return true;
    }
    bool u16(uint16_t *v) {
        unsigned char b[2];
        if (!bytes(b, 2)) return false;
        *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool i16(int16_t *v) {
        uint16_t u = 0;
        if (!u16(&u)) return false;
        *v = static_cast<int16_t>(u);
        return true;
    }
    bool i32(int32_t *v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        *v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                  (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
        return true;
    }
    // A text up to and including its zero byte, into an absent field. False when the
    // data ends before the zero byte (the field stays absent) or memory runs out
    // (noMemory set).
    bool text(char **field) {
        std::string s;
        for (;;) {
            if (left_ <= 0) return false;
            const int16_t c = dp_getc(pool_);
            if (c < 0) return false;
            --left_;
            if (c == 0) break;
            s.push_back(static_cast<char>(c));
        }
        char *copy = cp_mallocA(static_cast<int32_t>(s.size() + 1));
        if (!copy) {
            noMemory = true;
            return false;
        }
        std::memcpy(copy, s.c_str(), s.size() + 1);
        *field = copy;
        return true;
    }
    // dataLength bytes into a new buffer; nothing when the length is not above 0.
    bool data(int32_t length, void **field) {
        if (length <= 0) return true;
        if (length > left_) return false;
        void *buf = zt_malloc(length);
        if (!buf) {
            noMemory = true;
            return false;
        }
        if (!bytes(buf, length)) {
            zt_free(buf);
            return false;
        }
        *field = buf;
        return true;
    }

    bool noMemory = false;

  private:
    VQSObject pool_;
    int64_t left_;
};

// A received empty text that stands for an absent one.
void absent_if_empty(char **field) {
    if (*field && **field == 0) {
        cp_freeA(*field);
        *field = nullptr;
    }
}

struct RequestFields {
    char **dataPath, **url;
    int16_t *deleteData;
    char **optionA, **replyType, **optionB;
    int16_t *requestFlags;
    char **dataType;
};

// The request's fields; `optionalTails` lets optionA..requestFlags be missing together
// and dataType be missing (ZEC_REQUEST only).
bool read_request(Reader &in, const RequestFields &f, bool optionalTails) {
    if (!in.text(f.dataPath) || !in.text(f.url) || !in.i16(f.deleteData)) return false;
    bool ok;
    if (optionalTails) {
        if (in.text(f.optionA)) {
            if (!in.text(f.replyType) || !in.text(f.optionB) || !in.i16(f.requestFlags)) return false;
        } else if (in.noMemory) {
            return false;
        }
        ok = in.text(f.dataType) || !in.noMemory;
    } else {
        ok = in.text(f.optionA) && in.text(f.replyType) && in.text(f.optionB) && in.i16(f.requestFlags) &&
             in.text(f.dataType);
    }
    absent_if_empty(f.optionA);
    absent_if_empty(f.replyType);
    absent_if_empty(f.optionB);
    absent_if_empty(f.dataType);
    return ok;
}

bool read_fields(Reader &in, ZECEventRecord *r) {
    switch (r->type) {
    case ZEC_REQUEST: {
        ZECRequestPart &q = r->u.request;
        return read_request(in, {&q.dataPath, &q.url, &q.deleteData, &q.optionA, &q.replyType, &q.optionB,
                                 &q.requestFlags, &q.dataType},
                            true);
    }
    case ZEC_REQUEST_EX: {
        ZECRequestExPart &q = r->u.requestEx;
        if (!read_request(in, {&q.dataPath, &q.url, &q.deleteData, &q.optionA, &q.replyType, &q.optionB,
                               &q.requestFlags, &q.dataType},
                          false))
            return false;
        const bool ok = in.text(&q.action) && in.text(&q.actionText) && in.i16(&q.actionFlag);
        absent_if_empty(&q.action);
        absent_if_empty(&q.actionText);
        return ok;
    }
    case ZEC_RESULT: {
        ZECResultPart &s = r->u.result;
        if (!in.text(&s.resultPath) || !in.i16(&s.resultFlag) || !in.i16(&s.resultStatus)) return false;
        if (!in.text(&s.resultType) && in.noMemory) return false;
        absent_if_empty(&s.resultType);
        return true;
    }
    case ZEC_DISPLAY:
        return in.text(&r->u.display.url) && in.text(&r->u.display.contentType) &&
               in.i16(&r->u.display.displayFlag);
    case ZEC_ACK:
        return in.i16(&r->u.ack.status);
    case ZEC_DATA: {
        ZECDataPart &d = r->u.data;
        const bool ok = in.text(&d.text1) && in.text(&d.text2) && in.text(&d.text3) && in.text(&d.text4) &&
                        in.i16(&d.code) && in.text(&d.text5) && in.i32(&d.dataLength) &&
                        in.data(d.dataLength, &d.data) && in.i16(&d.freeData) && in.i16(&d.code2) &&
                        in.text(&d.text6);
        absent_if_empty(&d.text5);
        return ok;
    }
    case ZEC_BLOCK: {
        ZECBlockPart &b = r->u.block;
        const bool ok = in.i16(&b.code) && in.text(&b.text1) && in.text(&b.text2) && in.i32(&b.dataLength) &&
                        in.data(b.dataLength, &b.data);
        absent_if_empty(&b.text2);
        return ok;
    }
    default:
        return true;
    }
}

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

ZECEventRecord *new_record() { return static_cast<ZECEventRecord *>(zt_cmalloc(sizeof(ZECEventRecord))); }

void free_record(ZECEventRecord *r) {
    if (!r) return;
    cp_freeA(r->configFile);
    cp_freeA(r->senderId);
    cp_freeA(r->extraText);
    switch (r->type) {
    case ZEC_REQUEST: {
        ZECRequestPart &q = r->u.request;
        for (char *s : {q.dataPath, q.url, q.optionA, q.replyType, q.optionB, q.dataType}) cp_freeA(s);
        break;
    }
    case ZEC_REQUEST_EX: {
        ZECRequestExPart &q = r->u.requestEx;
        for (char *s : {q.dataPath, q.url, q.optionA, q.replyType, q.optionB, q.dataType, q.action, q.actionText})
            cp_freeA(s);
        break;
    }
    case ZEC_RESULT:
        cp_freeA(r->u.result.resultPath);
        cp_freeA(r->u.result.resultType);
        break;
    case ZEC_DISPLAY:
        cp_freeA(r->u.display.url);
        cp_freeA(r->u.display.contentType);
        break;
    case ZEC_DATA: {
        ZECDataPart &d = r->u.data;
        for (char *s : {d.text1, d.text2, d.text3, d.text4, d.text5, d.text6}) cp_freeA(s);
        zt_free(d.data);
        break;
    }
    case ZEC_BLOCK:
        cp_freeA(r->u.block.text1);
        cp_freeA(r->u.block.text2);
        zt_free(r->u.block.data);
        break;
    default:
        break;
    }
    zt_free(r);
}

int16_t encode(ZECEventRecord *record, void **bytes, int32_t *length, int32_t location) {
    *bytes = nullptr;
    *length = 0;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMem(&buffer, 0, "wb");
    if (!pool) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    Writer w{pool};
    w.u32(0); // the total length, written once it is known
    w.u16(ZEC_FORMAT_VERSION);
    w.i16(record->type);
    w.text(record->configFile);
    w.u16(0); // sender window: the receiver learns the sender from the socket
    w.text(record->senderId);
    w.i32(record->requestKey);
    w.u16(0); // target window
    w.text(record->extraText);
    write_fields(w, record);
    int32_t total = 0;
    if (w.ok && dp_seek(pool, 0, SEEK_END) == 0) {
        total = dp_tell(pool);
        if (total > kMaxRecordBytes || dp_seek(pool, 0, SEEK_SET) != 0) w.ok = false;
        w.u32(static_cast<uint32_t>(total));
    } else {
        w.ok = false;
    }
    const int16_t closed = dp_close(&pool);
    if (!w.ok || closed != 0 || total < kRecordHeadBytes) {
        zt_free(buffer);
        TB_CORE_CALL(location, -1);
        return -1;
    }
    *bytes = buffer;
    *length = total;
    return 0;
}

Decoded decode(const void *bytes, size_t size, ZECEventRecord **record) {
    *record = nullptr;
    if (!bytes || size < static_cast<size_t>(kRecordHeadBytes)) return Decoded::Malformed;
    const uint32_t announced = le32(static_cast<const unsigned char *>(bytes));
    if (announced < static_cast<uint32_t>(kRecordHeadBytes) || announced > size ||
        announced > static_cast<uint32_t>(kMaxRecordBytes))
        return Decoded::Malformed;
    void *view = const_cast<void *>(bytes);
    VQSObject pool = DPOpenMem(&view, static_cast<int32_t>(announced), "rb");
    if (!pool) return Decoded::NoMemory;
    Reader in(pool, announced);
    Decoded result = Decoded::Malformed;
    ZECEventRecord *r = nullptr;
    uint32_t length = 0;
    int16_t version = 0;
    uint16_t ignored = 0;
    unsigned char head[4];
    if (in.bytes(head, 4) && in.i16(&version)) {
        length = le32(head);
        (void)length;
        if (version > ZEC_FORMAT_VERSION) {
            result = Decoded::NewerVersion;
        } else if (!(r = new_record())) {
            result = Decoded::NoMemory;
        } else if (in.i16(&r->type) && in.text(&r->configFile) && in.u16(&ignored) && in.text(&r->senderId) &&
                   in.i32(&r->requestKey) && in.u16(&ignored) && in.text(&r->extraText) && read_fields(in, r)) {
            result = Decoded::Ok;
        } else {
            result = in.noMemory ? Decoded::NoMemory : Decoded::Malformed;
        }
    }
    dp_close(&pool);
    if (result != Decoded::Ok) {
        free_record(r);
        return result;
    }
    *record = r;
    return Decoded::Ok;
}

} // namespace tb::core::zec
