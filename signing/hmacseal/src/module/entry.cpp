// The module entry of hmacseal.vqx: the keyed click-wrap engine "HMAC-DevorAzev".
#include "clickwrap/engine.h"
#include "tamberly/tb_export.h"

namespace {

// Location ids: 888 onwards in the order of the engine's methods (clickwrap::Method).
constexpr int32_t kLocBase = 888;
// These ids don't follow from the base: four lie below 888, and 932 is named on its own.
constexpr int32_t kLocGetDataByPath = 881;
constexpr int32_t kLocSetInfoHelper = 883;
constexpr int32_t kLocGetDataByPathHelper = 884;
constexpr int32_t kLocGetDataPathInfo = 885;
constexpr int32_t kLocDecodeRecord = 932;

tb::clickwrap::Flavour flavour() {
    tb::clickwrap::Flavour f;
    f.keyed = true;
    f.source = u"src/hmacseal/module/entry";
    f.logLine = "hmacseal.vqx version %s";
    f.factoryName = "HMAC-DevorAzev";
    f.factoryInfo = 947;
    f.certificateClass = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevCertificate";
    f.sha1Class = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevSHA1Hash";
    f.md5Class = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevMD5Hash";
    f.storeClass = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevStore";
    f.signatureClass = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevSignature";
    f.engineClass = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevSecurityEngine";
    f.factoryClass = u"com.vexo.signengines.hmacseal.SEHMACDevorAzevSecurityEngineFactory";
    f.base = kLocBase;
    f.locGetDataByPath = kLocGetDataByPath;
    f.locSetInfo = kLocSetInfoHelper;
    f.locPathHelper = kLocGetDataByPathHelper;
    f.locPathInfo = kLocGetDataPathInfo;
    f.locDecodeFailed = kLocDecodeRecord;
    // The system tests look for these numbers together with their locations: 945 at 932 for a
    // record that doesn't decode, 886 at 885 for an unknown object kind. Change them in both
    // places.
    f.msgEncodeFailed = 944;
    f.msgDecodeFailed = 945;
    f.msgBadObjectKind = 886;
    f.msgDemographics = 1646;
    f.labelBase = 861;
    f.labelTitle = 880;
    return f;
}

} // namespace

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    // Built on the first call and kept until the program ends, so references to it stay valid
    // after this function returns.
    static const tb::clickwrap::Flavour f = flavour();
    // Whatever the nonzero status of start_module, the caller sees -1.
    return tb::clickwrap::start_module(f, vqx) == 0 ? 0 : -1;
}
