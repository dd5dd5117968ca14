// What the signature-pad engine takes from the rest of the system: message texts, the
// signing parameters of a dictionary, colour names, the record password setting, copies
// handed to callers, and the location ids the engine reports under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tablet/info.h"
#include "tablet/params.h"
#include "tablet/protect.h"
#include "tamberly/vqs_object.h"

namespace tb::padseal {

// Location ids of the engine's methods and helpers.
inline constexpr int32_t kLocExtensionInit = 507;
inline constexpr int32_t kLocInfoDeleteListener = 11729;
inline constexpr int32_t kLocSignDialog = 11741;
inline constexpr int32_t kLocSignDialogProc = 11742;
inline constexpr int32_t kLocHashStateDeleteListener = 11743;
inline constexpr int32_t kLocHashInScope = 11744;
inline constexpr int32_t kLocVerifyStateDeleteListener = 11749;
inline constexpr int32_t kLocFindTabletHardware = 11810;
inline constexpr int32_t kLocOneStepCapture = 11809;
inline constexpr int32_t kLocNewCertificate = 12090;
inline constexpr int32_t kLocUpdateSubjectName = 12091;
inline constexpr int32_t kLocDictionaryParameters = 103317;
inline constexpr int32_t kLocEngineRegisterClass = 104401;
inline constexpr int32_t kLocStoreRegisterClass = 104501;
inline constexpr int32_t kLocHashRegisterClass = 104551;
inline constexpr int32_t kLocCertificateRegisterClass = 104601;
inline constexpr int32_t kLocSignatureRegisterClass = 104701;
inline constexpr int32_t kLocFactoryRegisterClass = 104901;
inline constexpr int32_t kLocSignMessageStart = 104644;
inline constexpr int32_t kLocSignMessageNext = 104647;
inline constexpr int32_t kLocSignMessageEnd = 104650;
inline constexpr int32_t kLocVerifyNext = 104732;
inline constexpr int32_t kLocVerifyEnd = 104735;
inline constexpr int32_t kLocGetImage = 104738;
inline constexpr int32_t kLocSignatureGetDataByPath = 104741;
inline constexpr int32_t kLocVerifyStartWithData = 104750;
inline constexpr int32_t kLocGetImageByType = 104753;
inline constexpr int32_t kLocGetDataPathInfo = 104935;
inline constexpr int32_t kLocValidateInitData = 104938;
inline constexpr int32_t kLocPerformSignatureVerification = 105320;
inline constexpr int32_t kLocSetBlob = 105367;
inline constexpr int32_t kLocRegisterFactory = 104311;

// Messages of the engine.
inline constexpr int32_t kMsgBadSignFormat = 11721;  // "The signformat option given for the Tablet signature is invalid."
inline constexpr int32_t kMsgNoWindow = 13564;       // "The window handle of the application cannot be obtained."
inline constexpr int32_t kMsgAltered = 11754;        // "The signature blob has been altered and cannot be processed."
inline constexpr int32_t kMsgBadObjectType = 886;

// The class names.
inline constexpr char16_t kCertificateClass[] = u"com.Tamberly.signengines.Tablet.TabletCertificate";
inline constexpr char16_t kHashClass[] = u"com.Tamberly.signengines.Tablet.TabletHash";
inline constexpr char16_t kStoreClass[] = u"com.Tamberly.signengines.Tablet.TabletStore";
inline constexpr char16_t kSignatureClass[] = u"com.Tamberly.signengines.Tablet.TabletSignature";
inline constexpr char16_t kEngineClass[] = u"com.Tamberly.signengines.Tablet.TabletSecurityEngine";
inline constexpr char16_t kFactoryClass[] = u"com.Tamberly.signengines.Tablet.TabletSecurityEngineFactory";
inline constexpr uint32_t kClassVersion = 0x01000300u;

// The text of a message of the bundle (nullopt when it has none).
std::optional<std::u16string> message_text(int32_t id);
// A colour name of the system's table, as 0x00BBGGRR.
std::optional<uint32_t> colour_named(const std::u16string &name);

// Fills the record from the engine's initialisation data and the defaults; a failure is
// registered (the parameter's message, then 118 at `location`).
int32_t fill_from_parameters(VQSObject initData, TabletInfo &info, int32_t location);

// The record password of this installation: the setting when it is given (nullopt and a
// registered error when it is malformed), the built-in one otherwise.
std::optional<Password> record_password(int32_t location);

// Copies for callers from the API library's heap (null for none).
TBWChar *text_out(const std::u16string &text);
uint8_t *bytes_out(const Bytes &bytes);

// Text kept by a caller-owned wide string from the API library's heap.
std::u16string take_text(TBWChar *text);

// Registers "Out of memory." at the location (what an escaping exception becomes).
void report_exception(int32_t location) noexcept;

// A procedure handed to the object system: no exception leaves it; one that would is
// reported (108 at `Loc`) and the procedure fails with -1.
template <int32_t Loc, auto F> struct Guarded;
template <int32_t Loc, class R, class... A, R (*F)(A...)> struct Guarded<Loc, F> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            report_exception(Loc);
            return static_cast<R>(-1);
        }
    }
};

} // namespace tb::padseal
