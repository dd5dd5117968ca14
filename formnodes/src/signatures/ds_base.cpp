// The one default body of com.vexo.security.DigitalSignature that is more than presets:
// DSGetSignatureImageByType. Every other default (the declaration's registration and its
// fourteen presetting bodies) is generated from the interface's definition.
#include <cstdint>

#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "nodecompat_skels.h"
#include "capiruntime/skel/skel_frame.h"

namespace {

constexpr const char16_t *kSource = u"src/nodecompat/digisign/ds_base";
// The image type for which no image is drawn: the signature's state "not yet verified"
// has no picture of its own.
constexpr uint32_t kNoImageType = 8;

} // namespace

extern "C" {

// DigitalSignature.DSGetSignatureImageByType: no image for type 8; any other type is the
// implementation's own DSGetSignatureImage (through the C function, so that a class that
// overrides slot 6 answers), with every argument but the type.
int32_t VQS_DigitalSignature_DSGetSignatureImageByType(VQSObject object, VQSObject node, const uint8_t *signature,
                                                       int32_t signatureCount, uint32_t type, int32_t width,
                                                       int32_t height, const TBWChar *const *names,
                                                       int32_t namesCount, const TBWChar *const *values,
                                                       int32_t valuesCount, uint8_t **image, int32_t *imageCount) {
    constexpr int32_t location = DigitalSignature_ID_DSGetSignatureImageByType - 1;
    if (!object || !image || !imageCount) {
        tb::skel::report_invalid(kSource, location);
        return -1;
    }
    *image = nullptr;
    *imageCount = 0;
    if (type == kNoImageType) return 0;
    int16_t st = DSGetSignatureImageW(object, node, signature, signatureCount, width, height, names, namesCount,
                                      values, valuesCount, image, imageCount);
    if (st != 0) {
        tb::skel::report_call(kSource, location, st);
        return -1;
    }
    return 0;
}

} // extern "C"
