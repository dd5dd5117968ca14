// The entry points to the DOM: the implementation source that the core's registry asks,
// the DOM implementation, and its load-and-save factory that creates DOM builders.
#define XDOM_SOURCE "xdom/parse/dom_implementation"

#include <xercesc/dom/DOMImplementationRegistry.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "DOMImplementationRegistry_impl.h"
#include "VQX.h"
#include "DOMImplementationSource_impl.h"
#include "DOMImplementation_impl.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "events/mutation.h"
#include "module/registration.h"
#include "parse/parse_classes.h"
#include "support/report.h"

// The interface registry the module was started with (kept by the API library).
extern "C" VQSObject VQSGetGlobalVQX(void);

namespace tb::xdom {

namespace {

// Leads a caller from the core's registry to a DOM builder in steps. At start-up a source object
// is added to the registry; asked for an implementation, it allocates one, and the creation
// listener binds that object to Xerces-C's "LS" implementation. Querying the implementation under
// a load-and-save name runs convert_to_factory, which makes the factory once and returns it from
// then on, and the factory creates the builders. The classes and the queryable names must be
// registered before the start-up step and the first query.
enum : int32_t {
    kLocImplRegister = 2376,
    kLocImplCreation = 2377,
    kLocImplDestruction = 2378,
    kLocHasFeature = 2385,
    kLocCreateDocumentType = 2386,
    kLocCreateDocument = 2387,
    kLocGetFeature = 3972,
    kLocLSRegister = 3973,
    kLocLSCreation = 3974,
    kLocLSDestruction = 3975,
    kLocCreateDOMBuilder = 3977,
    kLocCreateDOMWriter = 3978,
    kLocCreateDOMInputSource = 3979,
    kLocLSConvert = 3980,
    kLocSourceRegister = 2485,
    kLocSourceStartup = 2488,
    kLocSourceGet = 2489,
    kLocRegistryAddSource = 116817
};

// ---- DOM implementation ----

int32_t has_feature(VQSObject implementation, const TBWChar *feature, const TBWChar *version, int32_t *out) {
    if (!implementation || !out) {
        XDOM_INVALID(kLocHasFeature);
        return -1;
    }
    *out = -1;
    auto *rec = get_record<ImplementationRecord>(implementation, kImplementationClass, kLocHasFeature);
    if (!rec) return -1;
    return guarded(kLocHasFeature, [&] {
        if (rec->implementation->hasFeature(feature, version)) *out = 0;
        return TBStatus(0);
    });
}

// Makes a document type that belongs to no document yet; create_document can take it later through
// its doctype argument.
int32_t create_document_type(VQSObject implementation, const TBWChar *qualifiedName, const TBWChar *publicId,
                              const TBWChar *systemId, VQSObject *out) {
    if (!implementation || !out) {
        XDOM_INVALID(kLocCreateDocumentType);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<ImplementationRecord>(implementation, kImplementationClass, kLocCreateDocumentType);
    if (!rec) return -1;
    xercesc::DOMDocumentType *type = nullptr;
    if (guarded(kLocCreateDocumentType, [&] {
            type = rec->implementation->createDocumentType(qualifiedName, publicId, systemId);
            return TBStatus(0);
        }) != 0)
        return -1;
    TBStatus st = Xerces_ConvertToTamberly(type, out);
    if (st != 0) {
        XDOM_CALL(kLocCreateDocumentType, st);
        // Without a wrapper nobody else knows the new type, so it is released here. If a wrapper
        // was made in spite of the error, the type is left to it.
        if (!*out) type->release();
        return st;
    }
    return 0;
}

// Works in three steps: unwrap the doctype, create the Xerces-C document, wrap it. The new
// document has no other owner until the wrapper exists, so a failure in the last step has to
// release it.
int32_t create_document(VQSObject implementation, const TBWChar *namespaceURI, const TBWChar *qualifiedName,
                         VQSObject doctype, VQSObject *out) {
    if (!implementation || !out) {
        XDOM_INVALID(kLocCreateDocument);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<ImplementationRecord>(implementation, kImplementationClass, kLocCreateDocument);
    if (!rec) return -1;
    xercesc::DOMDocumentType *type = nullptr;
    // Done before anything is created, so a doctype that cannot be converted returns at once with
    // nothing to undo.
    TBStatus st = Xerces_ConvertToXercesAs(doctype, &type, kLocCreateDocument, false);
    if (st != 0) return st;
    xercesc::DOMDocument *document = nullptr;
    // The name check runs inside the guard and ahead of createDocument, so a name it rejects by
    // throwing ends the call while document is still null. Without a qualified name there is no
    // root name to check.
    if (guarded(kLocCreateDocument, [&] {
            // The root's name enters the tree as every element's does.
            if (qualifiedName) mutate::check_element_name(namespaceURI, qualifiedName);
            document = rec->implementation->createDocument(namespaceURI, qualifiedName, type);
            return TBStatus(0);
        }) != 0)
        return -1;
    VQSObject wrapper = nullptr;
    st = Xerces_ConvertToTamberly(document, &wrapper);
    // A success status without a wrapper counts as a failure too, since the caller would have no
    // means of ever freeing the document.
    if (st != 0 || !wrapper) {
        XDOM_CALL(kLocCreateDocument, st);
        document->release();
        return -1;
    }
    // The document's listeners were installed when its wrapper was made.
    *out = wrapper;
    return 0;
}

// Turns a feature request into an interface query on the same object. "LS-Load" with version "3.0"
// becomes "LS-Load:3.0", one of the names registered for convert_to_factory, so the caller gets
// the factory.
int32_t get_feature(VQSObject implementation, const TBWChar *feature, const TBWChar *version, VQSObject *out) {
    if (!implementation || !out) {
        XDOM_INVALID(kLocGetFeature);
        return -1;
    }
    *out = nullptr;
    std::u16string name;
    try {
        // Null parts count as empty, but the colon is always there: "LS-Load" with a null version
        // gives "LS-Load:".
        name = std::u16string(feature ? feature : u"") + u":" + (version ? version : u"");
    } catch (...) {
        XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, kLocGetFeature, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    TBStatus st = VQSObject_QueryInterfaceW(implementation, name.c_str(), out);
    if (st != 0) XDOM_CALL(kLocGetFeature, st);
    return st;
}

// Attaches the record and then binds it, so that the other methods may use rec->implementation
// without a null test.
TBStatus implementation_on_creation(VQSObject object) {
    TBStatus st = create_record<ImplementationRecord>(object, kImplementationClass, kLocImplCreation);
    if (st != 0) return st;
    auto *rec = get_record<ImplementationRecord>(object, kImplementationClass, kLocImplCreation);
    if (!rec) return -1;
    st = guarded(kLocImplCreation, [&] {
        // The lookup returns null if no registered implementation offers the feature; that is
        // turned into -1 so that creation fails instead of leaving an unbound object.
        rec->implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        return rec->implementation ? TBStatus(0) : TBStatus(-1);
    });
    if (st != 0) {
        TBStatus ignored = 0;
        // Takes the record off the object again and frees it, so a failed creation leaves none
        // behind. The lookup's own status is ignored to keep the first error as the result.
        std::free(record_for_deletion<ImplementationRecord>(object, kImplementationClass, kLocImplCreation, &ignored));
    }
    return st;
}
TBStatus implementation_on_destruction(VQSObject object) {
    TBStatus st = 0;
    // Only the record is freed: the implementation belongs to Xerces-C and is shared by the
    // objects made here. If no record is found, the free gets null and does nothing.
    std::free(record_for_deletion<ImplementationRecord>(object, kImplementationClass, kLocImplDestruction, &st));
    return st;
}

// ---- load-and-save factory ----


// The factory's record: the implementation it belongs to (its relationship partner).
struct FactoryRecord {
    // Stored without a reference of its own; the relationship ties the two lifetimes, and a
    // counted reference would keep the implementation alive through its own factory.
    VQSObject implementation;
};

// Allocates the builder object, gives its record a new Xerces-C builder and then initialises it.
// The two unnamed arguments, a number and a string, have no influence on the result.
int32_t create_dom_builder(VQSObject factory, uint16_t, const TBWChar *, VQSObject *out) {
    if (!factory || !out) {
        XDOM_INVALID(kLocCreateDOMBuilder);
        return -1;
    }
    *out = nullptr;
    if (!get_record<FactoryRecord>(factory, kImplementationLSClass, kLocCreateDOMBuilder)) return -1;
    VQSObject builder = VQSObject_AllocateObjectW(kBuilderClass, kClassVersion, -1, 0);
    if (!builder) {
        XDOM_CALL(kLocCreateDOMBuilder, -1);
        return -1;
    }
    auto *rec = get_record<BuilderRecord>(builder, kBuilderClass, kLocCreateDOMBuilder);
    // A missing record becomes -1 here, so that it shares the clean-up below with a failed
    // construction and a failed initialisation.
    TBStatus st = rec ? guarded(kLocCreateDOMBuilder, [&] {
        rec->builder = new TamberlyDOMBuilder();
        return TBStatus(0);
    })
                      : TBStatus(-1);
    // Must follow the construction, because it copies rec->builder into the configuration's
    // record.
    if (st == 0) st = _XercesDOMBuilder_Init(builder);
    if (st != 0) {
        XDOM_CALL(kLocCreateDOMBuilder, st);
        // Drops the only reference to the unfinished builder; *out is still null, so the caller
        // never sees it.
        VQSObject_ReleaseRef(builder);
        return -1;
    }
    *out = builder;
    return 0;
}

// Fills the two factory slots that create nothing. The arguments and the factory are still checked
// first, so a bad call is reported as such and not as unimplemented; the result is -1 with a null
// output. The template parameter gives each slot its own report number.
template <int32_t Location> int32_t refuse_create(VQSObject factory, VQSObject *out) {
    if (!factory || !out) {
        XDOM_INVALID(Location);
        return -1;
    }
    *out = nullptr;
    if (!get_record<FactoryRecord>(factory, kImplementationLSClass, Location)) return -1;
    XDOM_UNIMPLEMENTED(Location);
    return -1;
}

TBStatus factory_on_creation(VQSObject object) {
    return create_record<FactoryRecord>(object, kImplementationLSClass, kLocLSCreation);
}
TBStatus factory_on_destruction(VQSObject object) {
    TBStatus st = 0;
    std::free(record_for_deletion<FactoryRecord>(object, kImplementationLSClass, kLocLSDestruction, &st));
    return st;
}

// The factory of an implementation: made on the first query and kept as the
// implementation's relationship partner, so the two live and end together and a later
// query never meets a factory that has gone.
TBStatus convert_to_factory(VQSObject implementation, const void *, VQSObject *out, const void *) {
    if (!implementation || !out) {
        XDOM_INVALID(kLocLSConvert);
        return -1;
    }
    *out = nullptr;
    // The factory is kept as data on the implementation under the factory's class name. The lookup
    // has three outcomes: data found, no data yet, which leads on to creation, and a real error.
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(implementation, kImplementationLSClass, &data);
    if (st == 0 && data) {
        auto factory = static_cast<VQSObject>(data);
        // The stored pointer is not counted, so each caller needs a reference of its own; without
        // it the first release by a caller could end a factory that others still use.
        TBStatus added = VQSObject_AddRef(factory);
        if (added != 0) {
            XDOM_CALL(kLocLSConvert, added);
            return -1;
        }
        *out = factory;
        return 0;
    }
    // kStatusNoData is the normal answer on the first query and must not be reported. Other
    // failures stop here, as going on could make a second factory.
    if (st != 0 && st != kStatusNoData) {
        XDOM_CALL(kLocLSConvert, st);
        return -1;
    }
    VQSObject factory = VQSObject_AllocateObjectW(kImplementationLSClass, kClassVersion, -1, 0);
    auto *rec = factory ? get_record<FactoryRecord>(factory, kImplementationLSClass, kLocLSConvert) : nullptr;
    if (!rec) {
        XDOM_CALL(kLocLSConvert, -1);
        if (factory) VQSObject_ReleaseRef(factory);
        return -1;
    }
    rec->implementation = implementation;
    // The relationship comes before the data entry, so a pointer that a later query finds always
    // belongs to a factory already tied to this implementation.
    st = VQSObject_AddRelationship(implementation, factory, 0);
    if (st == 0) st = VQSObject_SetDataW(implementation, kImplementationLSClass, factory);
    if (st != 0) {
        XDOM_CALL(kLocLSConvert, st);
        // Reached when either step has failed, so the relationship may or may not exist. It is
        // undone before the release, which gives up the only reference.
        VQSObject_RemoveRelationship(implementation, factory);
        VQSObject_ReleaseRef(factory);
        return -1;
    }
    *out = factory;
    return 0;
}

// ---- implementation source ----

int32_t get_dom_implementation(VQSObject source, const TBWChar *, VQSObject *out) {
    if (!source || !out) {
        XDOM_INVALID(kLocSourceGet);
        return -1;
    }
    *out = nullptr;
    VQSObject implementation = VQSObject_AllocateObjectW(kImplementationClass, kClassVersion, -1, 0);
    if (!implementation) {
        XDOM_CALL(kLocSourceGet, -1);
        return -1;
    }
    *out = implementation;
    return 0;
}

} // namespace

// The table is static since the class keeps using it after this call; filling it again on a
// repeated call writes the same values.
TBStatus VQS_XercesDOMImplementation_RegisterClass() {
    static MethodTable<DOMImplementation_SlotCount> table{nullptr, DOMImplementation_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMImplementation_Slot_HasFeature] = slot_proc(&has_feature);
    table.slots[DOMImplementation_Slot_CreateDocumentType] = slot_proc(&create_document_type);
    table.slots[DOMImplementation_Slot_CreateDocument] = slot_proc(&create_document);
    table.slots[DOMImplementation_Slot_GetFeature] = slot_proc(&get_feature);
    static ClassGuard guard;
    return register_one_level_class(kImplementationClass, u"" DOMImplementation_CLASS_NAME, reinterpret_cast<EPV *>(&table),
                           kLocImplRegister, &implementation_on_creation, &implementation_on_destruction, guard);
}

// Registers the factory class first and then the names on the implementation class, so that no
// query can reach convert_to_factory before the class it allocates is there.
TBStatus VQS_XercesDOMImplementationLS_RegisterClass() {
    // The factory's interface declares three methods: CreateDOMBuilder, CreateDOMWriter,
    // CreateDOMInputSource.
    static MethodTable<3> table{nullptr, 3, kInterfaceVersion,
                                {slot_proc(&create_dom_builder), slot_proc(&refuse_create<kLocCreateDOMWriter>),
                                 slot_proc(&refuse_create<kLocCreateDOMInputSource>)}};
    static ClassGuard guard;
    TBStatus st = register_one_level_class(kImplementationLSClass, u"com.Tamberly.dom.ls.DOMImplementationLS",
                                  reinterpret_cast<EPV *>(&table), kLocLSRegister, &factory_on_creation,
                                  &factory_on_destruction, guard);
    if (st != 0) return st;
    // The names under which an implementation answers with its factory, each once.
    static ClassGuard names; // steps: the names registered so far
    renew(names);
    static const char16_t *const kNames[] = {u"LS-Load:3.0", u"com.Tamberly.dom.ls.DOMImplementationLS", u"LS-Load"};
    // The counter moves on only after a success and outlives the call. If the second name fails,
    // steps stays at 1 and a repeated call goes on with that name instead of registering the first
    // again, unless renew has reset the counter.
    for (; names.steps < 3; ++names.steps) {
        int16_t r = VQSObject_RegisterQueryableInterfaceW(kImplementationClass, kNames[names.steps], &convert_to_factory);
        if (r != 0) {
            XDOM_CALL(kLocLSRegister, r);
            return r;
        }
    }
    return 0;
}

// No listeners are passed because a source carries no instance data; get_dom_implementation needs
// nothing from it but a non-null handle.
TBStatus VQS_XercesDOMImplementationSource_RegisterClass() {
    static MethodTable<DOMImplementationSource_SlotCount> table{nullptr, DOMImplementationSource_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMImplementationSource_Slot_GetDOMImplementation] = slot_proc(&get_dom_implementation);
    static ClassGuard guard;
    return register_one_level_class(kImplementationSourceClass, u"" DOMImplementationSource_CLASS_NAME,
                           reinterpret_cast<EPV *>(&table), kLocSourceRegister, nullptr, nullptr, guard);
}

// Makes one source object and adds it to the registry. It relies on the source class being
// registered already, and every path after the allocation releases the local reference.
TBStatus VQS_XercesDOMImplementationSource_RunOnStartup() {
    // The DOM interfaces are declared by the DOM module "dom.vqx"; without them there is
    // no implementation to offer, and the system starts without one.
    uint32_t declared = 0;
    if (VQSObject_LookupHighestClassVersionW(u"" DOMImplementationSource_CLASS_NAME, &declared) != 0 || !declared)
        return 0;
    VQSObject source = VQSObject_AllocateObjectW(kImplementationSourceClass, kClassVersion, -1, 0);
    if (!source) {
        XDOM_CALL(kLocSourceStartup, -1);
        return -1;
    }
    // The registry singleton is looked up in the module's interface registry: this step
    // runs while the system starts, before the singleton functions of the API library
    // answer.
    VQSObject registry = nullptr;
    int16_t match = -1;
    VQSObject vqx = VQSGetGlobalVQX();
    // Without an interface registry the lookup is skipped and -1 takes the path of a failed one.
    int32_t st = vqx ? VQXLookupInterfaceW(vqx, u"" DOMImplementationRegistry_CLASS_NAME, DOMImplementationRegistry_VERSION,
                                           0, nullptr, 0, &match, &registry)
                     : -1;
    // A lookup can succeed and still give no registry; that case is reported separately and
    // returned as -1, so that a status of 0 is not passed on as success.
    if (st != 0 || !registry) {
        if (st == 0) XDOM_INVALID(kLocRegistryAddSource);
        XDOM_CALL(kLocSourceStartup, st);
        VQSObject_ReleaseRef(source);
        return st != 0 ? st : -1;
    }
    // The registry keeps its own reference.
    st = DOMImplementationRegistry_AddSource(registry, source);
    if (st != 0) XDOM_CALL(kLocSourceStartup, st);
    // Both local references are given up whether or not the source was added. If it was not,
    // releasing it ends the source, and st tells the caller of the failure.
    VQSObject_ReleaseRef(registry);
    VQSObject_ReleaseRef(source);
    return st;
}

} // namespace tb::xdom
