// The module entry of jpegcodec.vqx.
#include "VQX.h"
#include "legacy/legacy_rt.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("jpegcodec.vqx version %s", TB_VERSION_TEXT);
    return 0;
}
