// The "viewer" package with the staged system started: its registration with the function-
// call manager, calls through the manager with a host of the test's own (scripted message
// boxes, a scripted address picker, fixed item boxes), a compute of a fixture form calling
// one of the functions, and the address book's lists read back by Python's
// email.utils.getaddresses.
#include "offscreen_system.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "Extension.h"
#include "FunctionCallManager.h"
#include "VQX.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "functions/viewer_package.h"
#include "items/node_access.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "python_addresses.h"

extern "C" TB_API VQSObject VQSGetGlobalVQX(void);

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;

// The host: boxes through the window layer's scripted boxes, everything else from fields
// the tests set.
class TestHost : public fn::FunctionHost {
  public:
    std::optional<int> message_box(const std::string &text, const std::string &caption, uint32_t style) override {
        return tb::ui::message_box(nullptr, text, caption, style);
    }
    std::optional<std::string> file_dialog(const FileDialog &d) override {
        lastDialog = d;
        return chosenFile;
    }
    std::optional<std::string> folder_dialog(const std::string &) override { return std::nullopt; }
    bool set_caret(const fn::CaretRange &r) override {
        caret = r;
        return focusedField;
    }
    std::optional<ItemBox> item_box(VQSObject, VQSObject) override { return box; }
    std::optional<int> measure_height(VQSObject, VQSObject, fn::Unit, const std::string &) override { return 40; }
    std::optional<std::string> default_filename(VQSObject) override { return fileName; }
    bool set_default_filename(VQSObject, const std::string &name) override {
        fileName = name;
        return true;
    }
    std::optional<bool> help_mode(VQSObject) override { return help; }
    bool set_help_mode(VQSObject, bool on) override {
        help = on;
        return true;
    }
    bool embedded() const override { return isEmbedded; }
    std::string temp_folder() const override { return "/tmp"; }
    std::string cache_folder() const override { return ""; }
    std::string host_mode_name() const override { return "standalone"; }
    std::optional<std::string> host_parameter(VQSObject, const std::string &) override { return std::nullopt; }
    std::optional<std::string> show_calendar(VQSObject, VQSObject, const std::string &, VQSObject) override {
        return std::nullopt;
    }
    std::optional<std::vector<addr::Pick>> pick_addresses(const std::vector<addr::Entry> &entries, int wells) override {
        offered = entries;
        offeredWells = wells;
        return picks;
    }
    std::string address_folder() const override { return cards.string(); }
    std::string use_mapi() const override { return "OFF"; }

    std::optional<FileDialog> lastDialog;
    std::optional<std::string> chosenFile;
    fn::CaretRange caret;
    bool focusedField = true;
    std::optional<ItemBox> box;
    std::optional<std::string> fileName;
    bool help = false, isEmbedded = false;
    std::vector<addr::Entry> offered;
    int offeredWells = 0;
    std::optional<std::vector<addr::Pick>> picks;
    fs::path cards;
};

TestHost g_host;

class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_functions") {}

  protected:
    void started() override {
        g_host.cards = fs::temp_directory_path() / ("tb-viewer-cards-" + std::to_string(::getpid()));
        fs::remove_all(g_host.cards);
        fs::create_directories(g_host.cards);
        std::ofstream(g_host.cards / "people.vcf") << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nEMAIL:a@x.org\r\nEND:VCARD\r\n"
                                                      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bo\r\nEMAIL:b@y.org\r\nEND:VCARD\r\n";
        std::ofstream(g_host.cards / "more.vcf") << "BEGIN:VCARD\nVERSION:3.0\nFN:Cy Cole\nTEL:1\nEND:VCARD\n"
                                                    "BEGIN:VCARD\nVERSION:3.0\nFN:Dee\nEMAIL:c@z.org\nEND:VCARD\n";
        fn::set_function_host(&g_host);
        VQSObject ext = VQSObject_AllocateObject("com.vexo.vqx.Extension", 0x1000300, -1, 0);
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(fn::viewer_extension_init(ext, VQSGetGlobalVQX()), 0) << ZEGetErrorStack(0);
        VQSObject_DeleteObject(ext);
    }
    void ending() override {
        fn::set_function_host(nullptr);
        fs::remove_all(g_host.cards);
    }
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

std::string forms(const char *name) { return std::string(TB_VIEWER_FORMS) + "/" + name; }

struct Form {
    VQSObject form = nullptr;
    Form() : form(ZFLReadForm(forms("viewer-functions.xfdl").c_str(), 0x300000)) { ZEClearError(0); }
    ~Form() {
        if (form) ZFLDestroy(form);
    }
    VQSObject value_of(const char *item) const {
        return option_node(child_named(child_named(form, "PAGE1"), item), "value");
    }
};

