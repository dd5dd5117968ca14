// The module entry of winseal.vqx.
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/x509seal.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

// Stores the module handle before anything else, logs the version, then initializes the engine and
// turns any nonzero status into -1.
extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("winseal.vqx version %s", TB_VERSION_TEXT);
    return tb::winseal::cryptoapi_init(vqx) == 0 ? 0 : -1;
}
