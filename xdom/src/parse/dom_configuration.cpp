// The configuration object of a DOM builder: switches the features and properties of
// its Xerces-C builder by name. The names callers use are kept; where Xerces-C 3.2
// spells a parameter differently the call goes to its name.
#define XDOM_SOURCE "xdom/parse/dom_configuration"

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdlib>
#include <string_view>

#include "DOMConfiguration_impl.h"
#include "VQSUserData.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "module/registration.h"
#include "parse/parse_classes.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

namespace tb::xdom {

using xercesc::XMLUni;

namespace {

// These numbers go with each report to tell which operation failed. kLocVQUDGetBoolean marks a
// single case: a null value given for a boolean parameter.
enum : int32_t {
    kLocRegister = 6027,
    kLocCreation = 6028,
    kLocDestruction = 6029,
    kLocSet = 6030,
    kLocGet = 6031,
    kLocCanSet = 6032,
    kLocVQUDGetBoolean = 100203
};

// Types of a typed value.
enum : int32_t { kTypedString = 1, kTypedBoolean = 6 };

// A row pairs the name compared with the caller's text and the name handed to Xerces-C. For
// example, "whitespace-in-element-content" reaches Xerces-C as fgDOMElementContentWhitespace. Rows
// for Xerces-C's own features carry the same constant twice, so callers use those names unchanged.
struct ParameterName {
    const char16_t *name;  // the name callers use
    const XMLCh *xerces;   // Xerces-C 3.2's name of the parameter
};

// Boolean parameters, in table order.
const ParameterName kBooleanParameters[] = {
    {u"validate-if-schema", XMLUni::fgDOMValidateIfSchema},
    {u"validation", XMLUni::fgDOMValidate},
    {XMLUni::fgXercesSchema, XMLUni::fgXercesSchema},
    {XMLUni::fgXercesSchemaFullChecking, XMLUni::fgXercesSchemaFullChecking},
    {u"cdata-sections", XMLUni::fgDOMCDATASections},
    {u"comments", XMLUni::fgDOMComments},
    {u"charset-overrides-xml-encoding", XMLUni::fgDOMCharsetOverridesXMLEncoding},
    {u"datatype-normalization", XMLUni::fgDOMDatatypeNormalization},
    {u"entities", XMLUni::fgDOMEntities},
    {u"canonical-form", XMLUni::fgDOMCanonicalForm},
    {u"infoset", XMLUni::fgDOMInfoset},
    {u"namespaces", XMLUni::fgDOMNamespaces},
    {u"namespace-declarations", XMLUni::fgDOMNamespaceDeclarations},
    {u"supported-mediatypes-only", XMLUni::fgDOMSupportedMediatypesOnly},
    {u"whitespace-in-element-content", XMLUni::fgDOMElementContentWhitespace},
    {XMLUni::fgXercesLoadExternalDTD, XMLUni::fgXercesLoadExternalDTD},
    {XMLUni::fgXercesLoadSchema, XMLUni::fgXercesLoadSchema},
    {XMLUni::fgXercesContinueAfterFatalError, XMLUni::fgXercesContinueAfterFatalError},
    {XMLUni::fgXercesValidationErrorAsFatal, XMLUni::fgXercesValidationErrorAsFatal},
    {XMLUni::fgXercesUseCachedGrammarInParse, XMLUni::fgXercesUseCachedGrammarInParse},
    {XMLUni::fgXercesCacheGrammarFromParse, XMLUni::fgXercesCacheGrammarFromParse},
    {XMLUni::fgXercesStandardUriConformant, XMLUni::fgXercesStandardUriConformant},
    {XMLUni::fgXercesCalculateSrcOfs, XMLUni::fgXercesCalculateSrcOfs},
    {XMLUni::fgXercesUserAdoptsDOMDocument, XMLUni::fgXercesUserAdoptsDOMDocument},
};

// String parameters.
const ParameterName kStringParameters[] = {
    {XMLUni::fgXercesSchemaExternalSchemaLocation, XMLUni::fgXercesSchemaExternalSchemaLocation},
    {XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation, XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation},
    {XMLUni::fgXercesScannerName, XMLUni::fgXercesScannerName},
};

// Names that callers may not set: the builder installs its own resolver and handler.
const char16_t *const kRefusedNames[] = {u"resourceResolver", u"error-handler"};

// The returned pointer is both the translated name and the sign that the name belongs to this
// table; null means it does not. The match is exact, including case, and `name` must not be null,
// because the comparison reads it as a terminated string.
template <size_t N> const XMLCh *find(const ParameterName (&table)[N], const char16_t *name) {
    for (const ParameterName &p : table)
        if (std::u16string_view(p.name) == name) return p.xerces;
    return nullptr;
}
bool refused(const char16_t *name) {
    for (const char16_t *r : kRefusedNames)
        if (std::u16string_view(r) == name) return true;
    return false;
}

// VQSObject_IsInstanceOfW answers 0 for yes, hence the comparison with 0. A null value counts as
// not typed, so callers that treat null differently must test for it first.
bool is_typed_value(VQSObject value) { return value && VQSObject_IsInstanceOfW(value, kTypedValueClass) == 0; }

// Reaches the live Xerces-C configuration through the builder pointer that _XercesDOMBuilder_Init
// stores in this object's record. Without that pointer there is nothing to switch, so the failure
// is reported under the caller's `location` and null is returned; callers then just return -1.
xercesc::DOMConfiguration *config_of(VQSObject configuration, int32_t location) {
    auto *rec = get_record<ConfigurationRecord>(configuration, kConfigurationClass, location);
    if (!rec) return nullptr;
    if (!rec->builder) {
        XDOM_ERROR(TB_ERRKIND_CALL, 0, location, TB_MSG_CALL_FAILED, nullptr);
        return nullptr;
    }
    return rec->builder->getDomConfig();
}

// Returns 0 when the parameter was set and -1 otherwise. The table that holds the name decides
// which kind of value is read: a boolean parameter takes its flag, a string parameter its text.
int32_t set_parameter(VQSObject configuration, const TBWChar *name, VQSObject value) {
    if (!configuration || !name) {
        XDOM_INVALID(kLocSet);
        return -1;
    }
    xercesc::DOMConfiguration *config = config_of(configuration, kLocSet);
    if (!config) return -1;
    // Neither name is in the tables, so both would fail below anyway; testing them first gives
    // them the "unimplemented" report instead of the general one for unknown names.
    if (refused(name)) {
        // Accepting these silently would let a caller believe its resolver or handler
        // is in force.
        XDOM_UNIMPLEMENTED(kLocSet);
        return -1;
    }
    if (const XMLCh *xerces = find(kBooleanParameters, name)) {
        if (!value) {
            XDOM_INVALID(kLocVQUDGetBoolean);
            return -1;
        }
        if (!is_typed_value(value)) {
            XDOM_INVALID(kLocSet);
            return -1;
        }
        // Typed booleans use 0 for true, so `flag == 0` below is the conversion to a C++ bool: a
        // value holding 0 for "comments" turns comments on. Starting from -1 means an unwritten
        // flag reads as false.
        int16_t flag = -1;
        int16_t st = VQUDGetBoolean(value, &flag);
        if (st != 0) {
            XDOM_CALL(kLocSet, st);
            return -1;
        }
        // Xerces-C throws a DOMException for a setting it does not support, so the call runs
        // inside guarded and that status becomes the method's result.
        return guarded(kLocSet, [&] {
            config->setParameter(xerces, flag == 0);
            return TBStatus(0);
        });
    }
    if (const XMLCh *xerces = find(kStringParameters, name)) {
        // A null value is refused here too, since is_typed_value is false for null; a string
        // parameter therefore cannot be cleared by passing null.
        if (!is_typed_value(value)) {
            XDOM_INVALID(kLocSet);
            return -1;
        }
        TBWChar *text = nullptr;
        int16_t st = VQUDGetStringW(value, &text);
        if (st != 0) {
            XDOM_CALL(kLocSet, st);
            return -1;
        }
        // The status is held in a variable rather than returned at once, because `text` has to be
        // freed whether or not the setting succeeded.
        TBStatus result = guarded(kLocSet, [&] {
            config->setParameter(xerces, static_cast<const void *>(text));
            return TBStatus(0);
        });
        cp_freeW(text);
        return result;
    }
    XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocSet, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// On success the caller receives a new typed value and owns its reference. `*out` is cleared
// before the name is checked, so every later failure leaves it null.
int32_t get_parameter(VQSObject configuration, const TBWChar *name, VQSObject *out) {
    if (!configuration || !out) {
        XDOM_INVALID(kLocGet);
        return -1;
    }
    *out = nullptr;
    if (!name) {
        XDOM_INVALID(kLocGet);
        return -1;
    }
    xercesc::DOMConfiguration *config = config_of(configuration, kLocGet);
    if (!config) return -1;
    // The string table is searched only when the boolean one has no match, so at most one pointer
    // is set and `boolean` alone can choose the branch below.
    const XMLCh *boolean = find(kBooleanParameters, name);
    const XMLCh *string = boolean ? nullptr : find(kStringParameters, name);
    if (!boolean && !string) {
        // Other Xerces-C parameters hold objects, not strings: they are not read.
        XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocGet, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    VQSObject value = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, 0, 0);
    if (!value) {
        XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocGet, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    TBStatus result = guarded(kLocGet, [&] {
        int16_t st;
        // For a boolean parameter the pointer from getParameter is itself the flag: non-null is
        // stored as 0 (true), null as -1 (false). For a string parameter it points to the text.
        if (boolean)
            st = VQUDSetBoolean(value, config->getParameter(boolean) ? 0 : -1);
        else
            st = VQUDSetStringW(value, static_cast<const XMLCh *>(config->getParameter(string)));
        if (st != 0) XDOM_CALL(kLocGet, st);
        return st == 0 ? TBStatus(0) : TBStatus(-1);
    });
    // The new value has not been handed out yet, so its reference must be dropped here or it would
    // leak.
    if (result != 0) {
        VQSObject_ReleaseRef(value);
        return -1;
    }
    *out = value;
    return 0;
}

// The return value tells whether the question could be answered; `*out` holds the answer, 0 for
// settable and -1 for not. An unknown name is thus a successful call with -1 in `*out`, whereas
// set_parameter fails on it. A non-null object that is not a typed value is an error and leaves
// `*out` untouched.
int32_t can_set_parameter(VQSObject configuration, const TBWChar *name, VQSObject value, int32_t *out) {
    if (!configuration || !out || !name || (value && !is_typed_value(value))) {
        XDOM_INVALID(kLocCanSet);
        return -1;
    }
    *out = -1;
    const XMLCh *boolean = find(kBooleanParameters, name);
    const XMLCh *string = boolean ? nullptr : find(kStringParameters, name);
    if (!boolean && !string) return 0;
    // SetParameter refuses a null value for every parameter, so none is settable with it.
    if (!value) return 0;
    int32_t type = 0;
    int16_t st = VQUDGetType(value, &type);
    if (st != 0) {
        XDOM_CALL(kLocCanSet, st);
        return -1;
    }
    // String parameters are judged by the value's type alone, so this answer needs no builder. A
    // boolean value offered for a schema location gives return 0 with `*out` still -1.
    if (string) {
        if (type == kTypedString) *out = 0;
        return 0;
    }
    if (type != kTypedBoolean) return 0;
    // A boolean the Xerces-C builder cannot take (such as canonical form on) is not settable.
    xercesc::DOMConfiguration *config = config_of(configuration, kLocCanSet);
    if (!config) return -1;
    int16_t flag = -1;
    st = VQUDGetBoolean(value, &flag);
    if (st != 0) {
        XDOM_CALL(kLocCanSet, st);
        return -1;
    }
    return guarded(kLocCanSet, [&] {
        // `*out` changes only on a yes, so a refusal or an exception leaves the -1 set at the
        // start.
        if (config->canSetParameter(boolean, flag == 0)) *out = 0;
        return TBStatus(0);
    });
}

TBStatus on_creation(VQSObject object) { return create_record<ConfigurationRecord>(object, kConfigurationClass, kLocCreation); }
TBStatus on_destruction(VQSObject object) {
    TBStatus st = 0;
    // record_for_deletion may yield null, which free ignores; `st` then carries the outcome. Only
    // the record is freed: the Xerces-C builder it points to is released by the builder object's
    // own destruction.
    std::free(record_for_deletion<ConfigurationRecord>(object, kConfigurationClass, kLocDestruction, &st));
    return st;
}

} // namespace

TBStatus VQS_XercesDOMConfiguration_RegisterClass() {
    // The table and the guard are static so that they outlive this call; a repeated call writes
    // the same slots again.
    static MethodTable<DOMConfiguration_SlotCount> table{nullptr, DOMConfiguration_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMConfiguration_Slot_SetParameter] = slot_proc(&set_parameter);
    table.slots[DOMConfiguration_Slot_GetParameter] = slot_proc(&get_parameter);
    table.slots[DOMConfiguration_Slot_CanSetParameter] = slot_proc(&can_set_parameter);
    static ClassGuard guard;
    return register_one_level_class(kConfigurationClass, u"" DOMConfiguration_CLASS_NAME, reinterpret_cast<EPV *>(&table), kLocRegister, &on_creation,
                                    &on_destruction, guard);
}

} // namespace tb::xdom