VQSObject new_node(const std::string &literal) {
    VQSObject node = VQSObject_AllocateObject("com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    if (node) ZFLSetLiteral(node, literal.c_str());
    return node;
}

// One call through the manager from CALLER's value; the result node starts "untouched".
struct Outcome {
    int16_t status;
    std::string result;
};
Outcome call(const Form &f, const char *name, const std::vector<std::string> &args) {
    std::vector<VQSObject> nodes;
    for (const std::string &a : args) nodes.push_back(new_node(a));
    VQSObject result = new_node("untouched");
    Outcome o;
    o.status = FCMEvaluateFunctionCall("viewer", name, 1, 1, f.form, f.value_of("CALLER"), nodes.empty() ? nullptr : nodes.data(),
                                       static_cast<int32_t>(nodes.size()), result);
    o.result = node_literal(result).value_or(""); // an empty literal reads as none
    for (VQSObject n : nodes) VQSObject_DeleteObject(n);
    VQSObject_DeleteObject(result);
    ZEClearError(0);
    return o;
}

TEST(ViewerFunctions, RegistrationGivesTheTableAndTheAddressBook) {
    char **names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(FCMGetFunctionCallList("viewer", &names, &count), 0);
    std::set<std::string> listed;
    for (int32_t i = 0; i < count; ++i) listed.insert(names[i]);
    cp_freelistA(&names, count);
    EXPECT_EQ(count, 24) << "23 together, the address book with its readable folder";
    EXPECT_EQ(listed.count("internalAddressbook"), 1u);
    EXPECT_EQ(listed.count("MeasureHeight"), 1u);
    EXPECT_TRUE(fn::address_provider_available(g_host));
    TestHost none;
    EXPECT_FALSE(fn::address_provider_available(none)) << "no folder configured";
    none.cards = g_host.cards / "missing";
    EXPECT_FALSE(fn::address_provider_available(none));
}

TEST(ViewerFunctions, AComputeCallsTheViewer) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    EXPECT_EQ(node_literal(f.value_of("ENV")).value_or(""), "standalone");
}

TEST(ViewerFunctions, MessageBoxStyleWordsAndAnswers) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    struct Case {
        const char *caption, *style;
        int answer;
        uint32_t shownStyle;
        const char *result;
    };
    const Case cases[] = {
        {"", " question | ICONquestion ", tb::ui::answer::kYes, 0x24, "1"},
        {"", "question|iconquestion", tb::ui::answer::kNo, 0x24, "0"},
        {"Ask", "YESNOCANCEL", tb::ui::answer::kNo, 0x3, "2"},
        {"Ask", "YESNOCANCEL", tb::ui::answer::kCancel, 0x3, "0"},
        {"Ask", "", tb::ui::answer::kOk, 0x0, "1"},
        {"Ask", "MB_OKCANCEL|MB_ICONSTOP", tb::ui::answer::kCancel, 0x11, "0"},
    };
    for (const Case &c : cases) {
        tb::ui::script_boxes({c.answer});
        const Outcome o = call(f, "internalMessageBox", {"Proceed?", c.caption, c.style});
        const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
        tb::ui::end_box_script();
        EXPECT_EQ(o.status, 0) << c.style;
        EXPECT_EQ(o.result, c.result) << c.style;
        ASSERT_EQ(boxes.size(), 1u) << c.style;
        EXPECT_EQ(boxes[0].text, "Proceed?");
        EXPECT_EQ(boxes[0].caption, *c.caption ? c.caption : "Tamberly Viewer");
        EXPECT_EQ(boxes[0].style & 0xFFF, c.shownStyle) << c.style;
    }
}

TEST(ViewerFunctions, SetCursorArguments) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    struct Case {
        std::vector<std::string> args;
        fn::CaretRange range;
    };
    const Case cases[] = {{{}, {32767, 32767}}, {{"3"}, {3, 3}}, {{"5", "2"}, {5, 5}}, {{"1", "4"}, {1, 4}}};
    for (const Case &c : cases) {
        const Outcome o = call(f, "internalSetCursor", c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, "untouched") << "the result is not written";
        EXPECT_EQ(g_host.caret, c.range) << c.args.size();
    }
    g_host.focusedField = false;
    EXPECT_NE(call(f, "internalSetCursor", {"1"}).status, 0) << "no focused field";
    g_host.focusedField = true;
}

TEST(ViewerFunctions, GeometryInPixelsAndFallbacks) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    fn::FunctionHost::ItemBox box;
    box.left = 4;
    box.top = 30;
    box.widthPixels = 120;
    box.heightChars = 1;
    g_host.box = box;
    EXPECT_EQ(call(f, "internalGetX", {}).result, "0");
    EXPECT_EQ(call(f, "internalGetY", {""}).result, "25");
    EXPECT_EQ(call(f, "internalGetWidth", {"pixels", "TO"}).result, "120");
    EXPECT_EQ(call(f, "GetHeight", {"chars"}).result, "1");
    EXPECT_EQ(call(f, "MeasureHeight", {"pixels", "", "two\nlines"}).result, "40");
    box.left = 3;
    g_host.box = box;
    EXPECT_EQ(call(f, "internalGetX", {}).result, "before") << "the option keeps its value";
    g_host.box.reset();
    EXPECT_EQ(call(f, "internalGetWidth", {"pixels"}).result, "before") << "no item shown";
    EXPECT_NE(call(f, "internalGetHeight", {"inches"}).status, 0) << "an unknown unit";
    EXPECT_NE(call(f, "internalGetX", {"NOSUCHITEM"}).status, 0) << "no item";
}

