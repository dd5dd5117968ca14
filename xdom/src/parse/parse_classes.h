// The classes through which callers read documents: the DOM implementation and its
// source, the load-and-save factory, the DOM builder with its configuration, and the
// error and locator objects of a parse.
#pragma once

#include <xercesc/dom/DOMImplementation.hpp>

#include <cstdint>

#include "parse/parse_errors.h"
#include "parse/tamberly_builder.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

inline constexpr const char16_t *kBuilderClass = u"com.Tamberly.dom.ls.xerces.XercesDOMBuilder";
inline constexpr const char16_t *kConfigurationClass = u"com.Tamberly.dom.xerces.XercesDOMConfiguration";
inline constexpr const char16_t *kErrorClass = u"com.Tamberly.dom.xerces.XercesDOMError";
inline constexpr const char16_t *kLocatorClass = u"com.Tamberly.dom.xerces.XercesDOMLocator";
inline constexpr const char16_t *kImplementationClass = u"com.Tamberly.dom.xerces.XercesDOMImplementation";
inline constexpr const char16_t *kImplementationLSClass = u"com.Tamberly.dom.ls.xerces.XercesDOMImplementationLS";
inline constexpr const char16_t *kImplementationSourceClass = u"com.Tamberly.dom.xerces.XercesDOMImplementationSource";
inline constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
inline constexpr uint32_t kTypedValueVersion = 0x01030300u;

// Instance data of a builder: its Xerces-C builder (owned) and its configuration object.
struct BuilderRecord {
    TamberlyDOMBuilder *builder;
    VQSObject config;
};
// Instance data of a configuration: the Xerces-C builder of its DOM builder (not owned).
struct ConfigurationRecord {
    TamberlyDOMBuilder *builder;
};
// Instance data of a DOM implementation: Xerces-C's implementation (not owned).
struct ImplementationRecord {
    xercesc::DOMImplementation *implementation;
};

// A method table of N slots laid out as an EPV; each slot holds a procedure of the
// slot's exact prototype, stored as VQSProc.
template <int32_t N> struct MethodTable {
    int32_t **kindHolder;
    int32_t slotCount;
    uint32_t version;
    VQSProc slots[N];
};
template <class F> VQSProc slot_proc(F *procedure) { return reinterpret_cast<VQSProc>(procedure); }

// Registration routines (the module's class order calls them) and the start-up step
// that adds the implementation source to the core's registry.
TBStatus VQS_XercesDOMBuilder_RegisterClass();
TBStatus VQS_XercesDOMConfiguration_RegisterClass();
TBStatus VQS_XercesDOMError_RegisterClass();
TBStatus VQS_XercesDOMLocator_RegisterClass();
TBStatus VQS_XercesDOMImplementation_RegisterClass();
TBStatus VQS_XercesDOMImplementationLS_RegisterClass();
TBStatus VQS_XercesDOMImplementationSource_RegisterClass();
TBStatus VQS_XercesDOMImplementationSource_RunOnStartup();

// Copies the builder's Xerces-C builder into its configuration's record.
TBStatus _XercesDOMBuilder_Init(VQSObject builder);

// An error object over a copy (ownership passes, also on failure); the related node's
// wrapper is taken while the document is at hand.
TBStatus Xerces_ConvertDOMErrorToTamberly(ErrorCopy *error, VQSObject *out);
// A locator object over a copy (ownership passes, also on failure).
TBStatus Xerces_ConvertDOMLocatorToTamberly(LocatorCopy *locator, VQSObject *out);

} // namespace tb::xdom
