/*
 * Wipes secret bytes and text and resets a signature record to its initial state, which the
 * record's destructor also does through clear(), so clear() must be repeatable.
 */
#include "tablet/info.h"

#include <openssl/crypto.h>

#include "modulekit/classes.h"

namespace tb::padseal {

void cleanse(Bytes &bytes) {
    // The container's clear() only sets the size to zero and may leave the old contents in the
    // buffer, so the wipe comes first.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void cleanse(std::u16string &text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

void TabletInfo::clear() {
    // Answers may be secrets typed by the signer.
    for (Text &a : answers)
        if (a) cleanse(*a);
    if (captureData) tb::modulekit::release(captureData);
    if (hashState) tb::modulekit::release(hashState);
    if (hash) tb::modulekit::release(hash);
    // Nulled so that a second clear() does not release them again.
    captureData = hashState = hash = nullptr;
    titleText = mainPrompt = mainText = echoPrompt = echoText = buttonPrompt = std::nullopt;
    acceptText = rejectText = hashAlg = startText = endText = padName = std::nullopt;
    penColor = backgroundColor = hmacSigner = hmacSecret = readOnly = 0;
    questions.clear();
    answers.clear();
    captureKind = 0;
    packets.clear();
    captureBlob.clear();
    xExtent = yExtent = extent3 = extent4 = 0;
    signTime = 0;
    messageDigest.clear();
    infoDigest.clear();
    cleanse(hmac);
}

} // namespace tb::padseal
