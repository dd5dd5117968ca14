// testpad.vqx: a signature pad for the tests (no pad driver exists on this platform). Two
// pads answer the vote "TabletHardwareVote": "testpad" (also for an empty pad type) replays
// recorded strokes to the capture window's packet callback, extents first; and
// "testpad-onestep" captures by itself and hands back capture data whose blob holds the
// strokes and whose image is drawn from them. Any other pad type elects no pad.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "PacketCallback.h"
#include "TabletCaptureData_impl.h"
#include "TabletHardware_impl.h"
#include "VQSUserData.h"
#include "VotingManager.h"
#include "VotingMember.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "sealui/ink.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"

namespace {

using tb::sealui::InkPacket;

// Both pads are objects of this one class; what tells them apart is the kModeKey entry, not the
// class.
constexpr char16_t kPadClass[] = u"test.padseal.TestPad";
constexpr char16_t kDataClass[] = u"test.padseal.TestCaptureData";
constexpr uint32_t kVersion = 0x01000300u;
constexpr char16_t kModeKey[] = u"testpad.onestep";
// The entry holds a heap-allocated vector that belongs to the capture data object:
// new_capture_data stores it and data_gone deletes it.
constexpr char16_t kBlobKey[] = u"testpad.blob";

// The recorded strokes: a stroke of two segments, then the pen lifted.
const InkPacket kStrokes[] = {{100, 100, 1, 10, 1}, {900, 400, 1, 20, 2}, {500, 100, 1, 30, 3}, {500, 450, 0, 0, 4}};
constexpr int32_t kExtentX = 1000, kExtentY = 500;

// An absent entry leaves mode null, so a pad counts as the stroke pad unless register_pad marked
// it. The pad methods and cast_vote ask this to pick their behaviour.
bool one_step(VQSObject pad) {
    void *mode = nullptr;
    return VQSObject_GetDataW(pad, kModeKey, &mode) == 0 && mode != nullptr;
}

// The blob of a one-step capture: "TPAD", then x, y and button status of each packet.
std::vector<uint8_t> strokes_blob() {
    // With the four packets of kStrokes the blob is 4 + 4 × 12 = 52 bytes. Pressure and timestamp
    // are left out.
    std::vector<uint8_t> b = {'T', 'P', 'A', 'D'};
    // Shifting writes the low byte first on any machine: x = 900 (0x384) becomes 84 03 00 00.
    for (const InkPacket &p : kStrokes)
        for (uint32_t v : {static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y), p.buttonStatus})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// The reverse of strokes_blob. The length must be 4 + 12n, so 52 bytes give four packets, and the
// bare mark gives an empty list and still true. A refused blob leaves out untouched.
bool packets_of(const std::vector<uint8_t> &b, std::vector<InkPacket> &out) {
    if (b.size() < 4 || std::memcmp(b.data(), "TPAD", 4) != 0 || (b.size() - 4) % 12 != 0) return false;
    out.clear();
    for (size_t at = 4; at < b.size(); at += 12) {
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = 0;
            for (int i = 0; i < 4; ++i) v[k] |= static_cast<uint32_t>(b[at + 4 * static_cast<size_t>(k) + static_cast<size_t>(i)]) << (8 * i);
        }
        // The blob carries no pressure or timestamp, so both come back as 0; the cast to int32_t
        // restores negative coordinates.
        out.push_back({static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), v[2], 0, 0});
    }
    return true;
}

// The pointer is only borrowed, and is null when the object has no such entry.
std::vector<uint8_t> *blob_of(VQSObject data) {
    void *p = nullptr;
    VQSObject_GetDataW(data, kBlobKey, &p);
    return static_cast<std::vector<uint8_t> *>(p);
}

// Runs as the onDestruction handler of the capture data class. The entry is cleared after the
// delete so that no stale pointer stays behind; an object without a blob is fine, as deleting null
// does nothing.
int16_t data_gone(VQSObject data) {
    delete blob_of(data);
    VQSObject_SetDataW(data, kBlobKey, nullptr);
    return 0;
}

