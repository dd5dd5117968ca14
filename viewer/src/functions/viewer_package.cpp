// The "viewer" package: registration and the evaluation procedure over a host.
#include "functions/viewer_package.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "VQX.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "platform/ascii.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/messages.h"

namespace tb::viewer::fn {
namespace {

// Publishes a package object whose evaluation procedure answers form function calls, and registers
// its function tables with the function-call manager. A call enters at viewer_function_call, which
// copies the arguments into a Call and passes it to evaluate; the helper chosen there asks the
// FunctionHost and writes the answer to the result node. Status 0 means the call went through,
// even when a cancelled dialog left the result unwritten. The host pointer is shared by
// registration and evaluation, so it must be set before viewer_extension_init for the address book
// function to be registered, and before the first evaluation.
constexpr const char16_t *kPackageClass = u"com.vexo.xfdl.FunctionCall";
constexpr uint32_t kPackageVersion = 0x01010300u;
constexpr uint32_t kPackageMinVersion = 0x01000300u;
constexpr int32_t kEvaluateMethod = 12521;

// Reasons of the manager's calls.
constexpr int16_t kReasonEvaluate = 1, kReasonLast = 5;

// Error locations and messages.
constexpr int32_t kKindNew = 8, kKindPassedOn = 32;
constexpr int32_t kLocExtensionInit = 507, kLocEvaluate = 12521, kLocMessageBox = 8279,
                  kLocSetCursor = 8282, kLocParam = 8292, kLocGeneral = 7020,
                  kLocAddressBook = 25202;
constexpr int32_t kMsgInvalidArgument = 107, kMsgCallFailed = 118;
constexpr uint32_t kTextViewerTitle = 7864, kTextIllegalCalendar = 8276, kTextFolderTitle = 14500;
constexpr uint32_t kTextNoFirstAddress = 25203, kTextThirdWithoutSecond = 25204, kTextProblemIntro = 14503,
                   kTextProblem = 7848;

// Option references resolved for an item and for the date picker's output.
constexpr uint32_t kItemReference = 0x20000, kOptionReference = 0x10000;
// The longest path a form may hand the file dialogs.
constexpr size_t kMaxPathBytes = 4096;

// Not owned here. A call loads the pointer once and uses it to its end, so a host must outlive the
// calls already running on it.
std::atomic<FunctionHost *> g_host{nullptr};

// The file and line recorded are those of this function whoever calls it, so the location argument
// is what tells the callers apart.
void report(int32_t kind, int32_t cause, int32_t location, int32_t message, const char *extra = nullptr) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, kind, cause, location, message, extra);
}

// A node without a literal and one with an empty literal both read as "".
std::string literal(VQSObject node) { return node_literal(node).value_or(std::string()); }

// One evaluation: the arguments' literals and the nodes around the call.
struct Call {
    VQSObject form = nullptr, caller = nullptr, result = nullptr;
    // Filled in step with args, one node per text; its emptiness tells a missing argument from an
    // empty one.
    std::vector<VQSObject> argNodes;
    std::vector<std::string> args;
    // An index past the end reads as "", so an omitted optional argument behaves like an empty
    // one.
    std::string arg(size_t i) const { return i < args.size() ? args[i] : std::string(); }
    // Without a result node there is nothing to write and the call still succeeds.
    int32_t write(const std::string &text) const { return result ? ZFLSetLiteral(result, text.c_str()) : 0; }
    // The option keeps its present value.
    int32_t keep() const { return write(literal(caller)); }
};

// The calling node's item and page: the nodes at depth 2 and 1 above the form.
std::pair<VQSObject, VQSObject> item_and_page_of(VQSObject node) {
    std::vector<VQSObject> chain;
    // Goes from the node up to the root; the cap of 64 ends the walk however deep the tree is.
    for (VQSObject n = node; n && chain.size() < 64; n = ZFLGetParent(n)) chain.push_back(n);
    // Fewer than three nodes means the caller is the form or a page itself, so no item encloses
    // it.
    if (chain.size() < 3) return {nullptr, nullptr};
    // Counted from the root end: for option, item, page, form the size is 4, giving index 1 (item)
    // and index 2 (page). An item that calls directly gives size 3 and index 0, itself.
    return {chain[chain.size() - 3], chain[chain.size() - 2]};
}

