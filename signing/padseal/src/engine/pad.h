// The signature pad as the engine uses it: chosen by the vote "TabletHardwareVote", and
// driven by the capture window through a packet callback object whose two methods hand
// the pad's extents and packets to the window's model.
#pragma once

#include <cstdint>

#include "sealui/capture.h"
#include "tablet/info.h"
#include "tamberly/vqs_object.h"

namespace tb::padseal {

inline constexpr char16_t kPacketCallbackClass[] = u"com.Tamberly.TabletSigning.PacketCallback";
inline constexpr char16_t kPacketCallbackData[] = u"TabletGUIPacketCallback";

// The elected pad for the type (null: none, which is no error). Status 0 or a failure.
int32_t find_pad(const Text &padType, VQSObject *pad);

// Asks the pad for its name and flags into the record (flag bit 1: a pad that captures on
// its own, capture kind 1).
int32_t read_pad(VQSObject pad, TabletInfo &info, uint32_t &flags);

// The capture window's pad over a TabletHardware object.
class HardwarePad : public sealui::CapturePad {
  public:
    HardwarePad(VQSObject pad, TabletInfo &info) : pad_(pad), info_(info) {}
    ~HardwarePad() override;
    int start(sealui::CaptureSink &sink, sealui::WindowHandle window) override;
    int end() override;
    int capture_once(sealui::WindowHandle window, const std::u16string &caption, bool &captured) override;
    std::vector<uint8_t> image(int width, int height, uint32_t pen, uint32_t background) override;

  private:
    void drop_capture();
    VQSObject pad_;
    TabletInfo &info_;
    VQSObject callback_ = nullptr;
    VQSObject capture_ = nullptr;
};

// The BMP of a pad's capture data (kind 1), empty when there is none.
Bytes capture_image(VQSObject captureData, int width, int height, uint32_t pen, uint32_t background);

} // namespace tb::padseal