// Returns a new object whose reference goes to the caller, or null. The object gets its own copy
// of the blob, so the argument may be a temporary, as in pad_do_capture.
VQSObject new_capture_data(const std::vector<uint8_t> &blob) {
    VQSObject data = VQSObject_AllocateObjectW(kDataClass, kVersion, 0, 0);
    if (!data) return nullptr;
    auto *copy = new (std::nothrow) std::vector<uint8_t>(blob);
    if (!copy || VQSObject_SetDataW(data, kBlobKey, copy) != 0) {
        // Until VQSObject_SetDataW succeeds the copy still belongs to this function, so it is
        // freed here. It may be null after a failed allocation, which delete accepts.
        delete copy;
        VQSObject_ReleaseRef(data);
        return nullptr;
    }
    return data;
}

// The caller receives a separate zt_malloc buffer, not a view of the object's vector, so it stays
// valid after the object is gone.
int32_t data_blob(VQSObject data, uint8_t **out, int32_t *length) {
    std::vector<uint8_t> *b = blob_of(data);
    if (!b || !out || !length) return -1;
    *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(b->size())));
    if (!*out) return -1;
    std::memcpy(*out, b->data(), b->size());
    *length = static_cast<int32_t>(b->size());
    return 0;
}

// The image is not stored: each call decodes the blob again and draws it at the requested size,
// with the same four extents that pad_start reports.
int32_t data_image(VQSObject data, int32_t width, int32_t height, int32_t pen, int32_t background, uint8_t **image,
                   int32_t *length) {
    std::vector<uint8_t> *b = blob_of(data);
    std::vector<InkPacket> packets;
    if (!b || !image || !length || !packets_of(*b, packets)) return -1;
    auto pic = tb::sealui::render_ink(packets, {kExtentX, kExtentY, kExtentX, kExtentX}, width, height);
    if (!pic) return -1;
    const std::vector<uint8_t> bmp = tb::sealui::bmp_of(*pic, static_cast<uint32_t>(pen), static_cast<uint32_t>(background));
    *image = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(bmp.size())));
    if (!*image) return -1;
    std::memcpy(*image, bmp.data(), bmp.size());
    *length = static_cast<int32_t>(bmp.size());
    return 0;
}

int32_t pad_name(VQSObject pad, TBWChar **name) {
    *name = cp_strdupW(one_step(pad) ? u"testpad-onestep" : u"testpad");
    return *name ? 0 : -1;
}

int32_t pad_flags(VQSObject pad, uint32_t *flags) {
    // The one-step pad also asks for window messages, which this platform does not have.
    *flags = one_step(pad) ? 3u : 0u;
    return 0;
}

// The whole replay happens inside this call, with no thread or timer: when it returns, the
// callback has already had every packet.
int32_t pad_start(VQSObject pad, VQSObject callback, intptr_t, VQSObject *capture) {
    *capture = nullptr;
    if (one_step(pad)) return -1;
    int32_t st = PacketCallback_PacketExtents(callback, kExtentX, kExtentY, kExtentX, kExtentX);
    // After the first non-zero status the remaining packets are skipped, and that status is
    // returned with *capture still null.
    for (const InkPacket &p : kStrokes)
        if (st == 0) st = PacketCallback_PacketReceived(callback, p.x, p.y, p.pressure, p.buttonStatus, p.timestamp);
    if (st != 0) return st;
    // The pad itself serves as the capture object, so the caller gets a reference of its own to
    // it.
    VQSObject_AddRef(pad);
    *capture = pad;
    return 0;
}

// Nothing is left to stop, since pad_start delivers all packets before it returns.
int32_t pad_end(VQSObject, VQSObject) { return 0; }

// The counterpart of pad_start: here the stroke pad refuses, there the one-step pad does.
int32_t pad_do_capture(VQSObject pad, intptr_t, const TBWChar *, VQSObject *data) {
    *data = nullptr;
    if (!one_step(pad)) return -1;
    *data = new_capture_data(strokes_blob());
    return *data ? 0 : -1;
}

// Rebuilds capture data from a blob made earlier. The blob is decoded first only to check it; a
// length of zero or less gives an empty vector, which fails for want of the "TPAD" mark.
int32_t pad_capture_data(VQSObject, const uint8_t *bytes, int32_t length, VQSObject *data) {
    *data = nullptr;
    std::vector<uint8_t> blob(bytes, bytes + (length > 0 ? length : 0));
    std::vector<InkPacket> packets;
    if (!packets_of(blob, packets)) return -1;
    *data = new_capture_data(blob);
    return *data ? 0 : -1;
}

