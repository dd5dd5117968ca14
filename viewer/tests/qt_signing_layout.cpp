// The layout security test of signatures in the viewer: a signature button signs with the
// openssl-made PKI of the signing tests, and the signature item it makes after the button
// carries the digest of where the signed items sit; Python rebuilds the page string from
// the saved form and xmllint reads the recorded digest. Moving both signed fields by the
// same amount keeps the digest; moving one is reported as tampering when the form is
// opened again. A click-wrap signature takes no layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "XFDL.h"
#include "binding/ceremony.h"
#include "binding/signing_views.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "layout/layout_tester.h"
#include "offscreen_system.h"
#include "page/page_view.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "signing_system.h"
#include "tasks/item_tasks.h"

namespace tb::viewer {
namespace {

constexpr const char *kPassword = test::kSigningPassword;

class System : public test::SigningSystem {
  public:
    System() : SigningSystem("viewer_signing_layout", "/tmp/tb_viewer_layout_XXXXXX") {}
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// The signer: Sign in the viewer dialog, then OK; the password typed when asked.
struct User {
    std::vector<int> presses{2002, 2};
    size_t next = 0;
    User() {
        set_dialog_runner([this](QDialog &d) { return run(d); });
    }
    ~User() { set_dialog_runner(nullptr); }
    int run(QDialog &dialog) {
        auto *d = dynamic_cast<ui::DescribedDialog *>(&dialog);
        if (!d) return 2;
        if (d->dialogId() == 2000) {
            int id = next < presses.size() ? presses[next++] : 2;
            if (auto *b = qobject_cast<QPushButton *>(d->control(id))) QTest::mouseClick(b, Qt::LeftButton);
            return d->result();
        }
        if (d->dialogId() == 13600) {
            if (auto *edit = qobject_cast<QLineEdit *>(d->control(1000))) QTest::keyClicks(edit, kPassword);
            QTest::mouseClick(qobject_cast<QPushButton *>(d->control(1)), Qt::LeftButton);
            return d->result();
        }
        return ui::run_modal(dialog);
    }
};

struct Form {
    VQSObject node;
    explicit Form(const std::string &path = TB_VIEWER_FORMS "/signing-layout.xfdl")
        : node(ZFLReadForm(path.c_str(), 0x300000)) {}
    ~Form() {
        if (node) ZFLDestroy(node);
    }
    VQSObject item(const char *ref) const { return ZFLDereference(node, ref, 0, 0x20000); }
};

// The message ids of the pending errors, oldest first; the errors are cleared.
std::vector<int32_t> take_messages() {
    std::vector<int32_t> out = test::pending_error_messages();
    ZEClearError(0);
    return out;
}

std::string run_python(const std::string &args) {
    const std::string cmd = "python3 '" TB_VIEWER_TESTS "/layout_page_string.py' " + args;
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return "no python";
    char buf[128] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(::pclose(p), 0) << cmd;
    std::string out(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The saved form with the absolute positions of fields changed by (7, 3).
std::string moved(const std::string &path, const std::vector<std::pair<std::string, std::string>> &shifts,
                  const char *name) {
    std::string text = read_file(path);
    for (const auto &[from, to] : shifts) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    const std::string out = test::SigningSystem::root() + "/" + name;
    std::ofstream(out, std::ios::binary) << text;
    return out;
}

const std::string kField1 = "<ae>absolute</ae><ae>20</ae><ae>30</ae>";
const std::string kField1Moved = "<ae>absolute</ae><ae>27</ae><ae>33</ae>";
const std::string kField2 = "<ae>absolute</ae><ae>20</ae><ae>70</ae>";
const std::string kField2Moved = "<ae>absolute</ae><ae>27</ae><ae>73</ae>";

LayoutTestOptions options() { return LayoutTestOptions{}; }

// Signs the fixture's X509 button through its task with the layout tests around it, and
// saves the form; the saved path.
std::string sign_and_save() {
    Form form;
    EXPECT_NE(form.node, nullptr);
    VQSObject button = form.item("PAGE1.SIGNX509");
    EXPECT_NE(button, nullptr);
    QWidget window;
    CeremonyHost host;
    host.window = &window;
    host.reportErrors = [] { ZEClearError(0); };
    User user;
    int32_t answer = -2;
    TaskContext t;
    t.form = [&form] { return form.node; };
    t.signingCeremony = [&](VQSObject item) { return answer = run_signing_ceremony(host, item); };
    t.layoutBeforeSign = [](VQSObject item) { return record_signature_layout(item, options()); };
    t.layoutAfterSign = [&form](VQSObject item) {
        return !layout_signature_completed(item) || verify_signature_layout(form.node, nullptr, options());
    };
    ItemTasks(std::move(t)).run(button, task_type::kSignature);
    EXPECT_EQ(answer, 0) << "signed";
    EXPECT_TRUE(take_messages().empty());
    const std::string path = test::SigningSystem::root() + "/signed-layout.xfdl";
    EXPECT_EQ(ZFLWriteForm(form.node, path.c_str(), nullptr, 0), 0);
    return path;
}

TEST(SigningLayout, TheSignatureRecordsTheDigestPythonRebuildsFromTheForm) {
    const std::string path = sign_and_save();
    Form again(path);
    ASSERT_NE(again.node, nullptr);
    VQSObject signature = again.item("PAGE1.SIGX509");
    ASSERT_NE(signature, nullptr);
    // The signature item follows its button in the page's item order.
    std::vector<VQSObject> items = node_children(ZFLGetParent(signature));
    auto at = std::find(items.begin(), items.end(), signature);
    ASSERT_NE(at, items.begin());
    EXPECT_EQ(node_name(*(at - 1)), "SIGNX509");
    const std::string recorded = run_python("--recorded '" + path + "' PAGE1 SIGX509");
    EXPECT_EQ(recorded.size(), 24u) << recorded;
    EXPECT_EQ(run_python("'" + path + "' PAGE1 FIELD1,FIELD2"), recorded) << "the page string Python rebuilds";
    EXPECT_EQ(page_layout_digest(child_named(again.node, "PAGE1"), signature, options()), recorded);
    int16_t status = -1;
    EXPECT_EQ(ZFLVerifyAllSignatures(again.node, 0, &status), 0);
    EXPECT_EQ(status, 0) << "the layout is part of what was signed";
    EXPECT_TRUE(verify_signature_layout(again.node, nullptr, options()));
    EXPECT_TRUE(take_messages().empty());
}

TEST(SigningLayout, MovingBothSignedFieldsKeepsTheDigestAndMovingOneIsTampering) {
    const std::string path = sign_and_save();
    {
        Form both(moved(path, {{kField1, kField1Moved}, {kField2, kField2Moved}}, "both.xfdl"));
        ASSERT_NE(both.node, nullptr);
        EXPECT_TRUE(verify_signature_layout(both.node, nullptr, options()));
        EXPECT_TRUE(take_messages().empty());
    }
    Form one(moved(path, {{kField2, kField2Moved}}, "one.xfdl"));
    ASSERT_NE(one.node, nullptr);
    EXPECT_FALSE(verify_signature_layout(one.node, nullptr, options()));
    const std::vector<int32_t> pending = take_messages();
    EXPECT_NE(std::find(pending.begin(), pending.end(), 8414), pending.end());
    // Opened in the page view, the page reports the tampering.
    std::vector<int32_t> reported;
    PageContext ctx;
    ctx.form = [&one] { return one.node; };
    ctx.layoutTest = [&one] { return verify_signature_layout(one.node, nullptr, options()); };
    ctx.reportErrors = [&reported] { reported = take_messages(); };
    {
        PageViewWidget view(nullptr, ctx);
        ASSERT_TRUE(view.build_page(""));
        for (int i = 0; i < 5 && reported.empty(); ++i) QCoreApplication::processEvents();
        view.release_form();
    }
    EXPECT_NE(std::find(reported.begin(), reported.end(), 8405), reported.end()) << "Form has been tampered with";
}

// The test is run again and again on an open form (after every page shown): each run
// judges the form as it is then, whether a signed field moved, a signature item with a
// layout was made after a run that found none, or such an item was taken out again.
TEST(SigningLayout, EachTestJudgesTheFormAsItIsNow) {
    Form form;
    ASSERT_NE(form.node, nullptr);
    VQSObject field = form.item("PAGE1.FIELD2");
    VQSObject button = form.item("PAGE1.SIGNX509");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(button, nullptr);
    VQSObject x = ZFLDereference(field, "itemlocation[0][1]", 0, 0x10000);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(node_literal(x).value_or(""), "20");
    auto judged = [&form](bool expected, const char *what) {
        EXPECT_EQ(verify_signature_layout(form.node, nullptr, options()), expected) << what;
        const std::vector<int32_t> pending = take_messages();
        EXPECT_EQ(std::find(pending.begin(), pending.end(), 8414) != pending.end(), !expected) << what;
    };
    judged(true, "no layout recorded");
    ASSERT_EQ(ZFLSetLiteral(x, "27"), 0);
    judged(true, "no layout recorded, a field moved");
    ASSERT_EQ(ZFLSetLiteral(x, "20"), 0);
    // The button's layout recorded: a signature item made after the button.
    ASSERT_TRUE(record_signature_layout(button, options()));
    ASSERT_NE(form.item("PAGE1.SIGX509"), nullptr);
    judged(true, "as recorded");
    judged(true, "judged again");
    ASSERT_EQ(ZFLSetLiteral(x, "27"), 0);
    judged(false, "a signed field moved after the layout was recorded");
    judged(false, "judged again");
    ASSERT_EQ(ZFLSetLiteral(x, "20"), 0);
    judged(true, "moved back");
    ASSERT_EQ(ZFLSetLiteral(x, "27"), 0);
    // Nothing was signed: the item holding only the layout goes.
    EXPECT_FALSE(layout_signature_completed(button));
    ASSERT_EQ(form.item("PAGE1.SIGX509"), nullptr);
    judged(true, "the layout taken out with its item");
}

TEST(SigningLayout, AClickWrapSignatureTakesNoLayout) {
    Form form;
    VQSObject button = form.item("PAGE1.SIGNCLICK");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(is_layout_signature(button));
    EXPECT_TRUE(record_signature_layout(button, options()));
    EXPECT_EQ(form.item("PAGE1.SIGCLICK"), nullptr) << "no signature item with a layout";
    EXPECT_TRUE(take_messages().empty());
    // The X509 button's record writes one, and a ceremony that signs nothing removes it.
    VQSObject x509 = form.item("PAGE1.SIGNX509");
    ASSERT_TRUE(record_signature_layout(x509, options()));
    VQSObject made = form.item("PAGE1.SIGX509");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(is_layout_signature(made));
    EXPECT_FALSE(layout_signature_completed(x509));
    EXPECT_EQ(form.item("PAGE1.SIGX509"), nullptr) << "a layout alone is no signature";
    ZEClearError(0);
}

// With "useSystemColors" the signature records the six colours, each as its red, green and
// blue (not its red three times), from fixed defaults rather than the desktop's theme.
TEST(SigningLayout, TheRecordedColoursHoldRedGreenAndBlue) {
    Form form;
    VQSObject x509 = form.item("PAGE1.SIGNX509");
    ASSERT_NE(x509, nullptr);
    LayoutTestOptions o;
    o.useSystemColors = true;
    ASSERT_TRUE(record_signature_layout(x509, o));
    VQSObject made = form.item("PAGE1.SIGX509");
    ASSERT_NE(made, nullptr);
    const std::map<std::string, std::vector<std::string>> expected{
        {"window", {"255", "255", "255"}},       {"windowtext", {"0", "0", "0"}},
        {"borderlight", {"255", "255", "255"}},  {"bordershadow", {"128", "128", "128"}},
        {"buttonface", {"212", "208", "200"}},   {"buttontext", {"0", "0", "0"}},
    };
    for (const auto &[name, rgb] : expected)
        for (size_t i = 0; i < 3; ++i) {
            const std::string ref = "colorinfo[" + name + "][" + std::to_string(i) + "]";
            EXPECT_EQ(reference_literal(made, ref.c_str()).value_or("-"), rgb[i]) << ref;
        }
    EXPECT_EQ(reference_literal(made, "layoutinfo[pagehashes][PAGE1]").value_or("").size(), 24u);
    EXPECT_TRUE(take_messages().empty());
}

// A form whose signed FIELD1 and unsigned FIELD2 overlap by `overlap` pixels both ways;
// the page's global item may set the tolerance (outside what the signature covers).
std::string overlap_form(int overlap, const std::string &pageSettings, bool settingsSigned,
                         const std::string &version = "6.5") {
    const int x = 20 + 200 - overlap, y = 30 + 25 - overlap;
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/)" + version + R"(" xmlns:xfdl="http://www.tamberly.example/XFDL/)" +
                       version + R"(">
   <globalpage sid="global"><global sid="global"><formid><title>Overlap</title></formid></global></globalpage>
   <page sid="PAGE1">
      <global sid="global">)" + pageSettings + R"(</global>
      <field sid="FIELD1"><value>a</value>
         <itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>30</ae></ae><ae><ae>extent</ae><ae>200</ae><ae>25</ae></ae></itemlocation></field>
      <field sid="FIELD2"><value>b</value>
         <itemlocation><ae><ae>absolute</ae><ae>)" + std::to_string(x) + "</ae><ae>" + std::to_string(y) +
                       R"(</ae></ae><ae><ae>extent</ae><ae>200</ae><ae>25</ae></ae></itemlocation></field>
      <button sid="SIGN"><type>signature</type><signature>SIG</signature>
         <signformat>application/vnd.xfdl;engine="CryptoAPI"</signformat>
         <signitemrefs><filter>keep</filter><itemref>PAGE1.FIELD1</itemref><itemref>PAGE1.SIG</itemref>)" +
                       (settingsSigned ? "<itemref>PAGE1.global</itemref>" : "") + R"(</signitemrefs>
         <itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>200</ae></ae><ae><ae>extent</ae><ae>80</ae><ae>30</ae></ae></itemlocation>
      </button>
   </page>
</XFDL>
)";
    const std::string path = test::SigningSystem::root() + "/overlap.xfdl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Signing refuses a page where an unsigned field overlaps a signed one by more than the
// tolerance (2 pixels); a tolerance of 1000 that no signature covers is ignored, one the
// signature covers counts.
TEST(SigningLayout, AnUnsignedFieldOverASignedOneIsRefusedBeyondTheTolerance) {
    struct Case {
        int overlap;
        const char *settings;
        bool covered;
        bool recorded;
    } cases[] = {
        {2, "", false, true},
        {3, "", false, false},
        {3, "<kvo_settings><validoverlap>1000</validoverlap></kvo_settings>", false, false},
        {3, "<kvo_settings><validoverlap>3</validoverlap></kvo_settings>", true, true},
        {11, "<kvo_settings><validoverlap>1000</validoverlap></kvo_settings>", true, false}, // capped at 10
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.overlap) + " px " + c.settings);
        Form form(overlap_form(c.overlap, c.settings, c.covered));
        ASSERT_NE(form.node, nullptr);
        VQSObject button = form.item("PAGE1.SIGN");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(record_signature_layout(button, options()), c.recorded);
        EXPECT_EQ(form.item("PAGE1.SIG") != nullptr, c.recorded);
        const std::vector<int32_t> pending = take_messages();
        EXPECT_EQ(pending.empty(), c.recorded);
    }
}

// Many unsigned fields on top of one signed field: each pair is refused, but the pane
// registers one record for them (naming the first pairs), not one per pair.
TEST(SigningLayout, ManyOverlappingItemsRegisterOneRecord) {
    std::string fields;
    for (int i = 0; i < 300; ++i)
        fields += "<field sid=\"U" + std::to_string(i) +
                  "\"><value>u</value><itemlocation><ae><ae>absolute</ae><ae>30</ae><ae>40</ae></ae>"
                  "<ae><ae>extent</ae><ae>200</ae><ae>25</ae></ae></itemlocation></field>\n";
    std::ifstream in(overlap_form(20, "", false), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("<button sid=\"SIGN\">");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, fields);
    const std::string path = test::SigningSystem::root() + "/many-overlaps.xfdl";
    std::ofstream(path, std::ios::binary) << text;
    Form form(path);
    ASSERT_NE(form.node, nullptr);
    VQSObject button = form.item("PAGE1.SIGN");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(record_signature_layout(button, options()));
    const std::vector<int32_t> pending = take_messages();
    EXPECT_EQ(std::count(pending.begin(), pending.end(), 8400), 1) << pending.size() << " records";
    EXPECT_LT(pending.size(), 10u);
}

// A form older than 4.5 is not tested: nothing is recorded, nothing refused or verified.
TEST(SigningLayout, AFormOlderThan45IsNeverTested) {
    Form form(overlap_form(30, "", false, "4.4"));
    ASSERT_NE(form.node, nullptr);
    ASSERT_LT(ZFLGetFormVersion(form.node), 0x04050000u);
    VQSObject button = form.item("PAGE1.SIGN");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(record_signature_layout(button, options())) << "an overlap of 30 pixels is not judged";
    EXPECT_EQ(form.item("PAGE1.SIG"), nullptr) << "no layout recorded";
    EXPECT_TRUE(verify_signature_layout(form.node, nullptr, options()));
    EXPECT_TRUE(take_messages().empty());
}

} // namespace
} // namespace tb::viewer
