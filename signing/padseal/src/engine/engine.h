// The signature-pad engine's classes: factory, engine, store, certificate, the two digest
// classes and the signature, registered once per process.
#pragma once

#include <cstdint>
#include <vector>

#include "tablet/info.h"
#include "tamberly/vqs_object.h"

namespace tb::padseal {

// Registers the classes and the engine factory with the security manager.
int32_t register_engine();

// A new certificate (pad, engine and store may be absent) with CN "Accepted".
int32_t new_certificate(VQSObject pad, VQSObject engine, VQSObject store, uint32_t status, VQSObject *certificate);
// Sets the certificate's CN to the signer's answers joined by ", " when there are any.
int32_t update_subject_name(VQSObject certificate, const TabletInfo &info);

// The private record of a signature object.
struct SignatureData {
    TabletInfo info;
    std::vector<VQSObject> notarizations;
};
SignatureData *signature_data(VQSObject signature);

// The digest class: the algorithm (1 MD5, 2 SHA-1) of a new object, and its methods.
int32_t set_hash_number(VQSObject hash, int32_t algorithm);
int32_t hash_start(VQSObject hash, VQSObject *state);
int32_t hash_next(VQSObject hash, VQSObject state, const uint8_t *data, int32_t length);
int32_t hash_end(VQSObject hash, VQSObject state, uint8_t **digest, int32_t *length);

// The method procedures (for the class table).
int32_t sign_start(VQSObject certificate, VQSObject parameters, uint32_t *code, VQSObject *state);
int32_t sign_next(VQSObject certificate, VQSObject state, const uint8_t *data, int32_t length);
int32_t sign_end(VQSObject certificate, VQSObject state, uint32_t *code, uint8_t **blob, int32_t *length);

int32_t signature_set_blob(VQSObject signature, const uint8_t *blob, int32_t length);
int32_t signature_verify_start(VQSObject signature, VQSObject data, uint32_t *code, VQSObject *state);
int32_t signature_verify_next(VQSObject signature, VQSObject state, const uint8_t *data, int32_t length);
int32_t signature_verify_end(VQSObject signature, VQSObject state, uint32_t *code, uint32_t *status);
int32_t signature_get_image(VQSObject signature, uint32_t width, uint32_t height, TBWChar **mimeType, uint32_t *value,
                            uint8_t **image, int32_t *length);
int32_t signature_get_image_by_type(VQSObject signature, uint32_t type, uint32_t width, uint32_t height,
                                    TBWChar **mimeType, uint32_t *value, uint8_t **image, int32_t *length);
int32_t signature_get_data_by_path(VQSObject signature, const TBWChar *path, int32_t valueOnly, int32_t *flag,
                                   TBWChar **value);

// The value of a signature's data path (nullopt: none) with the name to show.
struct PathValue {
    std::u16string name;
    std::u16string value;
};
std::optional<PathValue> signature_path_value(const TabletInfo &info, const std::u16string &path);

// The image of a signature at the size (0 × 0: 200 × 100): a BMP file, empty for none.
Bytes signature_image(const TabletInfo &info, uint32_t width, uint32_t height);

} // namespace tb::padseal