// Elects the member's pad for its own name (the stroke pad also for no name).
int16_t cast_vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *args, int32_t count, int32_t *score) {
    *score = 0;
    VQSObject pad = nullptr;
    // A member without a pad abstains: the score stays 0 and the vote itself succeeds.
    if (VMGetElectableObject(member, &pad) != 0 || !pad) return 0;
    const bool oneStep = one_step(pad);
    VQSObject_ReleaseRef(pad);
    std::u16string wanted;
    if (count > 0 && args && args[0]) {
        TBWChar *text = nullptr;
        VQUDGetStringW(args[0], &text);
        if (text) wanted = text;
        cp_freeW(text);
    }
    // For "testpad-onestep" the one-step pad scores 50 and the other 0; for an empty or absent
    // name the stroke pad scores 50. Another name leaves both at 0.
    if (wanted == (oneStep ? u"testpad-onestep" : u"testpad") || (wanted.empty() && !oneStep)) *score = 50;
    return 0;
}

int32_t register_classes() {
    // Static storage keeps both method tables alive after this function returns, while objects of
    // the classes are still in use.
    static tb::modulekit::Table<7> pad;
    pad.set(TabletHardware_Slot_GetName, &pad_name);
    pad.set(TabletHardware_Slot_GetFlags, &pad_flags);
    pad.set(TabletHardware_Slot_StartCapture, &pad_start);
    pad.set(TabletHardware_Slot_EndCapture, &pad_end);
    pad.set(TabletHardware_Slot_DoCapture, &pad_do_capture);
    pad.set(TabletHardware_Slot_GetCaptureData, &pad_capture_data);
    static tb::modulekit::Table<2> data;
    data.set(TabletCaptureData_Slot_GetBlob, &data_blob);
    data.set(TabletCaptureData_Slot_GetImage, &data_image);
    tb::modulekit::ClassDefinition def{};
    def.name = kPadClass;
    def.base = u"com.Tamberly.TabletSigning.TabletHardware";
    def.baseVersion = kVersion;
    def.levelCount = 2;
    def.levels[1] = {pad.epv(), nullptr, 0};
    if (int32_t st = tb::modulekit::register_class_now(def); st != 0) return st;
    // The definition is reused, so baseVersion and levelCount carry over. The destruction handler
    // is set only now, because pad objects own no blob.
    def.name = kDataClass;
    def.base = u"com.Tamberly.TabletSigning.TabletCaptureData";
    def.levels[1] = {data.epv(), nullptr, 0};
    def.onDestruction = &data_gone;
    return tb::modulekit::register_class_now(def);
}

// Each step runs only if the one before succeeded, and the first failure is returned. The local
// references to member and pad are dropped on either outcome.
int32_t register_pad(VQSObject manager, bool oneStep) {
    VQSObject pad = VQSObject_AllocateObjectW(kPadClass, kVersion, 0, 0);
    if (!pad) return -1;
    // Only non-null matters to one_step; the value 1 is never used as an address.
    if (oneStep) VQSObject_SetDataW(pad, kModeKey, reinterpret_cast<void *>(1));
    VQSObject member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", 0x01010300u, -1, 0);
    int32_t st = member ? VotingMember_SetObjectProcW(member, reinterpret_cast<VQSProc>(&cast_vote), 2040) : -1;
    if (st == 0) st = VMSetElectableObject(member, pad);
    if (st == 0) st = VMRegisterVotingMemberW(manager, member, u"TabletHardwareVote");
    if (member) VQSObject_ReleaseRef(member);
    VQSObject_ReleaseRef(pad);
    return st;
}

} // namespace

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    if (vqx) VQSSetGlobalVQXW(vqx);
    // The classes must come first, because register_pad allocates its pad by class name.
    if (register_classes() != 0) return -1;
    VQSObject manager = nullptr;
    if (VotingManager_GetSingleton(&manager) != 0 || !manager) return -1;
    int32_t st = register_pad(manager, false);
    if (st == 0) st = register_pad(manager, true);
    VQSObject_ReleaseRef(manager);
    return st == 0 ? 0 : -1;
}
