// jpegcodec.vqx: the JPEG image format. The module entry registers the format class, its
// object and its voting member; reading and writing run the JPEG coder over data pools.
#include <cstdlib>

#include "format_module.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/report.h"
#include "platform/utf.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_messages.h"
#include "tamberly/tb_version.h"

namespace {

// Decodes a JPEG from a data pool into an image record and encodes a record back into a byte
// buffer. kJpeg bundles the two functions with the MIME types, the signature and the report
// numbers. C_ExtensionInit passes it to format_module_init, and the shared slot functions then
// call read_jpeg and write_jpeg through it. Both turn the coder's result codes into reports and
// answer 0 or -1.
constexpr const char16_t *kSource = u"src/imagelib/jpeg";
constexpr int32_t kLocReadJpeg = 2938;
constexpr int32_t kLocOutputInit = 2939;
constexpr int32_t kLocColourMap = 2940;
constexpr int32_t kLocLibrary = 2955;   // the library's own errors
constexpr int32_t kLocWriteJpeg = 2935;
constexpr int32_t kMsgReadError = 2929;
constexpr int32_t kMsgWriteError = 2930;
constexpr int32_t kMsgNoColourMap = 2941;
constexpr int32_t kMsgLibrary = 2955;

void report_library(const char *message) {
    std::u16string text = tb::platform::utf8_to_utf16(message);
    VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocLibrary, kMsgLibrary, text.c_str());
}

int32_t read_jpeg(IMGImage *image, VQSObject pool) {
    // source keeps the address of the parameter pool, so it must not be used after this call
    // returns.
    tb_img_source source = tb::images::pool_source(&pool);
    tb_img_decoded decoded;
    char message[200];
    int st = tb_jpeg_decode(&source, &tb::images::record_allocator(), &decoded, message, sizeof message,
                            &tb::images::debug_log);
    if (st == TB_IMG_NO_MEMORY) {
        VK_NO_MEMORY(kSource, kLocOutputInit);
        return -1;
    }
    if (st != TB_IMG_OK) {
        // The library's own text, when there is one, is reported ahead of the general read error.
        if (message[0]) report_library(message);
        VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocReadJpeg, kMsgReadError, nullptr);
        return -1;
    }
    if (decoded.noColourMap) VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocColourMap, kMsgNoColourMap, nullptr);
    return tb::images::store_decoded(image, decoded, "JPEG", kSource, kLocColourMap);
}

int32_t write_jpeg(IMGImage *image, uint8_t **buffer, int32_t *length) {
    tb_img_rgb palette[256];
    // view points to palette, so the array must live until the encoder has returned.
    tb_img_view view = tb::images::view_of(image, palette);
    tb_img_output out{};
    char message[200];
    int st = tb_jpeg_encode(&view, &out, message, sizeof message, &tb::images::debug_log);
    // hand_out frees the encoder's buffer whether or not it succeeds.
    if (st == TB_IMG_OK) return tb::images::hand_out(out, buffer, length, kSource, kLocWriteJpeg);
    if (st == TB_IMG_NO_MEMORY) {
        VK_NO_MEMORY(kSource, kLocWriteJpeg);
        return -1;
    }
    if (message[0]) report_library(message);
    VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocWriteJpeg, kMsgWriteError, nullptr);
    return -1;
}

const char *const kTypes[] = {"image/jpeg", "image/jpg"};
const uint8_t kSignature[4] = {0xFF, 0xD8, 0xFF, 0xE0};

// format_module_init keeps the address of this table, so it needs static lifetime. The 2 after
// kTypes is that array's length and must follow any change to it.
const tb::images::FormatModule kJpeg = {
    "jpegcodec", kSource, u"com.vexo.image.ImageFormat.JPEG", kTypes, 2, kSignature,
    2932, 2933, 2934, 2936, 2937, &read_jpeg, &write_jpeg};

} // namespace

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("jpegcodec.vqx version %s", TB_VERSION_TEXT);
    return tb::images::format_module_init(kJpeg, vqx) == 0 ? 0 : -1;
}
