// The "viewer" package with the staged system started: its registration with the function-
// call manager, calls through the manager with a host of the test's own (scripted message
// boxes, a scripted address picker, fixed item boxes), a compute of a fixture form calling
// one of the functions, and the address book's lists read back by Python's
// email.utils.getaddresses; then the program's own host over a document shown in a page
// view: texts measured in a field, the date picker answered by key, the embedding host's
// kind and parameters; and the window's help mode and default file name as a compute sets
// them.
#include "offscreen_system.h"

#include <QAction>
#include <QDate>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "Extension.h"
#include "embedding/protocol.h"
#include "FunctionCallManager.h"
#include "VQX.h"
#include "XFDL.h"
#include "form_document.h"
#include "formNodeP.h"
#include "function_host.h"
#include "functions/viewer_package.h"
#include "items/date_picker.h"
#include "items/field_item.h"
#include "items/node_access.h"
#include "items/rich_field_cache.h"
#include "main_window.h"
#include "page/page_view.h"
#include "print/print_engine.h"
#include "platform/ui/desktop.h"
#include "viewer_system.h"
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
    bool help = false;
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
Outcome call(VQSObject form, VQSObject caller, const char *name, const std::vector<std::string> &args) {
    std::vector<VQSObject> nodes;
    for (const std::string &a : args) nodes.push_back(new_node(a));
    VQSObject result = new_node("untouched");
    Outcome o;
    o.status = FCMEvaluateFunctionCall("viewer", name, 1, 1, form, caller, nodes.empty() ? nullptr : nodes.data(),
                                       static_cast<int32_t>(nodes.size()), result);
    o.result = node_literal(result).value_or(""); // an empty literal reads as none
    for (VQSObject n : nodes) VQSObject_DeleteObject(n);
    VQSObject_DeleteObject(result);
    ZEClearError(0);
    return o;
}
Outcome call(const Form &f, const char *name, const std::vector<std::string> &args) {
    return call(f.form, f.value_of("CALLER"), name, args);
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
    EXPECT_EQ(call(f, "internalGetDefaultFilename", {}).result, "/tmp/download.xfdl") << "the host's name as it is";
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

// The program's host over the fixture read into a document and shown in a page view, with
// the program's cache of rich edits and an embedding host of the test's own; the package
// asks it while it lives.
struct Shown : HostFacts {
    ViewerSystem sys;
    RichFieldCache cache;
    FormDocument doc{sys};
    std::unique_ptr<PageViewWidget> view;
    ProgramFunctionHost host{"", nullptr};
    int mode = embed::kHostStandalone;
    std::map<std::string, std::string> params;
    bool ready = false;

    explicit Shown(const std::string &path = forms("viewer-functions.xfdl")) {
        if (doc.open_file(path, 0) != 0) return;
        PageContext ctx;
        ctx.form = [this] { return doc.form(); };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.reportErrors = [] {};
        ctx.computeSuppression = &doc.compute_suppression();
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (!view->build_page("PAGE1")) return;
        view->resize(480, 300);
        view->show();
        QApplication::processEvents();
        host.attach(&doc, view.get(), view.get(), true);
        host.set_host_facts(this);
        fn::set_function_host(&host);
        ready = true;
        ZEClearError(0);
    }
    ~Shown() override {
        fn::set_function_host(&g_host);
        host.attach(nullptr, nullptr, nullptr, false);
        view.reset();
    }
    int host_mode() const override { return mode; }
    std::string param(const std::string &name) const override {
        auto it = params.find(name);
        return it == params.end() ? "" : it->second;
    }
    VQSObject caller() const { return option_node(child_named(child_named(doc.form(), "PAGE1"), "CALLER"), "value"); }
    Outcome call(const char *name, const std::vector<std::string> &args) const {
        return tb::viewer::call(doc.form(), caller(), name, args);
    }
};

// The text given is measured as the field lays it out, not the field's own height; an item
// no page shows is measured alone.
TEST(ProgramHost, MeasureHeightMeasuresTheTextInTheField) {
    Shown s;
    ASSERT_TRUE(s.ready);
    auto *field = dynamic_cast<FieldItem *>(s.view->find_item_by_reference("CALLER"));
    ASSERT_TRUE(field && field->value_font());
    EXPECT_EQ(s.call("MeasureHeight", {"chars", "", "one"}).result, "1");
    EXPECT_EQ(s.call("internalMeasureHeight", {"chars", "", "one\ntwo\nthree"}).result, "3");
    const Outcome one = s.call("MeasureHeight", {"pixels", "", "one"});
    const Outcome three = s.call("MeasureHeight", {"pixels", "", "one\ntwo\nthree"});
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(three.status, 0);
    const int line = QFontMetrics(field->value_font()->font()).lineSpacing();
    EXPECT_EQ(std::stoi(three.result) - std::stoi(one.result), 2 * line) << one.result << " " << three.result;
    EXPECT_GE(std::stoi(one.result), line + 6) << "the text, the label and the allowance";
    EXPECT_EQ(s.call("MeasureHeight", {"pixels", "", ""}).result, one.result) << "no text: the value \"before\"";
    // A text wider than the field wraps to more lines.
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    EXPECT_GE(std::stoi(s.call("MeasureHeight", {"chars", "", words}).result), 3);
    // An item of another form than the document's is built alone to be measured.
    Form other;
    ASSERT_NE(other.form, nullptr);
    EXPECT_EQ(call(other, "MeasureHeight", {"chars", "", "one\ntwo"}).result, "2");
    EXPECT_EQ(call(other, "MeasureHeight", {"pixels", "", "one"}).result, one.result) << "the same field alone";
}

// While a print run prints a page, an item of that page that no page view shows is
// measured as the run laid it out for paper (here widened to the label beside it, so a long
// text wraps to fewer lines than in the item built alone); before and after the run, and
// for an item of another page, the item is built alone, also while that other page prints
// an item of the same name (as wide as the first: matched by its name alone, the item
// would measure the other page's).
TEST(ProgramHost, MeasureHeightLooksIntoTheRunningPrintJobFirst) {
    Shown s;
    ASSERT_TRUE(s.ready);
    const std::string path = ::testing::TempDir() + "/measure-print.xfdl";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
        "<page sid=\"PAGE1\"><global sid=\"global\"/>"
        "<label sid=\"WIDE\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>10</ae></ae>"
        "<ae><ae>extent</ae><ae>400</ae><ae>20</ae></ae></itemlocation><value>wide</value></label>"
        "<field sid=\"F\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>40</ae></ae>"
        "<ae><ae>expandr2r</ae><ae>WIDE</ae></ae></itemlocation><value>v</value></field></page>"
        "<page sid=\"PAGE2\"><global sid=\"global\"/>"
        "<label sid=\"OTHER\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>10</ae></ae>"
        "<ae><ae>extent</ae><ae>400</ae><ae>20</ae></ae></itemlocation><value>x</value></label>"
        "<field sid=\"F\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>40</ae></ae>"
        "<ae><ae>expandr2r</ae><ae>OTHER</ae></ae></itemlocation><value>v</value></field></page>"
        "</XFDL>";
    VQSObject form = ZFLReadForm(path.c_str(), 0x300000);
    std::remove(path.c_str());
    ASSERT_NE(form, nullptr);
    VQSObject page1 = child_named(form, "PAGE1"), page2 = child_named(form, "PAGE2");
    VQSObject field = child_named(page1, "F");
    ASSERT_TRUE(field && page2);
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word ";
    auto lines = [&] { return s.host.measure_height(form, field, fn::Unit::Chars, words); };
    const std::optional<int> alone = lines();
    ASSERT_TRUE(alone.has_value());

    struct ImageSink : PrintSink {
        QImage image{850, 1100, QImage::Format_RGB32};
        QPaintDevice *device() override { return &image; }
        bool new_sheet() override { return true; }
    } sink;
    std::map<std::string, std::optional<int>> during; // by page printed
    VQSObject printing = nullptr;
    const PrintOutcome outcome = PrintPages(
        sink, form, {page1, page2}, PrintSettings{}, PageLayout::FitToPage, PrintPreferences{}, nullptr, "measure",
        [&] {
            if (RunningPrintItems() && RunningPrintItems()->get_by_key("WIDE")) printing = page1;
            else if (RunningPrintItems() && RunningPrintItems()->get_by_key("OTHER")) printing = page2;
            if (printing) during.emplace(printing == page1 ? "PAGE1" : "PAGE2", lines());
            return false;
        });
    EXPECT_EQ(outcome, PrintOutcome::Printed);
    ASSERT_TRUE(during.count("PAGE1") && during["PAGE1"].has_value());
    EXPECT_LT(*during["PAGE1"], *alone) << "the printed field is wider than the field alone";
    ASSERT_TRUE(during.count("PAGE2"));
    EXPECT_EQ(during["PAGE2"], alone) << "another page's item of the same name is not this item";
    EXPECT_EQ(RunningPrintItems(), nullptr);
    EXPECT_EQ(lines(), alone);
    ZFLDestroy(form);
}

// While a print runs, the geometry functions answer for an item no window shows as they
// do on screen: the label's left (or the item's) less 4, its top less 5, and its width. A
// compute of the shown page that the `printing` option sets off asks about an item of the
// other page (before any page is laid out for paper), in the window and without one as
// --print runs; the answers are those the same item gives once its page is shown.
TEST(ProgramHost, GeometryWhilePrintingIsTheScreensGeometry) {
    const std::string path = ::testing::TempDir() + "/geometry-print-" + std::to_string(::getpid()) + ".xfdl";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" "
        "version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"><printing>off</printing></global>"
        "</globalpage><page sid=\"PAGE1\"><global sid=\"global\"/>"
        "<field sid=\"CALLER\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>10</ae></ae></itemlocation>"
        "<value>before</value></field>"
        "<field sid=\"SEEN\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>60</ae></ae></itemlocation>"
        "<value></value></field>"
        "<field sid=\"PROBE\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>110</ae></ae></itemlocation>"
        "<value xfdl:compute=\"global.global.printing == 'on' ? set('SEEN.value', viewer.internalGetX('PAGE2.F') +. ' ' "
        "+. viewer.internalGetY('PAGE2.F') +. ' ' +. viewer.internalGetX('PAGE2.L') +. ' ' +. "
        "viewer.internalGetY('PAGE2.L') +. ' ' +. viewer.internalGetWidth('pixels', 'PAGE2.L')) : 'idle'\">idle</value>"
        "</field></page>"
        "<page sid=\"PAGE2\"><global sid=\"global\"/>"
        "<label sid=\"L\"><itemlocation><ae><ae>absolute</ae><ae>37</ae><ae>23</ae></ae><ae><ae>extent</ae><ae>150</ae>"
        "<ae>20</ae></ae></itemlocation><value>Label</value></label>"
        "<field sid=\"F\"><itemlocation><ae><ae>absolute</ae><ae>61</ae><ae>90</ae></ae></itemlocation>"
        "<label>Labelled</label><value>v</value></field></page></XFDL>\n";
    struct ImageSink : PrintSink {
        QImage image{850, 1100, QImage::Format_RGB32};
        QPaintDevice *device() override { return &image; }
        bool new_sheet() override { return true; }
    };
    auto print = [](VQSObject form) {
        PrintServices services;
        services.destination = [](const PrintSettings &, bool, PageLayout *, bool *) -> std::unique_ptr<PrintSink> {
            return std::make_unique<ImageSink>();
        };
        PrintRequest request;
        request.form = form;
        request.documentName = "geometry";
        return RunPrint(request, PrintPreferences{}, services);
    };
    std::string onScreen;
    {
        Shown s(path);
        ASSERT_TRUE(s.ready);
        // On screen, with page 2 shown.
        ASSERT_TRUE(s.view->build_page("PAGE2"));
        VQSObject caller = option_node(child_named(child_named(s.doc.form(), "PAGE1"), "CALLER"), "value");
        for (const auto &[name, args] : std::vector<std::pair<const char *, std::vector<std::string>>>{
                 {"internalGetX", {"PAGE2.F"}}, {"internalGetY", {"PAGE2.F"}}, {"internalGetX", {"PAGE2.L"}},
                 {"internalGetY", {"PAGE2.L"}}, {"internalGetWidth", {"pixels", "PAGE2.L"}}}) {
            const Outcome o = tb::viewer::call(s.doc.form(), caller, name, args);
            onScreen += (onScreen.empty() ? "" : " ") + o.result;
        }
        // F's label at (61, 90) from the margins, the label item L at (37, 23), 150 wide.
        EXPECT_EQ(onScreen, "61 90 37 23 150");
        ASSERT_TRUE(s.view->build_page("PAGE1"));
        // The window's print: page 1 shown, page 2's items asked about.
        EXPECT_EQ(print(s.doc.form()), PrintOutcome::Printed);
        EXPECT_EQ(node_literal(s.view->find_item_by_reference("SEEN")->value_node()).value_or(""), onScreen);
        EXPECT_FALSE(PrintRunning());
    }
    // As --print runs: no document shown at all.
    ProgramFunctionHost headless("", nullptr);
    fn::set_function_host(&headless);
    VQSObject form = ZFLReadForm(path.c_str(), 0x300000);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(print(form), PrintOutcome::Printed);
    EXPECT_EQ(node_literal(option_node(child_named(child_named(form, "PAGE1"), "SEEN"), "value")).value_or(""), onScreen);
    ZFLDestroy(form);
    fn::set_function_host(&g_host);
    std::remove(path.c_str());
}

// The date picker opens beside the calling field and answers the picked date; Escape
// answers nothing. The document's compute suppression is back at 0 afterwards.
//
// Looks for the shown picker every 50 ms, for a minute at most, and answers it once; the
// date it opened on is kept.
QDate g_pickerOpenedOn;
void answer_picker(Qt::Key key, const QDate &date, int triesLeft = 1200) {
    QTimer::singleShot(50, [key, date, triesLeft] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *picker = qobject_cast<DatePicker *>(w);
            if (!picker || !picker->isVisible()) continue;
            g_pickerOpenedOn = picker->calendar()->selectedDate();
            picker->calendar()->setSelectedDate(date);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(picker, &press);
            return;
        }
        if (triesLeft > 1) answer_picker(key, date, triesLeft - 1);
    });
}