// The item a geometry function asks about: the caller's own, or the one a non-empty
// reference names (from the form when it holds ".", else from the page).
VQSObject target_item(const Call &c, const std::string &reference) {
    auto [item, page] = item_and_page_of(c.caller);
    if (reference.empty()) return item;
    // "PAGE1.FIELD1" is looked up from the form, plain "FIELD1" from the caller's page.
    VQSObject from = reference.find('.') != std::string::npos ? c.form : page;
    if (!from) return nullptr;
    VQSObject found = ZFLDereference(from, reference.c_str(), 0, kItemReference);
    // The error state is cleared whatever the lookup gave; a null return alone tells the caller
    // that nothing was found.
    ZEClearError(0);
    return found;
}

int32_t message_box(FunctionHost &host, const Call &c) {
    std::string caption = c.arg(1), words = c.arg(2);
    if (caption.empty()) caption = bundle_string(kTextViewerTitle, 0, false);
    if (words.empty()) words = "OK";
    const uint32_t style = message_box_style(words);
    std::optional<int> pressed;
    {
        // The braces end this scope as soon as the dialog returns, before the result is written.
        ApiCallScope busy;
        pressed = host.message_box(c.arg(0), caption, style);
    }
    if (!pressed) {
        report(kKindNew, 0, kLocMessageBox, kMsgCallFailed);
        return -1;
    }
    // The style is needed again because the answer depends on which buttons the box offered as
    // well as on the one pressed.
    return c.write(message_box_result(style, *pressed));
}

// Saving takes path, default extension, filters; opening takes path, filters. That is why the
// filters' position depends on `save`.
int32_t file_dialog(FunctionHost &host, const Call &c, bool save) {
    FunctionHost::FileDialog d;
    d.save = save;
    std::string path = c.arg(0);
    // An overlong path is dropped whole, so the dialog opens without a suggestion instead of with
    // a truncated one.
    if (path.size() > kMaxPathBytes) path.clear();
    // Must come before the search for the last slash, or a path written with backslashes would be
    // taken as one long file name.
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string filters = save ? c.arg(2) : c.arg(1);
    if (save) d.defaultExtension = c.arg(1);
    const size_t slash = path.rfind('/');
    // A slash at position 0 is kept: "/a.xfdl" gives folder "/" and name "a.xfdl", while
    // "docs/a.xfdl" gives "docs" and "a.xfdl".
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::error_code ec;
    // An existing directory is the initial folder as a whole, with no file name suggested. The
    // error_code overload makes an unreadable path count as no directory instead of throwing.
    if (!path.empty() && std::filesystem::is_directory(path, ec)) {
        d.folder = path;
    } else {
        d.name = name;
        // A folder that does not exist is left out, which means the working folder, but the file
        // name is still suggested.
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) d.folder = folder;
    }
    std::string_view list = filters.empty() ? std::string_view("*.*") : std::string_view(filters);
    while (true) {
        const size_t comma = list.find(',');
        std::string entry(list.substr(0, comma));
        const size_t space = entry.rfind(' ');
        // The pattern is what follows the last space: "Forms *.xfdl,*.*" gives ("Forms *.xfdl",
        // "*.xfdl") and ("*.*", "*.*"). Empty entries, as from a doubled comma, are skipped.
        if (!entry.empty()) d.filters.emplace_back(entry, space == std::string::npos ? entry : entry.substr(space + 1));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::optional<std::string> chosen;
    {
        ApiCallScope busy;
        chosen = host.file_dialog(d);
    }
    // Cancelling is no failure: the status is 0 and the result node stays untouched.
    return chosen ? c.write(*chosen) : 0;
}