TEST(ViewerFunctions, DefaultFileNameHelpModeAndSuspension) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    g_host.fileName = "/tmp/download.xfdl";
    g_host.isEmbedded = true;
    EXPECT_EQ(call(f, "internalGetDefaultFilename", {}).result, "");
    g_host.isEmbedded = false;
    EXPECT_EQ(call(f, "GetDefaultFilename", {}).result, "/tmp/download.xfdl");
    EXPECT_EQ(call(f, "SetDefaultFilename", {"/home/u/mine.xfdl"}).result, "");
    EXPECT_EQ(g_host.fileName, "/home/u/mine.xfdl");
    g_host.fileName.reset();
    EXPECT_NE(call(f, "internalGetDefaultFilename", {}).status, 0) << "the active document shows another form";
    EXPECT_EQ(call(f, "internalSetHelpMode", {"on"}).result, "");
    EXPECT_EQ(call(f, "internalGetHelpMode", {}).result, "on");
    call(f, "internalSetHelpMode", {"yes"});
    EXPECT_EQ(call(f, "internalGetHelpMode", {}).result, "off");
    EXPECT_EQ(call(f, "internalSuspendActions", {}).result, "");
    EXPECT_TRUE(fn::actions_suspended());
    EXPECT_EQ(call(f, "internalResumeActions", {}).result, "");
    EXPECT_FALSE(fn::actions_suspended());
    EXPECT_NE(call(f, "internalShowCalendar", {}).status, 0) << "no page shows the item";
}

TEST(ViewerFunctions, FileDialogsStartWhereThePathSays) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    const fs::path dir = g_host.cards;
    g_host.chosenFile = (dir / "chosen.txt").string();
    Outcome o = call(f, "internalFileOpen", {(dir / "missing.txt").string(), "Text files *.txt,All *.*"});
    EXPECT_EQ(o.result, g_host.chosenFile.value());
    ASSERT_TRUE(g_host.lastDialog.has_value());
    EXPECT_FALSE(g_host.lastDialog->save);
    EXPECT_EQ(g_host.lastDialog->folder, dir.string());
    EXPECT_EQ(g_host.lastDialog->name, "missing.txt");
    using Filters = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(g_host.lastDialog->filters, (Filters{{"Text files *.txt", "*.txt"}, {"All *.*", "*.*"}}));
    g_host.chosenFile.reset();
    o = call(f, "internalFileSave", {dir.string(), "xfdl", ""});
    EXPECT_EQ(o.result, "untouched") << "a cancelled dialog writes nothing";
    EXPECT_TRUE(g_host.lastDialog->save);
    EXPECT_EQ(g_host.lastDialog->folder, dir.string());
    EXPECT_EQ(g_host.lastDialog->name, "");
    EXPECT_EQ(g_host.lastDialog->defaultExtension, "xfdl");
    EXPECT_EQ(g_host.lastDialog->filters, (Filters{{"*.*", "*.*"}}));
}

using test::python_addresses;

TEST(ViewerFunctions, AddressBookWritesJoinedListsAndNamesTheProblem) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    // Cards in file-name order: more.vcf (Cy Cole without an address, Dee), people.vcf.
    g_host.picks = std::vector<addr::Pick>{{2, addr::kTo}, {3, addr::kTo}, {1, addr::kCc}, {0, addr::kCc}};
    tb::ui::script_boxes({});
    const Outcome o = call(f, "internalAddressbook", {"TO.value", "CC.value"});
    const std::vector<tb::ui::BoxRecord> boxes = tb::ui::take_box_records();
    tb::ui::end_box_script();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "1");
    EXPECT_EQ(g_host.offeredWells, 2);
    ASSERT_EQ(g_host.offered.size(), 4u);
    const std::string to = node_literal(f.value_of("TO")).value_or(""), cc = node_literal(f.value_of("CC")).value_or("");
    EXPECT_EQ(to, "a@x.org,b@y.org");
    EXPECT_EQ(cc, "c@z.org");
    EXPECT_EQ(python_addresses(to).size(), 2u);
    EXPECT_EQ(python_addresses(cc).size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Problem");
    EXPECT_NE(boxes[0].text.find("Cy Cole"), std::string::npos) << boxes[0].text;
}

TEST(ViewerFunctions, CancelledAddressBookWritesNothing) {
    Form f;
    ASSERT_NE(f.form, nullptr);
    g_host.picks.reset();
    const Outcome o = call(f, "internalAddressbook", {"TO.value", "CC.value"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(node_literal(f.value_of("TO")).value_or(""), "old-to@x.org");
    EXPECT_EQ(node_literal(f.value_of("CC")).value_or(""), "old-cc@x.org");
    // A third reference without a second is refused before anything is shown.
    g_host.offeredWells = 0;
    EXPECT_NE(call(f, "internalAddressbook", {"TO.value", "", "CC.value"}).status, 0);
    EXPECT_EQ(g_host.offeredWells, 0);
}

} // namespace
} // namespace tb::viewer
