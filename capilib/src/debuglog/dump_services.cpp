// The document dumps' services in the running library: the object model manager and its
// canonicalizers, the DOM's navigation and the legacy form node's DOM node, reached through
// the library's own C functions, installed while the library is loaded. The canonical form
// is written into memory first and then into the dump's file, which the dump created new
// with mode 0600 (see dumps.cpp).
#include <cerrno>
#include <unistd.h>

#include "Attr.h"
#include "Canonicalizer.h"
#include "DataPool.h"
#include "Document.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "debuglog/dumps.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"

namespace tb::capi {
namespace {

int16_t status(int32_t st) { return st == 0 ? 0 : -1; }

int16_t write_canonical(VQSObject canonicalizer, VQSObject node, int fd, const TBWChar *identifier,
                        const TBWChar *mimeType) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) return -1;
    const int32_t st = Canonicalizer_WriteDOMW(canonicalizer, node, pool, identifier, mimeType, 0, nullptr);
    const int32_t size = DPTell(pool);
    const int16_t closed = DPClose(&pool);
    bool ok = st == 0 && closed == 0 && size >= 0;
    const auto *bytes = static_cast<const char *>(buffer);
    for (size_t done = 0; ok && done < static_cast<size_t>(size);) {
        ssize_t n = write(fd, bytes + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    zt_free(buffer);
    return ok ? 0 : -1;
}

const DumpServices kLibraryServices = {
    [](VQSObject *manager) { return status(ObjectModelManager_GetSingleton(manager)); },
    [](VQSObject manager, const TBWChar *identifier, VQSObject *canonicalizer) {
        return status(ObjectModelManager_LookupCanonicalizerW(manager, identifier, canonicalizer));
    },
    [](VQSObject node, uint16_t *type) { return status(Node_GetNodeType(node, type)); },
    [](VQSObject attribute, VQSObject *element) { return status(Attr_GetOwnerElement(attribute, element)); },
    [](VQSObject document, VQSObject *element) { return status(Document_GetDocumentElement(document, element)); },
    [](VQSObject node, VQSObject *parent) {
        *parent = nullptr;
        return status(Node_GetParentNode(node, parent) != 0 || !*parent ? -1 : 0);
    },
    [](void *formNode, VQSObject *node) { return status(OMUtils_ConvertToNode(static_cast<VQSObject>(formNode), node)); },
    &write_canonical,
    [](VQSObject object) { VQSObject_ReleaseRef(object); },
};

struct InstallWithTheLibrary {
    InstallWithTheLibrary() { set_dump_services(&kLibraryServices); }
} g_install;

} // namespace
} // namespace tb::capi