TEST(ProgramHost, ShowCalendarAnswersThePickedDate) {
    Shown s;
    ASSERT_TRUE(s.ready);
    answer_picker(Qt::Key_Return, QDate(2024, 3, 5));
    Outcome o = s.call("internalShowCalendar", {"2024/02/29"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "2024/03/05");
    EXPECT_EQ(g_pickerOpenedOn, QDate(2024, 2, 29)) << "opened on the date given";
    EXPECT_EQ(s.doc.compute_suppression().count(), 0);
    answer_picker(Qt::Key_Escape, QDate(2001, 1, 1));
    o = s.call("internalShowCalendar", {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "") << "nothing picked";
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<DatePicker *>(w) && w->isVisible()) << "closed";
}

TEST(ProgramHost, EnvAndParamFromTheEmbeddingHost) {
    Shown s;
    ASSERT_TRUE(s.ready);
    s.params = {{"colour", "blue"}, {"retain_viewer", "on"}};
    struct Case {
        int mode;
        const char *env;
    };
    for (const Case &c : {Case{embed::kHostHtmlObject, "html-object"}, Case{embed::kHostEclipse, "eclipse"},
                          Case{embed::kHostBrowser, "browser"}, Case{embed::kHostStandalone, "standalone"}}) {
        s.mode = c.mode;
        EXPECT_EQ(s.call("internalEnv", {}).result, c.env);
    }
    EXPECT_EQ(s.call("internalParam", {"colour"}).result, "blue");
    EXPECT_EQ(s.call("internalParam", {"size"}).result, "") << "a parameter the host did not pass";
    EXPECT_NE(s.call("internalParam", {}).status, 0) << "no name";
    s.host.set_host_facts(nullptr);
    EXPECT_EQ(s.call("internalEnv", {}).result, "standalone");
    EXPECT_EQ(s.call("internalParam", {"colour"}).result, "");
}


// Embedded, the name of a file the host fetched into the temporary folder is not the
// form's: GetDefaultFilename answers nothing until the form names one itself.
TEST(ProgramHost, TheNameOfAFetchedFileIsNotAnswered) {
    const char *before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    setenv("TMPDIR", TB_VIEWER_FORMS, 1);
    {
        Shown s;
        ASSERT_TRUE(s.ready);
        EXPECT_EQ(s.call("GetDefaultFilename", {}).result, "");
        EXPECT_EQ(s.call("SetDefaultFilename", {"mine.xfdl"}).result, "");
        EXPECT_EQ(s.call("GetDefaultFilename", {}).result, "mine.xfdl");
        s.host.attach(&s.doc, s.view.get(), s.view.get(), false);
        EXPECT_EQ(s.call("SetDefaultFilename", {"viewer-functions.xfdl"}).result, "");
        EXPECT_EQ(s.call("GetDefaultFilename", {}).result, "viewer-functions.xfdl") << "not embedded";
    }
    if (before) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
}

// A copy of the help-mode fixture opened in the program's main window, with the program's
// host given to the package while it lives.
struct InWindow {
    ViewerSystem sys;
    FormDocument doc{sys};
    std::unique_ptr<MainWindow> window;
    fs::path folder;
    bool ready = false;

    InWindow() {
        folder = fs::temp_directory_path() / ("tb-help-mode-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(forms("help-mode.xfdl"), folder / "claim.xfdl");
        if (doc.open_file((folder / "claim.xfdl").string(), 0) != 0) return;
        sys.functions = std::make_shared<ProgramFunctionHost>("", nullptr);
        fn::set_function_host(sys.functions.get());
        window = std::make_unique<MainWindow>(sys, doc, false);
        // The page is set up and shown by posted work: a minute at most.
        for (int i = 0; i < 1200 && !(window->isVisible() && page()->focus_item()); ++i) {
            QApplication::processEvents();
            QThread::msleep(50);
        }
        ready = window->isVisible() && page()->focus_item();
        ZEClearError(0);
    }
    ~InWindow() {
        window.reset();
        fn::set_function_host(&g_host);
        doc.close();
        fs::remove_all(folder);
    }
    PageViewWidget *page() const { return window->findChild<PageViewWidget *>(); }
    QAction *help_action() const {
        for (QAction *a : window->findChild<QToolBar *>("Toolbelt")->actions())
            if (a->data().toInt() == 142) return a;
        return nullptr;
    }
    // A field's value as the user would type it: the computes that read it run.
    void set_value(const char *item, const std::string &value) {
        ASSERT_EQ(ZFLSetLiteralByRef(child_named(child_named(doc.form(), "PAGE1"), item), "value", 0, value.c_str()),
                  0);
        QApplication::processEvents();
    }
    Outcome call(const char *name, const std::vector<std::string> &args) const {
        VQSObject caller = option_node(child_named(child_named(doc.form(), "PAGE1"), "CLAIM"), "value");
        return tb::viewer::call(doc.form(), caller, name, args);
    }
    // The help text the page's message tool shows beside the focused item (empty: none).
    QString shown_help() const {
        MessageTool *tool = page()->message_tool();
        return tool && tool->isVisible() ? tool->texts()[1] : QString();
    }
};

// A compute switches help mode: "on" turns it on, anything else off; the tool bar's check
// and the page's help text follow at once, and the tool bar's command toggles the same
// mode. The form that the window does not show reads "off" and changes nothing.
TEST(ProgramHost, AComputeSwitchesTheWindowsHelpMode) {
    InWindow w;
    ASSERT_TRUE(w.ready);
    QAction *help = w.help_action();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->isEnabled()) << "an item of the page has a help text";
    EXPECT_FALSE(help->isChecked());
    EXPECT_FALSE(w.doc.help_mode()) << "off when a form opens";
    EXPECT_EQ(w.call("internalGetHelpMode", {}).result, "off");
    const QString text = QStringLiteral("The number on your receipt");
    struct Step {
        const char *value;
        bool on;
    };
    for (const Step &step : {Step{"on", true}, Step{"yes", false}, Step{"on", true}, Step{"ON", false}}) {
        w.set_value("MODE", step.value);
        EXPECT_EQ(w.doc.help_mode(), step.on) << step.value;
        EXPECT_EQ(help->isChecked(), step.on) << step.value;
        EXPECT_EQ(w.shown_help(), step.on ? text : QString()) << step.value;
        EXPECT_EQ(w.call("internalGetHelpMode", {}).result, step.on ? "on" : "off") << step.value;
    }
    help->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w.doc.help_mode());
    EXPECT_TRUE(help->isChecked());
    EXPECT_EQ(w.shown_help(), text);
    Form other;
    ASSERT_NE(other.form, nullptr);
    EXPECT_EQ(call(other, "internalGetHelpMode", {}).result, "off") << "another form";
    EXPECT_EQ(call(other, "internalSetHelpMode", {"off"}).result, "");
    EXPECT_TRUE(w.doc.help_mode()) << "another form changes nothing";
    help->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(w.doc.help_mode());
    EXPECT_FALSE(help->isChecked());
    EXPECT_EQ(w.shown_help(), QString());
}

