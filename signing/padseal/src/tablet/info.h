// Everything one signature-pad signature consists of: the texts of the capture dialog, the
// questions and answers, the answer masks, the colours of the signature image, the captured
// ink, the sign time and the digests made while signing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sealui/ink.h"
#include "tamberly/vqs_object.h"

namespace tb::padseal {

using Text = std::optional<std::u16string>;
using Bytes = std::vector<uint8_t>;

// The most questions (and answers) a signature can hold; the answer masks have one bit each.
inline constexpr int32_t kMaxQuestions = 32;

// One pen sample (bit 0 of buttonStatus: the pen touches the pad).
using TabletPacket = tb::sealui::InkPacket;

struct TabletInfo {
    Text titleText, mainPrompt, mainText, echoPrompt, echoText, buttonPrompt, acceptText, rejectText;
    Text hashAlg, startText, endText;
    uint32_t penColor = 0;        // 0x00BBGGRR
    uint32_t backgroundColor = 0; // 0x00BBGGRR
    uint32_t hmacSigner = 0;      // bit n-1 for answer n
    uint32_t hmacSecret = 0;
    uint32_t readOnly = 0;
    // Question n at entry n-1; the count of both lists is the question count once parsed.
    std::vector<Text> questions;
    std::vector<Text> answers;
    Text padName;
    int32_t captureKind = 0; // 0: packets gathered by the dialog; 1: the pad's own capture data
    std::vector<TabletPacket> packets;
    Bytes captureBlob;
    VQSObject captureData = nullptr; // counted reference (kind 1), not encoded
    int32_t xExtent = 0, yExtent = 0, extent3 = 0, extent4 = 0;
    // Seconds since 1970-01-01 UTC; the record keeps it as an unsigned 32-bit number.
    int64_t signTime = 0;
    VQSObject hash = nullptr;      // counted references while signing, not encoded
    VQSObject hashState = nullptr;
    Bytes messageDigest;
    Bytes infoDigest;
    Bytes hmac;

    TabletInfo() = default;
    TabletInfo(const TabletInfo &) = delete;
    TabletInfo &operator=(const TabletInfo &) = delete;
    ~TabletInfo() { clear(); }

    int32_t questionCount() const { return static_cast<int32_t>(questions.size()); }
    // Releases every object held and empties the record.
    void clear();
};

// The secret bytes are wiped before their memory is given back.
void cleanse(Bytes &bytes);
void cleanse(std::u16string &text);

} // namespace tb::padseal