int32_t geometry(FunctionHost &host, const Call &c, uint32_t id) {
    // These three take the unit first and the item reference second; the position functions take
    // the reference first and work in pixels.
    const bool withUnit = id == id::kGetHeight || id == id::kGetWidth || id == id::kMeasureHeight;
    std::optional<Unit> unit = Unit::Pixels;
    if (withUnit) {
        unit = unit_of(c.arg(0));
        if (!unit) {
            report(kKindNew, 0, kLocGeneral, kMsgInvalidArgument, c.arg(0).c_str());
            return -1;
        }
    }
    VQSObject item = target_item(c, c.arg(withUnit ? 1 : 0));
    if (!item) return -1;
    std::optional<int> value;
    if (id == id::kMeasureHeight) {
        value = host.measure_height(c.form, item, *unit, c.arg(2));
    } else if (std::optional<FunctionHost::ItemBox> box = host.item_box(c.form, item)) {
        const bool pixels = *unit == Unit::Pixels;
        switch (id) {
        case id::kGetHeight: value = pixels ? box->heightPixels : box->heightChars; break;
        case id::kGetWidth: value = pixels ? box->widthPixels : box->widthChars; break;
        case id::kGetX: value = form_x(box->labelLeft, box->left); break;
        case id::kGetY: value = form_y(box->labelTop, box->top); break;
        default: break;
        }
    }
    // When the host does not show the item, or the measure is negative, the caller's present
    // literal is written back and the call succeeds.
    if (!value || *value < 0) return c.keep();
    return c.write(std::to_string(*value));
}

int32_t show_calendar(FunctionHost &host, const Call &c) {
    auto [item, page] = item_and_page_of(c.caller);
    VQSObject output = nullptr;
    // The output reference is optional and relative to the item; one that resolves to nothing
    // leaves `output` null and the picker is still asked for.
    if (!c.arg(1).empty() && item) {
        output = ZFLDereference(item, c.arg(1).c_str(), 0, kOptionReference);
        ZEClearError(0);
    }
    std::optional<std::string> date;
    // Without an enclosing item the host is not asked, and the empty date takes the same error
    // path as a host that gives none.
    if (item) {
        ApiCallScope busy;
        date = host.show_calendar(c.form, item, c.arg(0), output);
    }
    if (!date) {
        const std::string why = bundle_string(kTextIllegalCalendar, 0, false);
        report(kKindNew, 0, kLocGeneral, kMsgCallFailed, why.c_str());
        return -1;
    }
    return c.write(*date);
}

int32_t address_book(FunctionHost &host, const Call &c) {
    // These are references to the options that receive the lists, not addresses themselves.
    const std::string to = c.arg(0), cc = c.arg(1), bcc = c.arg(2);
    if (to.empty()) {
        report(kKindNew, 0, kLocAddressBook, static_cast<int32_t>(kTextNoFirstAddress));
        return -1;
    }
    // Wells are counted from To onwards, so a Bcc without a Cc would leave a gap that the count
    // passed to the picker cannot express.
    if (!bcc.empty() && cc.empty()) {
        report(kKindNew, 0, kLocAddressBook, static_cast<int32_t>(kTextThirdWithoutSecond));
        return -1;
    }
    const int wells = bcc.empty() ? (cc.empty() ? 1 : 2) : 3;
    const std::string useMapi = host.use_mapi();
    if (!platform::same_ignoring_case(useMapi, "ON") && !platform::same_ignoring_case(useMapi, "OFF")) {
        report(kKindNew, 0, kLocAddressBook, kMsgCallFailed, "useMAPI");
        return -1;
    }
    const addr::ReadResult cards = addr::read_folder(host.address_folder());
    std::optional<std::vector<addr::Pick>> picks;
    {
        ApiCallScope busy;
        picks = host.pick_addresses(cards.entries, wells);
    }
    // A cancelled picker changes nothing: the recipients the form had stay.
    if (!picks) return 0;
    const addr::Outcome o = addr::apply_picks(cards.entries, *picks, platform::same_ignoring_case(useMapi, "ON"));
    const std::string *refs[] = {&to, &cc, &bcc};
    // Runs from the last well back to To and stops at the first failed write. If Cc fails, Bcc has
    // already been written and To has not.
    for (int well = wells - 1; well >= 0; --well) {
        if (int32_t st = ZFLSetLiteralByRef(c.caller, refs[well]->c_str(), 0, o.lists[static_cast<size_t>(well)].c_str());
            st != 0) {
            report(kKindPassedOn, st, kLocAddressBook, kMsgCallFailed, refs[well]->c_str());
            return st;
        }
    }
    // The lists are already written by now; this message only names the picked entries that
    // contributed no address.
    if (!o.unusable.empty()) {
        std::string names;
        for (const std::string &n : o.unusable) names += (names.empty() ? "" : ", ") + n;
        ApiCallScope busy;
        host.message_box(bundle_string(kTextProblemIntro, 0, false) + " " + names, bundle_string(kTextProblem, 0, false),
                         0);
    }
    return c.write("1");
}

