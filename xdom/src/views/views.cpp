// The two classes of DOM Level 2 Views. Documents have no views in this system: the
// classes exist so that the interfaces are present, and both methods refuse with 144.
#define XDOM_SOURCE "xdom/views/views"

#include <cstdlib>

#include "AbstractView_impl.h"
#include "DocumentView_impl.h"
#include "bridge/instance_data.h"
#include "module/classes.h"
#include "module/registration.h"
#include "support/report.h"

namespace tb::xdom {
namespace {

// A zero-filled record stored under the class name; nothing reads it.
struct ViewRecord {
    void *unused;
};

struct ViewClass {
    const char16_t *name;
    const char16_t *interfaceName;
    int32_t locRegister, locCreation, locDestruction, locMethod;
};
constexpr ViewClass kAbstractView{u"com.Tamberly.dom.views.xerces.XercesAbstractView",
                                  u"com.Tamberly.dom.views.AbstractView", 3097, 3098, 3099, 3101};
constexpr ViewClass kDocumentView{u"com.Tamberly.dom.views.xerces.XercesDocumentView",
                                  u"com.Tamberly.dom.views.DocumentView", 3102, 3103, 3104, 3106};

// The one method of either class: both arguments required (107), the output none, the
// record read (118 when missing), then 144.
int32_t refuse(const ViewClass &c, VQSObject object, VQSObject *out) {
    if (!object || !out) {
        XDOM_INVALID(c.locMethod);
        return -1;
    }
    *out = nullptr;
    if (!get_record<ViewRecord>(object, c.name, c.locMethod)) return -1;
    XDOM_UNIMPLEMENTED(c.locMethod);
    return -1;
}

template <const ViewClass &C> int32_t method(VQSObject object, VQSObject *out) { return refuse(C, object, out); }
template <const ViewClass &C> TBStatus on_creation(VQSObject object) {
    return create_record<ViewRecord>(object, C.name, C.locCreation);
}
template <const ViewClass &C> TBStatus on_destruction(VQSObject object) {
    TBStatus st = 0;
    std::free(record_for_deletion<ViewRecord>(object, C.name, C.locDestruction, &st));
    return st;
}

template <const ViewClass &C> TBStatus register_view_class(EPV *table, ClassGuard &guard) {
    return register_one_level_class(C.name, C.interfaceName, table, C.locRegister, &on_creation<C>,
                                    &on_destruction<C>, guard);
}

} // namespace

TBStatus VQS_XercesAbstractView_RegisterClass() {
    static AbstractView_EPV table{nullptr, AbstractView_SlotCount, AbstractView_VERSION, &method<kAbstractView>};
    static ClassGuard guard;
    return register_view_class<kAbstractView>(reinterpret_cast<EPV *>(&table), guard);
}

TBStatus VQS_XercesDocumentView_RegisterClass() {
    static DocumentView_EPV table{nullptr, DocumentView_SlotCount, DocumentView_VERSION, &method<kDocumentView>};
    static ClassGuard guard;
    return register_view_class<kDocumentView>(reinterpret_cast<EPV *>(&table), guard);
}

} // namespace tb::xdom
