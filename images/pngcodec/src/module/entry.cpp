// pngcodec.vqx: the PNG image format. The module entry registers the format class, its
// object and its voting member; reading and writing run the PNG coder over data pools.
#include <cstdlib>

#include "format_module.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_messages.h"
#include "tamberly/tb_version.h"

namespace {

// Source name given to each report in this file and, through kPng, to the shared format code. The
// kLoc and kMsg numbers only have meaning together with it.
constexpr const char16_t *kSource = u"src/imagelib/png";
constexpr int32_t kLocReadPng = 2976;
constexpr int32_t kLocWritePng = 2977;
constexpr int32_t kMsgBadDepth = 2921;
constexpr int32_t kMsgWriteError = 2930;

// Decodes the pool into a record and passes the result to store_decoded, whose status becomes this
// function's. The source is built over the address of the by-value parameter, so it must not be
// used after the call returns.
int32_t read_png(IMGImage *image, VQSObject pool) {
    tb_img_source source = tb::images::pool_source(&pool);
    tb_img_decoded decoded;
    char message[200];
    int st = tb_png_decode(&source, &tb::images::record_allocator(), &decoded, message, sizeof message,
                           &tb::images::debug_log);
    // Lack of memory is reported here under kLocReadPng; the other failures only log their text,
    // if there is one, and return -1.
    if (st == TB_IMG_NO_MEMORY) {
        VK_NO_MEMORY(kSource, kLocReadPng);
        return -1;
    }
    if (st != TB_IMG_OK) {
        if (message[0]) ActualOnDebugStringf("PNG: %s", message);
        return -1; // the format's slot records the failure
    }
    return tb::images::store_decoded(image, decoded, "PNG", kSource, kLocReadPng);
}

int32_t write_png(IMGImage *image, uint8_t **buffer, int32_t *length) {
    // Handed to view_of as room for the view's palette, so it has to stay in scope until the
    // encoder returns.
    tb_img_rgb palette[256];
    tb_img_view view = tb::images::view_of(image, palette);
    tb_img_output out{};
    char message[200];
    int st = tb_png_encode(&view, &out, message, sizeof message, &tb::images::debug_log);
    switch (st) {
    case TB_IMG_OK:
        return tb::images::hand_out(out, buffer, length, kSource, kLocWritePng);
    case TB_IMG_BAD_DEPTH:
        VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocWritePng, kMsgBadDepth, nullptr);
        return -1;
    case TB_IMG_NO_MEMORY:
        VK_NO_MEMORY(kSource, kLocWritePng);
        return -1;
    default:
        if (message[0]) ActualOnDebugStringf("PNG: %s", message);
        VK_REPORT(kSource, TB_ERRKIND_NEW, 0, kLocWritePng, kMsgWriteError, nullptr);
        return -1;
    }
}

const char *const kTypes[] = {"image/png"};
const uint8_t kSignature[4] = {0x89, 0x50, 0x4E, 0x47};

// The 1 is the number of entries in kTypes and has to change with that list.
const tb::images::FormatModule kPng = {
    "pngcodec", kSource, u"com.vexo.image.ImageFormat.PNG", kTypes, 1, kSignature,
    2970, 2971, 2972, 2974, 2975, &read_png, &write_png};

} // namespace

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("pngcodec.vqx version %s", TB_VERSION_TEXT);
    // Any non-zero result of the registration is turned into -1.
    return tb::images::format_module_init(kPng, vqx) == 0 ? 0 : -1;
}
