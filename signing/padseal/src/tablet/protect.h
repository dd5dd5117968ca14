// The protection of a signature-pad record: keys derived with PBKDF2-HMAC-SHA1 from the
// record password and a fresh salt, AES-256 in counter mode (little-endian counter blocks),
// and a 10-byte HMAC-SHA1 over the encrypted bytes.
//
// The record password is the same for every installation that must read another's records,
// so the protection hides a record's contents from casual reading; it is no secret key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tablet/info.h"

namespace tb::padseal {

inline constexpr int32_t kLocEncryptBlob = 11776;
inline constexpr int32_t kLocDecryptBlob = 11777;

using Password = std::array<uint8_t, 64>;
using Salt = std::array<uint8_t, 16>;

// The setting that replaces the built-in record password (128 hexadecimal digits).
inline constexpr char16_t kPasswordSetting[] = u"signaturePadRecordPassword";

// The built-in record password: the SHA-512 digest of the module's own text.
Password builtin_password();
// The password from the setting's value: the built-in one when the value is absent or
// empty, nullopt when it is not 128 hexadecimal digits.
std::optional<Password> password_from_setting(const std::optional<std::u16string> &value);

// The protected blob: salt, verifier, encrypted plaintext, 10-byte code, version 1.
// False when the cipher could not run.
bool encrypt_blob(const Bytes &plaintext, const Password &password, const Salt &salt, Bytes &blob);
// The same with 16 fresh random salt bytes.
bool encrypt_blob(const Bytes &plaintext, const Password &password, Bytes &blob);

// The primitives under the protection, named so that they can be checked on their own.
bool pbkdf2_sha1(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                 int iterations, uint8_t *out, size_t outLength);
// AES-256 of whole 16-byte blocks, each on its own (electronic code book).
bool aes256_blocks(const uint8_t key[32], const uint8_t *in, size_t length, uint8_t *out);

// Opens a blob: true with the plaintext when it verifies, false (altered) otherwise.
bool decrypt_blob(const Bytes &blob, const Password &password, Bytes &plaintext);

} // namespace tb::padseal
