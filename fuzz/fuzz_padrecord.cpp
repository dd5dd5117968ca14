// The signature-pad record reader on plain memory: the first byte chooses whether the input
// is a plaintext (record, digest and HMAC) or a protected blob opened with the built-in
// password; a decoded record is encoded again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tablet/protect.h"
#include "tablet/record.h"

using namespace tb::padseal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const Bytes input(data + 1, data + size);
    Bytes plain;
    if (data[0] & 1) {
        static const Password password = builtin_password();
        if (!decrypt_blob(input, password, plain)) return 0;
    } else {
        plain = input;
    }
    TabletInfo info;
    int32_t status = 0;
    // Capture blobs of kind 1 find no pad here.
    auto noPad = [](const Text &, const Bytes &, VQSObject *out) {
        *out = nullptr;
        return 0;
    };
    if (!decode_plaintext(plain, info, noPad, status)) return 0;
    // What decoded encodes to a record that decodes to the same encoding.
    const Bytes again = encode_info(info);
    Reader r{again.data(), again.size()};
    TabletInfo back;
    if (decode_info(r, back, noPad) != 0 || r.exhausted || encode_info(back) != again) std::abort();
    return 0;
}
