// MD2 as RFC 1319 describes it.
#include "engine/md2.h"

#include <cstring>

namespace tb::winseal {
namespace {

// The substitution table of RFC 1319 (digits of pi).
const uint8_t kS[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

} // namespace

// Puts the object in the state of an empty message. The constructor calls it as well, so the
// arrays have no other initial values than these zeros.
void Md2Digest::reset() {
    std::memset(state_, 0, sizeof state_);
    std::memset(checksum_, 0, sizeof checksum_);
    std::memset(buffer_, 0, sizeof buffer_);
    used_ = 0;
}

// Takes exactly 16 bytes. The running checksum and the 48-byte state are both updated for each
// block, independently of one another.
void Md2Digest::block(const uint8_t *b) {
    // The checksum: L = C[j] ^= S[M[j] ^ L].
    uint8_t l = checksum_[15];
    for (int j = 0; j < 16; ++j) {
        checksum_[j] ^= kS[b[j] ^ l];
        l = checksum_[j];
    }
    // The state is three parts of 16 bytes: the result carried over from earlier blocks, this
    // block, and the XOR of the two.
    for (int j = 0; j < 16; ++j) {
        state_[16 + j] = b[j];
        state_[32 + j] = static_cast<uint8_t>(state_[16 + j] ^ state_[j]);
    }
    uint8_t t = 0;
    // t runs on from byte to byte and from round to round, so neither loop can be reordered or
    // split. Adding the round number wraps at 256: 250 in round 10 becomes 4.
    for (int j = 0; j < 18; ++j) {
        for (int k = 0; k < 48; ++k) {
            state_[k] ^= kS[t];
            t = state_[k];
        }
        t = static_cast<uint8_t>(t + j);
    }
}

// Between calls used_ stays within 0 to 15, so each pass takes at least one byte. With used_ 10
// and n 30 the passes take 6, 16 and 8 bytes, run block() twice and leave used_ at 8.
void Md2Digest::update(const uint8_t *data, size_t n) {
    while (n > 0) {
        size_t take = 16 - used_;
        if (take > n) take = n;
        std::memcpy(buffer_ + used_, data, take);
        used_ += take;
        data += take;
        n -= take;
        if (used_ == 16) {
            block(buffer_);
            used_ = 0;
        }
    }
}

void Md2Digest::digest(uint8_t out[16]) const {
    Md2Digest copy = *this;
    // The padding is 1 to 16 bytes, each holding the count: used_ 13 gives three bytes of 3, used_
    // 0 a whole block of 16s. The buffer is empty afterwards.
    uint8_t pad = static_cast<uint8_t>(16 - copy.used_);
    uint8_t padding[16];
    std::memset(padding, pad, sizeof padding);
    copy.update(padding, pad);
    uint8_t checksum[16];
    // Read only after the padding, which changes the checksum too. Its 16 bytes then form one last
    // full block.
    std::memcpy(checksum, copy.checksum_, 16);
    copy.update(checksum, 16);
    std::memcpy(out, copy.state_, 16);
}

} // namespace tb::winseal
