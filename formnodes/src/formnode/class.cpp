// The class com.vexo.xfdl.DOMformNodeP: its registration, its method table filled area by
// area, and the helpers every method shares (the node's record, its element, its form
// node conversions, cached results, the form-level record).
#include <mutex>
#include <string>

#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "formnode/direct_calls.h"
#include "formnode/node.h"
#include "formnode/slots.h"
#include "formnode/slot_check.h"
#include "formnode/class.h"
#include "internal/destroyed_form_check.h"
#include "platform/utf.h"
#include "platform/xfdl_names.h"
#include "tamberly/cp_string.h"
#include "xfdl_locations.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocRegister = 1884;
constexpr int32_t kLocGetXFDLType = 119902;

modulekit::ClassGuard g_guard;
int32_t g_dataToken = 0;

} // namespace

int32_t register_form_node_class(VQSDeleteListenerProc onDestruction, VQSTokenListenerProc onPassivate) {
    if (g_guard.done == 0) return 0;
    static FormNodeTable table;
    table.version = kFormNodeInterfaceVersion;
    fill_lifecycle_slots(table);
    fill_navigation_slots(table);
    fill_literal_slots(table);
    fill_reference_slots(table);
    fill_writing_slots(table);
    fill_format_slots(table);
    fill_namespace_slots(table);
    fill_validation_slots(table);
    fill_enclosure_slots(table);
    fill_transmit_slots(table);
    fill_signature_slots(table);
    fill_verification_slots(table);
    modulekit::ClassDefinition def{};
    def.name = kFormNodeClass;
    def.version = kFormNodeClassVersion;
    def.interfaceName = kFormNodeInterface;
    def.interfaceVersion = kFormNodeInterfaceVersion;
    // No lock of its own (a form is used by one thread at a time), pooled, wide strings.
    def.flags = int32_t(VQS_OBJ_NO_LOCKING) | VQS_CLASS_POOLED | VQS_CLASS_OWN_WIDE;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    def.levelCount = 3;
    def.levels[2] = {table.epv(), nullptr};
    def.dataSize = sizeof(DOMformNodePData);
    def.dataToken = &g_dataToken;
    def.onDestruction = onDestruction;
    if (int32_t st = modulekit::register_class(def, g_guard); st != 0) return st;
    if (onPassivate) {
        if (int32_t st = VQSObject_RegisterClassPassivateListenerW(kFormNodeClass, kFormNodeClassVersion, onPassivate, 0);
            st != 0) {
            NC_CALL(kLocRegister, st);
            g_guard = modulekit::ClassGuard{};
            return st;
        }
    }
    return 0;
}

int32_t form_node_data_token() { return g_dataToken; }

namespace {
// The form-node methods that report under an older location id of their own, with the id
// of the C function a program calls: a refusal under one of these names that function.
constexpr struct {
    int32_t location;
    int32_t function;
} kOlderLocations[] = {
    {1889, formNodeP_ID_ZFLCreateNode},      {1929, formNodeP_ID_ZFLDestroy},
    {1958, formNodeP_ID_ZFLGetLiteralByRef}, {2034, formNodeP_ID_ZFLGetInfo},
    {2036, formNodeP_ID_ZFLGetLiteral},      {2115, formNodeP_ID_ZFLGetRefCode},
    {2116, formNodeP_ID_ZFLSetRefCode},      {2118, formNodeP_ID_ZFLGetChildren},
    {2119, formNodeP_ID_ZFLGetParent},       {2132, formNodeP_ID_ZFLGetNext},
    {2133, formNodeP_ID_ZFLGetPrevious},     {2134, formNodeP_ID_ZFLGetLast},
    {2135, formNodeP_ID_ZFLSetIdentifier},   {2136, formNodeP_ID_ZFLSetType},
    {2137, formNodeP_ID_ZFLSetCoordinates},  {2143, formNodeP_ID_ZFLGetBinMemLiteralByRef},
    {2144, formNodeP_ID_ZFLSetBinMemLiteralByRef}, {2146, formNodeP_ID_ZFLCountChildren},
    {2147, formNodeP_ID_ZFLGenerateUniqueName}, {2148, formNodeP_ID_ZFLBuildTabbedList},
    {2152, formNodeP_ID_ZFLGetDepth},        {2160, formNodeP_ID_ZFLGetTopNode},
    {2161, formNodeP_ID_ZFLGetLineNumbers},  {2166, formNodeP_ID_ZFLGetLiteralWithEncoding},
    {2167, formNodeP_ID_ZFLSetLiteralWithEncoding}, {2181, formNodeP_ID_ZFLCreateCell},
    {2675, formNodeP_ID_ZFLGetNodeType},     {2847, formNodeP_ID_ZFLGetInfoEx},
    {2848, formNodeP_ID_ZFLGetLiteralEx},    {2849, formNodeP_ID_ZFLGetLiteralByRefEx},
    {3597, formNodeP_ID_ZFLSetLiteralByRefEx}, {3598, formNodeP_ID_ZFLSetLiteralEx},
    {6138, formNodeP_ID_ZFLGetType},         {6139, formNodeP_ID_ZFLGetIdentifier},
};
} // namespace

