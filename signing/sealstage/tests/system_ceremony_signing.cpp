// The ceremony over the system's own form operations and the signature layer of the form
// nodes, with the signing engine of the form-node tests: a signature button is signed
// through the viewer dialog, shows its signature, and its signature is deleted again.
#include <gtest/gtest.h>

#include <string>

#include "ceremony/ceremony.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "scripted_view.h"
#include "support/test_engine.h"
#include "tamberly/formnode_functions.h"

namespace {

using namespace tb::sealstage;

constexpr uintptr_t kWindow = 0x4321;

std::string form_text() {
    const std::string ns = "http://www.tamberly.example/XFDL/6.5";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>T</title></formid></global></globalpage>"
           "<page sid=\"PAGE1\"><global sid=\"global\"><label>P</label></global>"
           "<field sid=\"NAME\"><value>Ada</value></field>"
           "<button sid=\"SIGN\"><type>signature</type><signature>SIG</signature>"
           "<signformat>application/vnd.xfdl; engine=\"TestEngine\"</signformat></button></page></XFDL>";
}

class CeremonySigning : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sigtest::install(sigtest::TestEngineConfig{}), 0); }
    void TearDown() override { sigtest::uninstall(); }
};

TEST_F(CeremonySigning, SignsShowsAndDeletesTheButtonsSignature) {
    nctest::Form form;
    ASSERT_TRUE(nctest::read_form(form_text(), form));
    VQSObject button = ZFLDereferenceW(form.node, u"PAGE1.SIGN", 0, 0x20000);
    ASSERT_NE(button, nullptr);

    // Unsigned: "No Signature"; Sign signs with the engine's one certificate and the
    // dialog shows the signature's text afterwards.
    ScriptedView view;
    view.script = {kCmdSign, kCmdOK};
    int32_t changed = 5;
    ASSERT_EQ(Ceremony(system_form_ops(), &view).execute(kWindow, form.node, button, u"", false, false, &changed), 0);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[0].displayState, 1);
    EXPECT_EQ(view.shown[0].banner, u"No Signature");
    EXPECT_TRUE(view.choiceLines.empty()) << "one certificate is taken without a list";
    EXPECT_TRUE(view.informed.empty());
    EXPECT_NE(view.shown[1].displayState, 1) << "the button is signed now";
    EXPECT_TRUE(view.shown[1].advancedEnabled);
    EXPECT_FALSE(view.shown[1].signEnabled);
    EXPECT_FALSE(sigtest::last_signed_bytes().empty());
    EXPECT_NE(ZFLDereferenceW(form.node, u"PAGE1.SIG", 0, 0x20000), nullptr);

    // Opened again, the signature is verified: "Signature Is Valid". The test engine does
    // not identify signers by certificate, so Delete asks whether to delete another's
    // signature; yes deletes it.
    ScriptedView again;
    again.script = {kCmdDelete, kCmdOK};
    again.answers = {true};
    changed = 5;
    ASSERT_EQ(Ceremony(system_form_ops(), &again).execute(kWindow, form.node, button, u"", false, false, &changed),
              0);
    EXPECT_EQ(changed, 0);
    ASSERT_GE(again.shown.size(), 2u);
    EXPECT_EQ(again.shown[0].banner, u"Signature Is Valid");
    EXPECT_TRUE(again.shown[0].deleteEnabled);
    ASSERT_EQ(again.asked.size(), 1u);
    EXPECT_EQ(again.asked[0].second, u"SIGNATURE NOT YOURS");
    EXPECT_EQ(again.shown[1].displayState, 1) << "deleted: no signature any more";
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
