#include "engine/pad.h"

#define SK_SOURCE u"src/padseal/engine/pad"

#include "PacketCallback.h"
#include "TabletCaptureData.h"
#include "TabletHardware.h"
#include "VQSUserData.h"
#include "VotingManager.h"
#include "engine/glue.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "sealkit/state.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

namespace tb::padseal {

namespace {

sealui::CaptureSink *sink_of(VQSObject callback) {
    void *data = nullptr;
    if (!callback || VQSObject_GetDataW(callback, kPacketCallbackData, &data) != 0) return nullptr;
    return static_cast<sealui::CaptureSink *>(data);
}

int32_t on_extents(VQSObject callback, int32_t x, int32_t y, int32_t third, int32_t fourth) {
    if (sealui::CaptureSink *sink = sink_of(callback)) sink->extents(x, y, third, fourth);
    return 0;
}

int32_t on_packet(VQSObject callback, int32_t x, int32_t y, int32_t pressure, uint32_t buttonStatus,
                  int32_t timestamp) {
    if (sealui::CaptureSink *sink = sink_of(callback)) sink->packet(x, y, pressure, buttonStatus, timestamp);
    return 0;
}

} // namespace

int32_t find_pad(const Text &padType, VQSObject *pad) {
    *pad = nullptr;
    sealkit::Ref manager;
    int32_t st = VotingManager_GetSingleton(manager.out());
    if (st != 0 || !manager) return SK_FAILED(kLocFindTabletHardware, st);
    sealkit::Ref argument;
    if (padType && !padType->empty()) {
        argument.reset(VQSObject_AllocateObjectW(sealkit::kUserDataClass, sealkit::kUserDataVersion, 0, 0));
        if (!argument) {
            SK_NO_MEMORY(kLocFindTabletHardware);
            return -1;
        }
        if ((st = VQUDSetStringW(argument.get(), padType->c_str())) != 0) return SK_FAILED(kLocFindTabletHardware, st);
    }
    VQSObject args[1] = {argument.get()};
    st = VMVoteW(manager.get(), u"TabletHardwareVote", argument ? args : nullptr, argument ? 1 : 0, pad);
    if (st != 0) {
        *pad = nullptr;
        return SK_FAILED(kLocFindTabletHardware, st);
    }
    return 0;
}

int32_t read_pad(VQSObject pad, TabletInfo &info, uint32_t &flags) {
    flags = 0;
    int32_t st = TabletHardware_GetFlags(pad, &flags);
    if (st != 0) return SK_FAILED(kLocSignDialog, st);
    TBWChar *name = nullptr;
    if ((st = TabletHardware_GetNameW(pad, &name)) != 0) return SK_FAILED(kLocSignDialog, st);
    info.padName = name ? Text(take_text(name)) : Text();
    info.captureKind = (flags & 2u) ? 1 : 0;
    // Window messages have no counterpart here: a pad that asks for them gets none.
    if (flags & 1u) ActualOnDebugStringf("padseal: the pad's request for window messages is ignored on this platform");
    return 0;
}

HardwarePad::~HardwarePad() { drop_capture(); }

void HardwarePad::drop_capture() {
    if (callback_) VQSObject_SetDataW(callback_, kPacketCallbackData, nullptr);
    sealkit::Ref(callback_).reset();
    sealkit::Ref(capture_).reset();
    callback_ = capture_ = nullptr;
}

int HardwarePad::start(sealui::CaptureSink &sink, sealui::WindowHandle window) {
    drop_capture();
    callback_ = VQSObject_AllocateObjectW(kPacketCallbackClass, kClassVersion, 0, 0);
    if (!callback_) {
        SK_NO_MEMORY(kLocSignDialogProc);
        return -1;
    }
    int32_t st = PacketCallback_SetObjectProcW(callback_, reinterpret_cast<VQSProc>(&Guarded<140111, &on_extents>::call), 140111);
    if (st == 0) st = PacketCallback_SetObjectProcW(callback_, reinterpret_cast<VQSProc>(&Guarded<140114, &on_packet>::call), 140114);
    if (st == 0) st = VQSObject_SetDataW(callback_, kPacketCallbackData, &sink);
    if (st == 0) st = TabletHardware_StartCapture(pad_, callback_, static_cast<intptr_t>(window), &capture_);
    if (st != 0) {
        drop_capture();
        return SK_FAILED(kLocSignDialogProc, st);
    }
    return 0;
}

int HardwarePad::end() {
    int32_t st = capture_ ? TabletHardware_EndCapture(pad_, capture_) : 0;
    drop_capture();
    if (st != 0) return SK_FAILED(kLocSignDialogProc, st);
    return 0;
}

int HardwarePad::capture_once(sealui::WindowHandle window, const std::u16string &caption, bool &captured) {
    captured = false;
    sealkit::Ref(info_.captureData).reset();
    info_.captureData = nullptr;
    info_.captureBlob.clear();
    VQSObject data = nullptr;
    int32_t st = TabletHardware_DoCaptureW(pad_, static_cast<intptr_t>(window), caption.c_str(), &data);
    if (st != 0) return SK_FAILED(kLocOneStepCapture, st);
    if (!data) return 0;
    info_.captureData = data;
    uint8_t *blob = nullptr;
    int32_t length = 0;
    if ((st = TabletCaptureData_GetBlob(data, &blob, &length)) != 0) return SK_FAILED(kLocOneStepCapture, st);
    if (blob && length > 0) info_.captureBlob.assign(blob, blob + length);
    if (blob) zt_free(blob);
    captured = true;
    return 0;
}

std::vector<uint8_t> HardwarePad::image(int width, int height, uint32_t pen, uint32_t background) {
    return capture_image(info_.captureData, width, height, pen, background);
}

Bytes capture_image(VQSObject captureData, int width, int height, uint32_t pen, uint32_t background) {
    if (!captureData) return {};
    uint8_t *bmp = nullptr;
    int32_t length = 0;
    if (TabletCaptureData_GetImage(captureData, width, height, static_cast<int32_t>(pen),
                                   static_cast<int32_t>(background), &bmp, &length) != 0)
        return {};
    Bytes out;
    if (bmp && length > 0) out.assign(bmp, bmp + length);
    if (bmp) zt_free(bmp);
    return out;
}

} // namespace tb::padseal