const char *function_name(int32_t location) {
    for (const auto &older : kOlderLocations)
        if (older.location == location) return gen::xfdl::location_name(older.function);
    return gen::xfdl::location_name(location + 1);
}

namespace {
// Message 107 at `at` with the text "<function>: <what>" ("<what>" without a name).
void refuse_named(const char16_t *source, int32_t line, int32_t at, const char *function, const char *what) {
    const std::string text = function ? std::string(function) + ": " + what : std::string(what);
    modulekit::report(source, line, TB_ERRKIND_NEW, 0, at, TB_MSG_INVALID_PARAMETERS,
                      platform::utf8_to_utf16(text).c_str());
}
} // namespace

void refuse_argument(const char16_t *source, int32_t line, int32_t at, int32_t location, const char *what) {
    refuse_named(source, line, at, function_name(location), what);
}

int32_t get_node_data(VQSObject node, DOMformNodePData **data, int32_t location) {
    *data = nullptr;
    if (!node) {
        NC_REFUSE(location, "the node (its first argument) is null");
        return -1;
    }
    void *raw = nullptr;
    // A copy of these helpers beside the loaded module (the tests link one) has no token of
    // its own: it finds the record by the class's name.
    int32_t st = g_dataToken ? VQSObject_GetDataByToken(node, g_dataToken, &raw)
                             : VQSObject_GetDataW(node, kFormNodeClass, &raw);
    if (st != 0 || !raw) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    *data = static_cast<DOMformNodePData *>(raw);
    return 0;
}

int32_t element_of(VQSObject node, VQSObject *element, int32_t location, int32_t domLocation) {
    *element = nullptr;
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, location); st != 0) return st;
    if (!data->element) {
        refuse_destroyed(domLocation, location);
        return -1;
    }
    *element = data->element;
    return 0;
}

namespace {
// The node's form was destroyed (ZFLDestroy): the node object outlives its tree only while a
// caller still holds it, and answers nothing.
constexpr const char *kDestroyed = "the node's form was destroyed (ZFLDestroy): its nodes can no longer be used";
} // namespace

void refuse_destroyed(int32_t at, int32_t location) {
    refuse_argument(NC_SOURCE, __LINE__, at, location, kDestroyed);
    NC_CALL(location, 0);
}

void refuse_destroyed_by(const char *function, int32_t location) {
    refuse_named(NC_SOURCE, __LINE__, location, function, kDestroyed);
    NC_CALL(location, 0);
}

namespace {
// The error seed just after the newest refusal that pass_dom_failure made under a form-node
// function's name: a function that reached the DOM through that one (ZFLSetLiteralByRef
// through ZFLSetLiteralEx, ZFLSetComputation through ZFLSetXFDLAttribute) passes it on
// under its own name again, so that the text read last names the function called.
thread_local bool t_passed = false;
thread_local int32_t t_passedSeed = 0;
} // namespace

