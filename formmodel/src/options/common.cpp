// Held references, strings, the document's record and the XFDL version table of the
// model's upkeep.
#define FM_SOURCE u"src/formmodel/options/common"

#include <string>

#include "Node.h"
#include "Node_impl.h"
#include "modulekit/dom_calls.h"
#include "VQSUserData.h"
#include "options/options_internal.h"
#include "formmodel/xfdl_versions.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::formmodel::options {

// Gives back one reference, but only on an object whose flags mark it as counted; null and
// uncounted objects pass through untouched.
void release(VQSObject object) {
    if (object && (object->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(object);
}

// The string is built once, on the first call, and lives in a function static, so the returned
// pointer stays valid and callers must not free it.
const char16_t *xfdl60() {
    static const std::u16string ns = [] {
        std::string narrow = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/6.0";
        return std::u16string(narrow.begin(), narrow.end());
    }();
    return ns.c_str();
}

TBStatus node_user_data(VQSObject node, const char16_t *key, VQSObject *data) {
    return modulekit::dom::user_data(node, key, data);
}

TBStatus set_node_user_data(VQSObject node, const char16_t *key, VQSObject data, VQSObject handler) {
    return modulekit::dom::set_user_data(node, key, data, handler);
}

// On success the caller gets a plain pointer into the document's user data: the holder of that
// data is released on return, so the record is borrowed and must not be freed. On failure *out is
// null.
TBStatus globals_of(VQSObject document, TBFormGlobals **out, int32_t location) {
    *out = nullptr;
    if (!document) {
        FM_INVALID(location);
        return -1;
    }
    Held data;
    TBStatus st = node_user_data(document, u"com.Tamberly.formmodel.ObjectModelManager", data.out());
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    intptr_t raw = 0;
    if (!data || VQUDGetRaw(data, &raw) != 0 || raw == 0) {
        // Not a form document of the object model.
        FM_INVALID(location);
        return -1;
    }
    *out = reinterpret_cast<TBFormGlobals *>(raw);
    return 0;
}

// On success *out carries a reference the caller must release. A document node (type 9) has no
// owner document in the DOM, so it is returned itself, with a reference added to match the other
// branch.
TBStatus document_of(VQSObject node, VQSObject *out, int32_t location) {
    *out = nullptr;
    uint16_t type = 0;
    TBStatus st = Node_GetNodeType(node, &type);
    if (st == 0 && type == 9) {
        st = VQSObject_AddRef(node);
        if (st == 0) *out = node;
    } else if (st == 0) {
        st = Node_GetOwnerDocument(node, out);
        if (st == 0 && !*out) st = -1;
    }
    if (st != 0) FM_CALL(location, st);
    return st;
}

bool known_xfdl_version(uint32_t version) { return find_xfdl_version(version) != nullptr; }

// The top byte is the major number and the next byte the minor one: 0x05060300 gives 5 and 6, so
// the name ends in "/XFDL/5.6". The lower two bytes play no part.
std::u16string xfdl_namespace_of(uint32_t version) {
    std::string narrow = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/" + std::to_string(version >> 24) + "." +
                         std::to_string((version >> 16) & 0xFFu);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace tb::formmodel::options
