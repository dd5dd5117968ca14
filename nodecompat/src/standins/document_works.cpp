// The document work that stands in while no module of the system provides it:
// "DuplicateForm" copies the document deeply through the DOM, whose clone hands the user
// data on (the object model sets the copy up as a form of its own).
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
using formmodel::OwnedText;

constexpr int32_t kLocDuplicate = 7111;
constexpr int32_t kLocRegister = 7112;
constexpr int16_t kNoMatch = 3;

int32_t duplicate_form(VQSObject document, const TBWChar *, const VQSObject *, int32_t, VQSObject **results,
                       int32_t *resultCount) {
    if (results) *results = nullptr;
    if (resultCount) *resultCount = 0;
    if (!document || !results || !resultCount) {
        NC_INVALID(kLocDuplicate);
        return -1;
    }
    OwnedRef copy;
    OwnedText encoding;
    int32_t st = Node_CloneNode(document, 0, copy.out());
    if (st == 0 && !copy) st = -1;
    // The copy is written as the original was read.
    if (st == 0) st = Document_GetActualEncodingW(document, encoding.out());
    if (st == 0 && encoding.filled()) st = Document_SetActualEncodingW(copy, encoding.get());
    auto *array = st == 0 ? static_cast<VQSObject *>(zt_malloc(sizeof(VQSObject))) : nullptr;
    if (st == 0 && !array) {
        NC_NO_MEMORY(kLocDuplicate);
        return -1;
    }
    if (st != 0) {
        NC_CALL(kLocDuplicate, st);
        return st;
    }
    array[0] = copy.release();
    *results = array;
    *resultCount = 1;
    return 0;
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
    if (st == 0) st = provide(vqx, u"DuplicateForm", &duplicate_form);
    return st;
}

int32_t register_writing_stand_ins() {
    int32_t st = register_canonicalizer_stand_in();
    if (st == 0) st = register_document_work_stand_ins();
    return st;
}

} // namespace tb::nodecompat
