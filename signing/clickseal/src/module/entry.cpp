// The module entry of clickseal.vqx: the click-wrap engine "DevorAzev".
#include "clickwrap/engine.h"
#include "tamberly/tb_export.h"

namespace {

// Location ids: 11400 onwards in the order of the engine's methods (clickwrap::Method).
constexpr int32_t kLocBase = 11400;
// These ids are not the base plus a Method: an undecodable record is reported at 13914, although
// kDecodeRecord (41) would give 11441.
constexpr int32_t kLocGetDataByPath = 473;
constexpr int32_t kLocSetInfoHelper = 478;
constexpr int32_t kLocGetDataByPathHelper = 479;
constexpr int32_t kLocGetDataPathInfo = 485;
constexpr int32_t kLocDecodeRecord = 13914;

// Flavour has no default for its seven class name pointers, so each of them must be set here.
tb::clickwrap::Flavour flavour() {
    tb::clickwrap::Flavour f;
    f.keyed = false;
    f.source = u"src/clickseal/module/entry";
    f.logLine = "clickseal.vqx version %s";
    f.factoryName = "DevorAzev";
    f.factoryInfo = 399;
    f.certificateClass = u"com.vexo.signengines.clickseal.DUZezodIrerCertificate";
    f.sha1Class = u"com.vexo.signengines.clickseal.DUZezodIrerSHA1Hash";
    f.md5Class = u"com.vexo.signengines.clickseal.DUZezodIrerMD5Hash";
    f.storeClass = u"com.vexo.signengines.clickseal.DUZezodIrerStore";
    f.signatureClass = u"com.vexo.signengines.clickseal.DUZezodIrerSignature";
    f.engineClass = u"com.vexo.signengines.clickseal.DUZezodIrerSecurityEngine";
    f.factoryClass = u"com.vexo.signengines.clickseal.DUZezodIrerSecurityEngineFactory";
    f.base = kLocBase;
    f.locGetDataByPath = kLocGetDataByPath;
    f.locSetInfo = kLocSetInfoHelper;
    f.locPathHelper = kLocGetDataByPathHelper;
    f.locPathInfo = kLocGetDataPathInfo;
    f.locDecodeFailed = kLocDecodeRecord;
    f.msgEncodeFailed = 13927;
    f.msgDecodeFailed = 13928;
    f.msgBadObjectKind = 486;
    f.msgDemographics = 362;
    // Labels count up from the click time: 363, then 364 for the hash and 365 for the main prompt.
    // The title has an id of its own.
    f.labelBase = 363;
    f.labelTitle = 463;
    return f;
}

} // namespace

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    // Static, so that the reference handed on stays valid after this call returns.
    static const tb::clickwrap::Flavour f = flavour();
    // A failing status becomes -1 because narrowing it to int16_t could turn one such as 65536
    // into 0, which means success.
    return tb::clickwrap::start_module(f, vqx) == 0 ? 0 : -1;
}
