// The click-wrap records' decoder on any bytes, as both engines read a blob: a record that
// decodes re-encodes to bytes that decode to the same fields, and the primary data's
// encoding is stable (what the primary digest covers).
#include <cstdint>
#include <cstdlib>

#include "sealkit/clickrecord.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool same(const tb::sealkit::ClickRecord &a, const tb::sealkit::ClickRecord &b) {
    return a.version == b.version && a.clickTime == b.clickTime && a.hashAlg == b.hashAlg &&
           a.signerList == b.signerList && a.secretList == b.secretList && a.dataDigest == b.dataDigest &&
           a.title == b.title && a.mainPrompt == b.mainPrompt && a.mainText == b.mainText &&
           a.question == b.question && a.answer == b.answer && a.echoPrompt == b.echoPrompt &&
           a.echoText == b.echoText && a.buttonPrompt == b.buttonPrompt && a.acceptText == b.acceptText &&
           a.rejectText == b.rejectText && a.primaryDigest == b.primaryDigest && a.hmac == b.hmac;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::sealkit;
    for (RecordKind kind : {RecordKind::Plain, RecordKind::Hmac}) {
        ClickRecord record;
        if (!decode_record(data, size, kind, &record)) continue;
        std::vector<uint8_t> again = encode_record(record, kind);
        ClickRecord back;
        require(decode_record(again.data(), again.size(), kind, &back));
        require(same(record, back));
        require(encode_primary(record, kind) == encode_primary(back, kind));
        require(encode_record(back, kind) == again);
    }
    return 0;
}
