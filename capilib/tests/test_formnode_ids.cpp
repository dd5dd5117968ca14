// The form-node interface's method ids: five blocks of stride three whose ids do not
// follow from the slots. Golden rows of id and slot at every block's edges (and a few
// inside), checked three ways: the generated id constants, the installers (an id puts
// its procedure into its slot; an id of no method changes nothing) and the location
// names that error records show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_frame.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "location_names.h"
#include "xfdl_locations.h"

namespace {

struct Row {
    int32_t slot;
    int32_t id;
    const char *name;
};

// slot, C id, the method: slots 0-41 from 101211, 42-43 after slot 137, 44-85 going on
// from 101337, 86-92 from 101481, 93-137 from 106603.
constexpr Row kRows[] = {
    {0, 101211, "ZFLWriteForm"},
    {3, 101220, "ZFLGetLiteralByRef"},
    {38, 101325, "ZFLGetFlags"},
    {41, 101334, "ZFLVersionCheck"},
    {42, 106738, "ZFLGetBinMemLiteralByRef"},
    {43, 106741, "ZFLSetBinMemLiteralByRef"},
    {44, 101337, "ZFLMarkTransmitFlags"},
    {52, 101361, "ZFLGetChangeList"},
    {79, 101442, "ZFLFilterPermitsNode"},
    {80, 101445, "ZFLCreateCell"},
    {85, 101460, "ZFLSetFormattedComputation"},
    {86, 101481, "ZFLSignForm"},
    {92, 101499, "ZFLGetSecurityEngineName"},
    {93, 106603, "ZFLSetComputationAndLiteral"},
    {94, 106606, "ZFLGetLocalName"},
    {104, 106636, "ZFLGetXFDLAttributeList"},
    {112, 106660, "ZFLSetSignatureVerificationStatus"},
    {116, 106672, "ZFLGetLiteralByRefEx"},
    {124, 106696, "ZFLExtractInstanceToPool"},
    {129, 106711, "ZFLGetType"},
    {135, 106729, "ZFLIsWriteable"},
    {137, 106735, "ZFLCheckSignatureStatus"},
};

TEST(FormNodeIds, GeneratedConstantsMatchTheRows) {
    EXPECT_EQ(formNodeP_SlotCount, 138);
    EXPECT_EQ(formNodeP_VERSION, 0x01060300u);
    EXPECT_EQ(formNodeP_LEVEL, 2);
    EXPECT_EQ(formNodeP_ID_ZFLWriteForm, 101211);
    EXPECT_EQ(formNodeP_ID_ZFLGetBinMemLiteralByRef, 106738);
    EXPECT_EQ(formNodeP_ID_ZFLMarkTransmitFlags, 101337);
    EXPECT_EQ(formNodeP_ID_ZFLSignForm, 101481);
    EXPECT_EQ(formNodeP_ID_ZFLSetComputationAndLiteral, 106603);
    EXPECT_EQ(formNodeP_ID_ZFLCheckSignatureStatus, 106735);
    EXPECT_EQ(formNodeP_Slot_ZFLGetBinMemLiteralByRef, 42);
    EXPECT_EQ(formNodeP_Slot_ZFLCheckSignatureStatus, 137);
}

TEST(FormNodeIds, LocationNamesOfTheRows) {
    // A C id reads as the function, its implementation's id one lower as
    // "VQS_formNodeP_" and the method.
    std::vector<std::string> implNames;
    for (const Row &r : kRows) implNames.push_back(std::string("VQS_formNodeP_") + r.name);
    std::vector<frametest::Named> rows;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        rows.push_back({kRows[i].id, kRows[i].name});
        rows.push_back({kRows[i].id - 1, implNames[i].c_str()});
    }
    frametest::expect_location_names(rows, tb::gen::xfdl::location_name);
    const frametest::Named fixed[] = {
        {101201, "VQS_formNodeP_RegisterClass"},
        {101202, "formNodeP_SetObjectProc"},
        {101203, "formNodeP_SetObjectProcW"},
        {101210, "VQS_formNodeP_ZFLWriteForm"},
        {106737, "VQS_formNodeP_ZFLGetBinMemLiteralByRef"},
        {101480, "VQS_formNodeP_ZFLSignForm"},
        {106734, "VQS_formNodeP_ZFLCheckSignatureStatus"},
        // Places of no method: the gap before slot 86 and the by-object ids.
        {101462, nullptr}, {101463, nullptr}, {101477, nullptr}, {101478, nullptr},
        {101212, nullptr}, {106736, nullptr}, {106742, nullptr},
    };
    frametest::expect_location_names(fixed, tb::gen::xfdl::location_name);
}

// Root, GenericInterface and formNodeP, every level with all its slots.
struct Node : frametest::FakeObject<3, 138> {
    Node() : FakeObject(3, formNodeP_VERSION) {}
    VQSProc at(int level, int slot) const { return tables[level].slots[slot]; }
};

int32_t proc(VQSObject) { return 0; }

class FormNodeInstall : public frametest::FrameTest {};

TEST_F(FormNodeInstall, EachIdFillsItsSlot) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        Node n;
        EXPECT_EQ(formNodeP_SetObjectProc(n.get(), VQSProc(proc), r.id), 0);
        for (int s = 0; s < formNodeP_SlotCount; ++s)
            EXPECT_EQ(n.at(2, s) != nullptr, s == r.slot) << s;
    }
}

TEST_F(FormNodeInstall, IdsOfNoMethodChangeNothing) {
    // Implementation ids, the by-object places and the gap before slot 86 name no method:
    // they pass through the base installers, where no level knows them either.
    for (int32_t id : {101210, 101444, 101212, 101462, 101465, 101477, 106737, 106736}) {
        SCOPED_TRACE(id);
        frametest::reset();
        Node n;
        EXPECT_EQ(formNodeP_SetObjectProc(n.get(), VQSProc(proc), id), 0);
        for (int s = 0; s < formNodeP_SlotCount; ++s) EXPECT_EQ(n.at(2, s), nullptr) << s;
        EXPECT_TRUE(frametest::g_records.empty());
    }
}

TEST_F(FormNodeInstall, RefusalsCarryTheInstallersOwnIds) {
    Node n;
    EXPECT_EQ(formNodeP_SetObjectProc(n.get(), VQSProc(proc), 0), -1);
    EXPECT_EQ(formNodeP_SetObjectProcW(nullptr, VQSProc(proc), 101445), -1);
    EXPECT_EQ(frametest::g_records,
              (std::vector<frametest::Record>{{8, 0, 101202, 107, ""}, {8, 0, 101203, 107, ""}}));
}

} // namespace
