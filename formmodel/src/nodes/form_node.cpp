// The object model's own plain form nodes and the two form-node functions the reading
// pipeline calls. They serve when the form-node module is not loaded: form nodes are then
// plain records of their DOM node, and no signature verifies (with the module loaded, its
// form nodes and their signature layer answer instead).
#include "nodes/form_node.h"

#include <mutex>

#include "Document.h"
#include "Node.h"
#include "nodes/class_support.h"
#include "support/nodes_util.h"
#include "support/report.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

#define FM_SOURCE u"src/formmodel/nodes/form_node"

namespace tb::formmodel {
namespace {

constexpr int32_t kLocFormNode = 108813;
constexpr uint16_t kDocumentNode = 9;

std::mutex g_registering;
int32_t g_dataToken = 0;

// The document of a DOM node (the node itself when it is one), with a reference.
VQSObject document_of(VQSObject node) {
    uint16_t type = 0;
    if (Node_GetNodeType(node, &type) != 0) return nullptr;
    if (type == kDocumentNode) return nodes::add_ref(node) == 0 ? node : nullptr;
    VQSObject document = nullptr;
    Node_GetOwnerDocument(node, &document);
    return document;
}

} // namespace

namespace nodes {

int32_t register_form_node_class() {
    std::lock_guard<std::mutex> hold(g_registering);
    uint32_t version = 0;
    int32_t st = VQSObject_LookupHighestClassVersionW(kFormNodeClass, &version);
    if (st == 0) return 0; // the form-node layer's own class, or ours from before
    if (st != 150) return st;
    ClassDefinition def{};
    def.name = kFormNodeClass;
    def.version = kFormNodeVersion;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.levelCount = 1;
    def.dataSize = sizeof(FormNodeRecord);
    def.dataToken = &g_dataToken;
    return register_class_now(def);
}

} // namespace nodes

VQSObject ZFLGetTopNode(VQSObject formNode) {
    VQSObject node = nullptr, document = nullptr, root = nullptr, top = nullptr;
    if (convert_to_node(formNode, &node) != 0 || !node) return nullptr;
    document = document_of(node);
    nodes::release(node);
    if (document && Document_GetDocumentElement(document, &root) == 0 && root) {
        // The root keeps its form node: the reference given back here is only the walk's.
        convert_to_form_node(root, &top);
        nodes::release(root);
    }
    nodes::release(document);
    return top;
}

int32_t ZFLVerifyAllSignaturesAndLock(VQSObject formNode, int32_t, int32_t, int32_t *result) {
    if (result) *result = 0;
    if (!formNode) {
        FM_INVALID(kLocFormNode);
        return -1;
    }
    VQSObject node = nullptr;
    if (int32_t st = convert_to_node(formNode, &node); st != 0) return st;
    VQSObject document = node ? document_of(node) : nullptr;
    nodes::release(node);
    if (!document) return 0;
    void *data = nullptr;
    int32_t st = FormModel_GetGlobals(document, &data);
    nodes::release(document);
    if (st != 0) {
        FM_CALL(kLocFormNode, st);
        return st;
    }
    auto *globals = static_cast<TBFormGlobals *>(data);
    if (!globals) return 0;
    for (int32_t i = 0; i < globals->signatureCount; ++i) globals->signatures[i].state = nodes::kSignatureNotValid;
    if (result && globals->signatureCount > 0) *result = -1;
    return 0;
}

} // namespace tb::formmodel
