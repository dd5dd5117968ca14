// The document work that stands in while no module of the system provides it:
// "MarkTransmitFlags" clears the transmit marks of every node of the form (the filters
// that would set some are not evaluated, so every node is written).
#include <string>

#include "Document.h"
#include "Node.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "formnode/node.h"
#include "legacy/legacy_rt.h"
#include "standins/standins.h"
#include "support/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/document_work.h"
#include "tamberly/legacy_objects.h"
#include "vqxkit/classes.h"

#define NC_SOURCE u"src/nodecompat/standins/document_works"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;

constexpr int32_t kLocMark = 7110;
constexpr int32_t kLocRegister = 7112;
constexpr uint32_t kTransmitMark = 0x1;
constexpr int16_t kNoMatch = 3;

// Clears the mark of `node`, its following siblings and all their descendants.
int32_t clear_marks(OwnedRef node) {
    while (node) {
        uint32_t flags = 0;
        int32_t st = Node_GetXFDLFlags(node, &flags);
        if (st == 0 && (flags & kTransmitMark)) st = Node_SetXFDLFlags(node, flags & ~kTransmitMark);
        OwnedRef child, next;
        if (st == 0) st = Node_GetFirstChild(node, child.out());
        if (st == 0 && child) st = clear_marks(std::move(child));
        if (st == 0) st = Node_GetNextSibling(node, next.out());
        if (st != 0) return st;
        node = std::move(next);
    }
    return 0;
}

int32_t mark_transmit_flags(VQSObject document, const TBWChar *, const VQSObject *, int32_t, VQSObject **results,
                            int32_t *resultCount) {
    if (results) *results = nullptr;
    if (resultCount) *resultCount = 0;
    if (!document) {
        NC_INVALID(kLocMark);
        return -1;
    }
    OwnedRef root;
    int32_t st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && root) st = clear_marks(std::move(root));
    if (st != 0) NC_CALL(kLocMark, st);
    return st;
}

// Registers `proc` as the provider of `work` unless one is registered.
int32_t provide(VQSObject vqx, const char16_t *work, TBDocumentWorkProc proc) {
    const char16_t *criteria[] = {TB_DOCUMENT_WORK_CRITERION, work};
    int16_t match = kNoMatch;
    OwnedRef existing;
    int32_t st = VQXLookupInterfaceW(vqx, TB_DOCUMENT_WORK_INTERFACE, TB_DOCUMENT_WORK_VERSION, 0, criteria, 2, &match,
                                     existing.out());
    if (st == 0 && existing && match != kNoMatch) return 0;
    OwnedRef provider(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    if (!provider) {
        NC_CALL(kLocRegister, 0);
        return -1;
    }
    st = VQUDSetRaw(provider, reinterpret_cast<intptr_t>(proc));
    // The registry keeps its own reference to the provider.
    if (st == 0)
        st = VQXRegisterInterfaceW(vqx, provider, TB_DOCUMENT_WORK_INTERFACE, TB_DOCUMENT_WORK_VERSION,
                                   TB_DOCUMENT_WORK_VERSION, TB_DOCUMENT_WORK_VERSION, 0, criteria, 2, nullptr);
    if (st != 0) NC_CALL(kLocRegister, st);
    return st;
}

// The interface registry files registrations by class name: the name that providers of
// document works register under is declared as a class of its own (on the root class,
// with nothing of its own) unless some module declared it already.
int32_t declare_work_interface() {
    uint32_t version = 0;
    if (VQSObject_LookupHighestClassVersionW(TB_DOCUMENT_WORK_INTERFACE, &version) == 0 && version != 0) return 0;
    static vqxkit::ClassGuard guard;
    vqxkit::ClassDefinition def{};
    def.name = TB_DOCUMENT_WORK_INTERFACE;
    def.version = TB_DOCUMENT_WORK_VERSION;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.levelCount = 1;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    return vqxkit::register_class(def, guard);
}

} // namespace

int32_t register_document_work_stand_ins() {
    VQSObject vqx = VQSGetGlobalVQX();
    if (!vqx) {
        NC_INVALID(kLocRegister);
        return -1;
    }
    int32_t st = declare_work_interface();
    if (st == 0) st = provide(vqx, u"MarkTransmitFlags", &mark_transmit_flags);
    return st;
}

int32_t register_writing_stand_ins() { return register_document_work_stand_ins(); }

} // namespace tb::nodecompat