// A compute names the file: Save As proposes that name in the form's folder and
// GetDefaultFilename answers it; only the last part of a path is taken. The form that the
// window does not show gets a failure and changes nothing.
TEST(ProgramHost, AComputeNamesTheFileTheSaveProposes) {
    InWindow w;
    ASSERT_TRUE(w.ready);
    EXPECT_EQ(w.call("GetDefaultFilename", {}).result, "claim.xfdl");
    w.set_value("NAME", "/elsewhere/claim-7.xfdl");
    EXPECT_EQ(w.call("GetDefaultFilename", {}).result, "claim-7.xfdl");
    tb::ui::script_file_dialogs({std::nullopt});
    EXPECT_FALSE(w.window->save_as()) << "cancelled";
    std::vector<tb::ui::FileDialogRequest> asked = tb::ui::take_file_dialog_records();
    tb::ui::end_file_dialog_script();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].start, (w.folder / "claim-7.xfdl").string());
    struct Case {
        const char *given, *name;
    };
    const Case cases[] = {{"C:\\forms\\travel.xfd", "travel.xfd"}, {"plain.xfdl", "plain.xfdl"},
                          {"../..", ""}, {"a/b/", ""}, {"", ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(w.call("internalSetDefaultFilename", {c.given}).result, "") << c.given;
        EXPECT_EQ(w.doc.default_name(), c.name) << c.given;
        EXPECT_EQ(w.call("internalGetDefaultFilename", {}).result, c.name) << c.given;
    }
    w.set_value("NAME", "mine.xfdl");
    Form other;
    ASSERT_NE(other.form, nullptr);
    EXPECT_NE(call(other, "GetDefaultFilename", {}).status, 0) << "another form";
    EXPECT_EQ(call(other, "SetDefaultFilename", {"theirs.xfdl"}).result, "");
    EXPECT_EQ(w.doc.default_name(), "mine.xfdl") << "another form changes nothing";
    // Reading a form again brings its own name back and help mode off.
    w.doc.set_help_mode(true);
    w.window.reset();
    ASSERT_EQ(w.doc.open_file((w.folder / "claim.xfdl").string(), 0), 0);
    EXPECT_EQ(w.doc.default_name(), "claim.xfdl");
    EXPECT_FALSE(w.doc.help_mode());
}

} // namespace
} // namespace tb::viewer