void pass_dom_failure(const char16_t *source, int32_t line, int32_t location, int32_t st) {
    int32_t kind = 0, at = 0, message = 0;
    // The text only of a name's refusal: the text of a record that passes a failure on is its
    // cause's, found by a walk of the whole error stack, which a long stack makes dear.
    ZERetrieveError(0, nullptr, &kind, nullptr, &at, &message, nullptr);
    const bool named = kind == TB_ERRKIND_NEW && message == TB_MSG_INVALID_PARAMETERS;
    bool refusal = named && (at == xfdl_names::kNameRuleLocation || (t_passed && ZEGetErrorSeedW() == t_passedSeed));
    TBWChar *text = nullptr;
    // A refusal the DOM made under this function's name (a text it cannot carry) is one too.
    if (named) ZERetrieveErrorW(0, nullptr, &kind, nullptr, &at, &message, &text);
    const std::u16string said = text ? std::u16string(text) : std::u16string();
    cp_freeW(text);
    const char *function = function_name(location);
    if (named && function && said.rfind(platform::utf8_to_utf16(function) + u": ", 0) == 0) refusal = true;
    const size_t colon = said.find(u": ");
    if (refusal && colon != std::u16string::npos) {
        // Named already by this function (a refusal of its own passed up through a helper).
        if (!function || said.rfind(platform::utf8_to_utf16(function) + u": ", 0) != 0)
            refuse_argument(source, line, location, location, platform::utf16_to_utf8(said.substr(colon + 2)).c_str());
        t_passed = true;
        t_passedSeed = ZEGetErrorSeedW();
        return;
    }
    ::tb::modulekit::report(source, line, TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED);
}

void refuse_argument_by(const char *function, int32_t location, const std::string &what) {
    refuse_named(NC_SOURCE, __LINE__, location, function, what.c_str());
}

bool form_was_destroyed(VQSObject node) {
    void *raw = nullptr;
    if (!node || !g_dataToken || VQSObject_GetDataByToken(node, g_dataToken, &raw) != 0 || !raw) return false;
    return !static_cast<DOMformNodePData *>(raw)->element;
}

namespace {
// The check that the core's functions taking a form node ask before they reach the node.
int32_t refuse_destroyed_for(VQSObject node, const char *function, int32_t location) {
    if (!form_was_destroyed(node)) return 0;
    refuse_destroyed_by(function, location);
    return 1;
}
constexpr DestroyedFormCheck kDestroyedFormCheck{&refuse_destroyed_for};
} // namespace

int32_t publish_destroyed_form_check(VQSObject registry) {
    return VQSObject_SetDataW(registry, kDestroyedFormCheckEntry,
                              const_cast<DestroyedFormCheck *>(&kDestroyedFormCheck));
}

void refuse_destroyed_call(int32_t function) {
    // The method's own location: an older id of its own where it has one, else its
    // implementation id.
    int32_t location = function - 1;
    for (const auto &older : kOlderLocations)
        if (older.function == function) location = older.location;
    refuse_destroyed(location, location);
}

int32_t form_node_of(VQSObject element, VQSObject *formNode, bool releaseElement) {
    *formNode = nullptr;
    if (!element) return 0;
    int32_t st = direct::convert_to_form_node(element, formNode);
    if (releaseElement) release(element);
    return st;
}

int32_t kind_of(VQSObject node, uint32_t *kind, int32_t location) {
    *kind = 0;
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, location); st != 0) return st;
    return kind_of(data, kind, location);
}

int32_t kind_of(const DOMformNodePData *data, uint32_t *kind, int32_t location) {
    *kind = 0;
    // A detached node: as element_of answers it.
    if (!data->element) {
        refuse_destroyed(kLocGetXFDLType, location);
        return -1;
    }
    if (int32_t st = direct::xfdl_type(data->element, kind); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t cache_result_string(VQSObject node, const char16_t *name, char16_t *fresh, char16_t **stable,
                            int32_t location) {
    *stable = nullptr;
    void *old = nullptr;
    int32_t st = VQSObject_GetDataW(node, name, &old);
    if (st != 0 && st != 150) {
        cp_freeW(fresh);
        NC_CALL(location, st);
        return st;
    }
    if (st == 150) old = nullptr;
    auto *oldText = static_cast<char16_t *>(old);
    if (oldText && fresh && cp_strcmpW(oldText, fresh) == 0) {
        cp_freeW(fresh);
        *stable = oldText;
        return 0;
    }
    if (!oldText && !fresh) return 0;
    // The new value is stored before the old one is freed: a failed store keeps the old.
    if (st = VQSObject_SetDataW(node, name, fresh); st != 0) {
        cp_freeW(fresh);
        NC_CALL(location, st);
        return st;
    }
    cp_freeW(oldText);
    *stable = fresh;
    return 0;
}

int32_t add_ref(VQSObject object) { return modulekit::add_ref(object); }
int32_t release(VQSObject object) { return modulekit::release(object); }

} // namespace tb::nodecompat