int32_t evaluate(FunctionHost &host, uint32_t functionId, const Call &c) {
    switch (functionId) {
    case id::kMessageBox: return message_box(host, c);
    case id::kFileSave: return file_dialog(host, c, true);
    case id::kFileOpen: return file_dialog(host, c, false);
    case id::kDirOpen: {
        std::optional<std::string> folder;
        {
            ApiCallScope busy;
            folder = host.folder_dialog(bundle_string(kTextFolderTitle, 0, false));
        }
        return folder ? c.write(*folder) : 0;
    }
    case id::kSetCursor:
        if (!host.set_caret(caret_range(c.args))) {
            report(kKindNew, -1, kLocSetCursor, kMsgCallFailed);
            return -1;
        }
        // Success leaves the result node unwritten, unlike the functions that answer "".
        return 0;
    case id::kMeasureHeight:
    case id::kGetHeight:
    case id::kGetWidth:
    case id::kGetX:
    case id::kGetY: return geometry(host, c, functionId);
    case id::kGetDefaultFilename: {
        std::optional<std::string> name = host.default_filename(c.form);
        // None fails the call, whereas an empty name is a valid answer and is written.
        if (!name) return -1;
        return c.write(*name);
    }
    case id::kSetDefaultFilename:
        host.set_default_filename(c.form, c.arg(0));
        return c.write("");
    case id::kGetHelpMode: return c.write(host.help_mode(c.form).value_or(false) ? "on" : "off");
    case id::kSetHelpMode:
        // The comparison is exact: "on" switches help on, and other text, "ON" included, switches
        // it off.
        host.set_help_mode(c.form, c.arg(0) == "on");
        return c.write("");
    case id::kSuspendActions: suspend_actions(); return c.write("");
    case id::kResumeActions: resume_actions(); return c.write("");
    case id::kShowCalendar: return show_calendar(host, c);
    case id::kEnv: return c.write(host.host_mode_name());
    case id::kParam:
        // Tests for the node, not its text: a missing argument is refused, while an empty name
        // goes on to the host.
        if (c.argNodes.empty()) {
            report(kKindNew, 0, kLocParam, kMsgInvalidArgument);
            return -1;
        }
        return c.write(host.host_parameter(c.form, c.arg(0)).value_or(std::string()));
    case id::kAddressbook: return address_book(host, c);
    default: return -1;
    }
}

} // namespace

void set_function_host(FunctionHost *host) { g_host.store(host); }

bool address_provider_available(const FunctionHost &host) {
    const std::string folder = host.address_folder();
    if (folder.empty()) return false;
    std::error_code ec;
    // Opening the iterator is the test: a missing or unreadable folder sets the error code, while
    // an empty folder counts as available.
    std::filesystem::directory_iterator it(folder, ec);
    return !ec;
}

