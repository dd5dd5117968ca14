// The click-wrap signature records and their BER encoding, one schema per record:
//
//   plain record:  SEQUENCE { primary, SEQUENCE { [0x36 { OCTET STRING primaryDigest }] } }
//     primary = SEQUENCE of 21: IA5 clickTime, IA5 hashAlg, 0x36 { OCTET STRING dataDigest },
//               IA5 title, mainPrompt, mainText, (question, answer) x 5, echoPrompt,
//               echoText, buttonPrompt, acceptText, rejectText
//   HMAC record:   SEQUENCE { INTEGER 1, primary, SEQUENCE { OCTET STRING primaryDigest,
//                                                           OCTET STRING hmac } }
//     primary = SEQUENCE of 23: IA5 clickTime, hashAlg, signerList, secretList,
//               OCTET STRING dataDigest, then the texts as above.
//
// The encoder writes every element, an absent text as an empty IA5String. The decoder
// accepts definite and indefinite lengths and a sequence that ends early (the elements
// missing stay empty), and refuses a wrong tag, a truncated element, an element or byte
// left over after a sequence's last element or after the record, and an HMAC record whose
// version is not 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tb::sealkit {

enum class RecordKind { Plain, Hmac };

struct ClickRecord {
    int64_t version = 1; // HMAC record only
    std::string clickTime, hashAlg;
    std::string signerList, secretList; // HMAC record only
    std::vector<uint8_t> dataDigest;
    std::string title, mainPrompt, mainText;
    std::array<std::string, 5> question, answer;
    std::string echoPrompt, echoText, buttonPrompt, acceptText, rejectText;
    std::vector<uint8_t> primaryDigest;
    std::vector<uint8_t> hmac; // HMAC record only
};

// The encoding of the primary data sequence alone (what the primary digest covers).
std::vector<uint8_t> encode_primary(const ClickRecord &record, RecordKind kind);
// The encoding of the whole record.
std::vector<uint8_t> encode_record(const ClickRecord &record, RecordKind kind);
// Decodes a whole record; false (and `record` unspecified) when it does not decode.
bool decode_record(const uint8_t *data, size_t length, RecordKind kind, ClickRecord *record);

// The click time text: "%Y%m%dT%H%M%S" of the UTC time (any year the C library can
// break down; empty when it cannot).
std::string click_time_text(int64_t seconds);

} // namespace tb::sealkit
