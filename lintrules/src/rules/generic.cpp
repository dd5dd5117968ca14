// The generic handler, offered every node: items of types outside the XFDL vocabulary and
// options outside it are checked for the shape of custom names; an option of the XFDL
// namespace whose name XFDL does not have is reported as unknown; known options on known
// item types are checked against the XFDL validity table of the form's version.
#include <string>
#include <string_view>

#include "XFDL.h"
#include "formNodeP.h"
#include "rules/handlers.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::lintrules {
namespace {

constexpr int32_t kLocation = 6506;
constexpr int16_t kUnknownItemType = 0x3FFF;
constexpr int16_t kUnknownOption = 0x7FFF;
constexpr uint32_t kVersion1_3 = 0x01030000u;
// An option of the XFDL namespace that XFDL does not have: a misspelt or invented option
// that the viewer and every other reader would silently ignore.
constexpr int32_t kMsgUnknownXfdlOption = 6517;

// Whether the namespace is one of XFDL's own (a version's "<base>/XFDL/<version>"), or no
// namespace at all, as in forms written before XFDL had namespaces. The custom namespace
// and every other namespace hold names XFDL leaves to their owners.
bool xfdl_namespace(std::u16string_view uri) {
    if (uri.empty()) return true;
#define TB_LINT_XFDL_ROW(number, text)                                                                                 \
    if (uri == u"" TB_NAMESPACE_BASE_URI "/XFDL/" text) return true;
    TB_XFDL_VERSION_ROWS(TB_LINT_XFDL_ROW)
#undef TB_LINT_XFDL_ROW
    return false;
}

// The option's namespace URI (empty for none); false when it cannot be asked.
bool namespace_of(VQSObject node, std::u16string *uri) {
    TBWChar *text = nullptr;
    if (int32_t st = ZFLGetNamespaceURIW(node, &text); st != 0) {
        cp_freeW(text);
        LR_CALL(kLocation, st);
        return false;
    }
    *uri = text ? text : u"";
    cp_freeW(text);
    return true;
}

bool ends_in_white_space(const std::u16string &s) {
    if (s.empty()) return false;
    const char16_t c = s.back();
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

int32_t check_item(const Run &run) {
    if (ZFLGetRefCode(run.node) != kUnknownItemType) return 0;
    TBWChar *type = nullptr, *arguments = nullptr, *tag = nullptr; // kept by the node
    if (int16_t st = ZFLGetInfoW(run.node, &type, &arguments, nullptr, &tag); st != 0) {
        LR_CALL(kLocation, st);
        return -1;
    }
    const std::u16string name = type ? type : u"";
    if (name.empty()) return report(run, 6507, 1);
    if (ends_in_white_space(name) && report(run, 6508, 2) != 0) return -1;
    if (name.find(u'_') == std::u16string::npos && report(run, 6510, 0) != 0) return -1;
    if (run.version >= kVersion1_3) {
        if (arguments && arguments[0] && report(run, 6511, 1) != 0) return -1;
        if ((!tag || !tag[0]) && report(run, 6512, 1) != 0) return -1;
    }
    return 0;
}

int32_t check_option(const Run &run) {
    const int16_t code = ZFLGetRefCode(run.node);
    if (code == kUnknownOption) {
        TBWChar *identifier = nullptr; // kept by the node
        if (int16_t st = ZFLGetInfoW(run.node, nullptr, nullptr, nullptr, &identifier); st != 0) {
            LR_CALL(kLocation, st);
            return -1;
        }
        const std::u16string name = identifier ? identifier : u"";
        if (name.empty()) return report(run, 6513, 2);
        if (ends_in_white_space(name) && report(run, 6514, 2) != 0) return -1;
        if (name.find(u'_') == std::u16string::npos) {
            // A name without the underscore of custom names, in XFDL's own namespace, is an
            // option XFDL does not have ("readonly" for `editstate`): it is invalid, not a note.
            std::u16string uri;
            if (!namespace_of(run.node, &uri)) return -1;
            if (xfdl_namespace(uri)) {
                if (report(run, kMsgUnknownXfdlOption, 1) != 0) return -1;
            } else if (report(run, 6515, 0) != 0) {
                return -1;
            }
        }
        if (!identifier_chars(name) && report(run, 6516, 0) != 0) return -1;
        return 0;
    }
    VQSObject item = ZFLGetParent(run.node);
    if (!item) {
        LR_CALL(kLocation, -1);
        return -1;
    }
    const int16_t itemCode = ZFLGetRefCode(item);
    if (itemCode == kUnknownItemType) return 0;
    if (ZFLValidOptionByVersionW(run.version, nullptr, itemCode, nullptr, code) != 0) return report(run, 6518, 1);
    return 0;
}

} // namespace

int16_t generic_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version, VQSObject **errors,
                        int32_t *count) {
    if (!h || !node) {
        LR_INVALID(kLocation);
        return -1;
    }
    const Run run{node, level, version, errors, count, kLocation};
    switch (ZFLGetDepth(node)) {
    case 2:
        return check_item(run) == 0 ? 0 : -1;
    case 3:
        return check_option(run) == 0 ? 0 : -1;
    default:
        return 0;
    }
}

} // namespace tb::lintrules