int16_t viewer_function_call(VQSObject, const char16_t *packageName, const char16_t *functionName,
                             uint32_t functionId, intptr_t, int16_t reason, VQSObject form, VQSObject caller,
                             VQSObject *, VQSObject *, const VQSObject *arguments, int32_t count,
                             VQSObject result) try {
    if (!packageName || !functionName || std::u16string_view(packageName) != kPackageName || reason < kReasonEvaluate ||
        reason > kReasonLast) {
        report(kKindNew, 0, kLocEvaluate, kMsgInvalidArgument);
        return -1;
    }
    // Reasons 2 to 5 are accepted with nothing to do, even when no host is set.
    if (reason != kReasonEvaluate) return 0;
    FunctionHost *host = g_host.load();
    if (!host || count < 0) {
        report(kKindNew, 0, kLocEvaluate, kMsgCallFailed);
        return -1;
    }
    Call c;
    c.form = form;
    c.caller = caller;
    c.result = result;
    // A null array is read as no arguments, whatever the count says.
    for (int32_t i = 0; arguments && i < count; ++i) {
        c.argNodes.push_back(arguments[i]);
        c.args.push_back(literal(arguments[i]));
    }
    const int32_t st = evaluate(*host, functionId, c);
    // A plain cast could turn a failure into success, since 65536 would become 0 in 16 bits;
    // statuses that do not fit become -1.
    return static_cast<int16_t>(st == 0 ? 0 : st < INT16_MIN || st > INT16_MAX ? -1 : st);
} catch (const std::bad_alloc &) {
    report(kKindNew, 0, kLocEvaluate, 108);
    return -1;
}

int32_t viewer_extension_init(VQSObject extension, VQSObject registry) {
    if (!extension || !registry) {
        report(kKindNew, 0, kLocExtensionInit, kMsgInvalidArgument);
        return -1;
    }
    VQSObject package = VQSObject_AllocateObjectW(kPackageClass, kPackageVersion, -1, 0);
    if (!package) {
        report(kKindPassedOn, 0, kLocExtensionInit, kMsgCallFailed);
        return -1;
    }
    int32_t st = FunctionCall_SetObjectProcW(package, reinterpret_cast<VQSProc>(&viewer_function_call), kEvaluateMethod);
    if (st == 0)
        st = VQXRegisterInterfaceW(registry, package, kPackageClass, kPackageVersion, kPackageMinVersion, kPackageVersion,
                                   0, nullptr, 0, nullptr);
    // Nothing has been published at this point, so dropping the reference from the allocation is
    // the whole clean-up.
    if (st != 0) {
        report(kKindPassedOn, st, kLocExtensionInit, kMsgCallFailed);
        VQSObject_ReleaseRef(package);
        return st;
    }
    auto records = [](const FunctionRecord *from, size_t n) {
        std::vector<FunctionCallRecordW> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back({from[i].name, from[i].id, from[i].flags, from[i].arguments, from[i].version, from[i].help});
        return out;
    };
    VQSObject manager = nullptr;
    st = FunctionCallManager_GetSingleton(&manager);
    // Success without a manager is turned into a failure, so the registration below never gets a
    // null one.
    if (st == 0 && !manager) st = -1;
    if (st == 0) {
        const std::vector<FunctionCallRecordW> table = records(kPackage, kPackageCount);
        st = FCMBulkRegisterFunctionCallsW(manager, package, kPackageName, table.data(),
                                           static_cast<int32_t>(table.size()));
    }
    FunctionHost *host = g_host.load();
    // Decided once at start-up: a host or card folder that appears later does not add the
    // function.
    if (st == 0 && host && address_provider_available(*host)) {
        const std::vector<FunctionCallRecordW> one = records(&kAddressbookRecord, 1);
        st = FCMBulkRegisterFunctionCallsW(manager, package, kPackageName, one.data(), 1);
    }
    if (manager) VQSObject_ReleaseRef(manager);
    if (st != 0) {
        report(kKindPassedOn, st, kLocExtensionInit, kMsgCallFailed);
        // The interface was published above, so it is withdrawn before this function's own
        // reference is dropped.
        VQXDeregisterInterface(registry, package);
        VQSObject_ReleaseRef(package);
        return st;
    }
    // The registry and the manager hold the package from here on.
    VQSObject_ReleaseRef(package);
    return 0;
}

} // namespace tb::viewer::fn
