// The delegate node, element, document and attribute: their slot tables (which route
// each method takes, where it reports, what it presets) and their registrations.
#include "delegate/delegates.h"

#include "Attr.h"
#include "Attr_impl.h"
#include "Document.h"
#include "Document_impl.h"
#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "delegate/forward.h"

namespace tb::dom::delegate {
namespace {

constexpr int32_t kFailed = TB_MSG_CALL_FAILED;
constexpr int32_t kUnimplemented = TB_MSG_UNIMPLEMENTED;

// One slot of interface I on delegate target T: the method M reports at `loc`; the last
// `outs` arguments are out parameters preset to `preset` (`opt`: each may be null); a
// failed call is reported with message `msg`. BY_FUNCTION calls the method's wide C
// function with the wrapped node, BY_SLOT the wrapped node's own slot.
#define BY_FUNCTION(I, T, M, loc, outs, preset, opt, msg)                                                   \
    t[I##_Slot_##M] = reinterpret_cast<VQSProc>(                                                        \
        &Forward<I##_##M##_SlotW>::via_function<T, Spec{loc, I##_ID_##M, outs, preset, opt, msg}, &I##_##M##W>)
#define BY_SLOT(I, T, M, loc, outs, preset)                                                                  \
    t[I##_Slot_##M] = reinterpret_cast<VQSProc>(                                                        \
        &Forward<I##_##M##_SlotW>::via_slot<T, Spec{loc, I##_ID_##M, outs, preset}, I##_Slot_##M>)

constexpr Target kNode{1, u"com.Tamberly.dom.Node", u"src/dom/delegate/DelegateNode"};
constexpr Target kElement{2, u"com.Tamberly.dom.Element", u"src/dom/delegate/DelegateElement"};
constexpr Target kDocument{2, u"com.Tamberly.dom.Document", u"src/dom/delegate/DelegateDocument"};
constexpr Target kAttr{2, u"com.Tamberly.dom.Attr", u"src/dom/delegate/DelegateAttr"};

// The Node-level table of DelegateNode; the slots left null are filled from the
// Node declaration (its default bodies).
void fill_DelegateNode(VQSProc *t) {
    BY_FUNCTION(Node, kNode, GetNodeName, 3806, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, GetNodeValue, 3807, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, SetNodeValue, 3808, 0, 0, false, kFailed);
    BY_SLOT(Node, kNode, GetNodeType, 3809, 1, -1);
    BY_SLOT(Node, kNode, GetParentNode, 3810, 1, 0);
    BY_SLOT(Node, kNode, GetChildNodes, 3811, 1, 0);
    BY_SLOT(Node, kNode, GetFirstChild, 3812, 1, 0);
    BY_SLOT(Node, kNode, GetLastChild, 3813, 1, 0);
    BY_SLOT(Node, kNode, GetPreviousSibling, 3814, 1, 0);
    BY_SLOT(Node, kNode, GetNextSibling, 3815, 1, 0);
    BY_SLOT(Node, kNode, GetAttributes, 3816, 1, 0);
    BY_SLOT(Node, kNode, GetOwnerDocument, 3817, 1, 0);
    BY_SLOT(Node, kNode, InsertBefore, 3818, 1, 0);
    BY_SLOT(Node, kNode, ReplaceChild, 3820, 1, 0);
    BY_SLOT(Node, kNode, RemoveChild, 3821, 1, 0);
    BY_SLOT(Node, kNode, AppendChild, 3823, 1, 0);
    BY_SLOT(Node, kNode, HasChildNodes, 3825, 1, -1);
    BY_SLOT(Node, kNode, CloneNode, 3826, 1, 0);
    BY_SLOT(Node, kNode, Normalize, 3827, 0, 0);
    BY_FUNCTION(Node, kNode, IsSupported, 3828, 1, -1, false, kFailed);
    BY_FUNCTION(Node, kNode, GetNamespaceURI, 3829, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, GetPrefix, 3830, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, SetPrefix, 3831, 0, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, GetLocalName, 3832, 1, 0, false, kFailed);
    BY_SLOT(Node, kNode, HasAttributes, 3833, 1, -1);
    BY_FUNCTION(Node, kNode, GetBaseURI, 3834, 1, 0, false, kFailed);
    BY_SLOT(Node, kNode, CompareDocumentPosition, 3933, 1, -1);
    BY_FUNCTION(Node, kNode, GetTextContent, 3836, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, SetTextContent, 3837, 0, 0, false, kFailed);
    BY_SLOT(Node, kNode, IsSameNode, 3838, 1, -1);
    BY_FUNCTION(Node, kNode, LookupPrefix, 3934, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, IsDefaultNamespace, 3840, 1, -1, false, kFailed);
    BY_FUNCTION(Node, kNode, LookupNamespaceURI, 3841, 1, 0, false, kFailed);
    BY_SLOT(Node, kNode, IsEqualNode, 3842, 1, -1);
    BY_FUNCTION(Node, kNode, GetFeature, 3935, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, SetUserData, 3844, 0, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, GetUserData, 3845, 1, 0, false, kFailed);
    BY_SLOT(Node, kNode, InsertBeforeWithWS, 3819, 1, 0);
    BY_SLOT(Node, kNode, RemoveChildWithWS, 3822, 1, 0);
    BY_SLOT(Node, kNode, AppendChildWithWS, 3824, 1, 0);
    BY_SLOT(Node, kNode, IsInXFDLNamespace, 3846, 1, -1);
    BY_SLOT(Node, kNode, IsOKToTransmit, 3847, 1, -1);
    BY_SLOT(Node, kNode, GetXFDLVersion, 3848, 1, 0);
    BY_SLOT(Node, kNode, SetXFDLFlags, 3849, 0, 0);
    BY_SLOT(Node, kNode, GetXFDLFlags, 3850, 1, 0);
    BY_SLOT(Node, kNode, ChangeSigLockCount, 3851, 0, 0);
    BY_SLOT(Node, kNode, ClearSigLockCount, 3852, 0, 0);
    BY_SLOT(Node, kNode, GetSigLockCount, 3853, 1, -1);
    BY_FUNCTION(Node, kNode, AddEventListenerNS, 3854, 0, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, RemoveEventListenerNS, 3855, 0, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, GetActiveNamespaces, 3856, 4, 0, true, kFailed);
    BY_FUNCTION(Node, kNode, DispatchEventHelper, 3857, 1, -1, false, kFailed);
    BY_FUNCTION(Node, kNode, GetReference, 3858, 1, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, AddEventListener, 6213, 0, 0, false, kFailed);
    BY_FUNCTION(Node, kNode, RemoveEventListener, 6214, 0, 0, false, kFailed);
    BY_SLOT(Node, kNode, GetOldPreviousSibling, 6215, 0, 0);
    BY_SLOT(Node, kNode, GetOldNextSibling, 6216, 0, 0);
    BY_SLOT(Node, kNode, IsAttached, 6217, 0, 0);
    BY_SLOT(Node, kNode, GetNextSiblingByType, 6218, 0, 0);
    BY_SLOT(Node, kNode, GetPreviousSiblingByType, 6219, 0, 0);
    BY_SLOT(Node, kNode, GetFirstChildByType, 6220, 0, 0);
    BY_FUNCTION(Node, kNode, CheckLocalName, 6221, 1, -1, false, kUnimplemented);
    BY_FUNCTION(Node, kNode, CheckNamespaceURI, 6222, 1, -1, false, kUnimplemented);
}

tb::skel::Registration g_DelegateNode;

// The Element-level table of DelegateElement; the slots left null are filled from the
// Element declaration (its default bodies).
void fill_DelegateElement(VQSProc *t) {
    BY_FUNCTION(Element, kElement, GetTagName, 3770, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttribute, 3771, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, SetAttribute, 3772, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, RemoveAttribute, 3773, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeNode, 3774, 1, 0, false, kFailed);
    BY_SLOT(Element, kElement, SetAttributeNode, 3775, 1, 0);
    BY_SLOT(Element, kElement, RemoveAttributeNode, 3776, 1, 0);
    BY_FUNCTION(Element, kElement, GetElementsByTagName, 3777, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeNS, 3778, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, SetAttributeNS, 3779, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, RemoveAttributeNS, 3780, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeNodeNS, 3781, 1, 0, false, kFailed);
    BY_SLOT(Element, kElement, SetAttributeNodeNS, 3782, 1, 0);
    BY_FUNCTION(Element, kElement, GetElementsByTagNameNS, 3783, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, HasAttribute, 3784, 1, -1, false, kFailed);
    BY_FUNCTION(Element, kElement, HasAttributeNS, 3785, 1, -1, false, kFailed);
    BY_SLOT(Element, kElement, GetAncestorByType, 3786, 1, 0);
    BY_FUNCTION(Element, kElement, HasXFDLAttribute, 3787, 1, -1, false, kFailed);
    BY_FUNCTION(Element, kElement, GetElementBySID, 3788, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetElementsByQualifiedName, 3789, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetXFDLValue, 3790, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, SetXFDLValue, 3791, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetXFDLAttributeNode, 3792, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, SetQualifiedName, 3793, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetXFDLAttribute, 3794, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, SetXFDLAttribute, 3795, 0, 0, false, kFailed);
    BY_SLOT(Element, kElement, GetXFDLType, 3796, 1, 0);
    BY_FUNCTION(Element, kElement, SetXFDLByReference, 3797, 0, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetXFDLByReference, 3798, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetByReference, 3799, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetSingleByReference, 3800, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetSingleElementByQualifiedName, 3801, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeNodeByQualifiedName, 6156, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeByName, 6158, 1, 0, false, kFailed);
    BY_FUNCTION(Element, kElement, GetAttributeNodeByName, 6159, 1, 0, false, kFailed);
}

tb::skel::Registration g_DelegateElement;

// The Document-level table of DelegateDocument; the slots left null are filled from the
// Document declaration (its default bodies).
void fill_DelegateDocument(VQSProc *t) {
    BY_SLOT(Document, kDocument, GetDoctype, 3728, 1, 0);
    BY_SLOT(Document, kDocument, GetImplementation, 3729, 1, 0);
    BY_SLOT(Document, kDocument, GetDocumentElement, 3730, 1, 0);
    BY_FUNCTION(Document, kDocument, CreateElement, 3731, 1, 0, false, kFailed);
    BY_SLOT(Document, kDocument, CreateDocumentFragment, 3732, 1, 0);
    BY_FUNCTION(Document, kDocument, CreateTextNode, 3733, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateComment, 3734, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateCDATASection, 3735, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateProcessingInstruction, 3736, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateAttribute, 3737, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateEntityReference, 3738, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, GetElementsByTagName, 3739, 1, 0, false, kFailed);
    BY_SLOT(Document, kDocument, ImportNode, 3740, 1, 0);
    BY_FUNCTION(Document, kDocument, CreateElementNS, 3741, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, CreateAttributeNS, 3742, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, GetElementsByTagNameNS, 3743, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, GetElementById, 3744, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, GetActualEncoding, 3745, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, SetActualEncoding, 3746, 0, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, GetEncoding, 3747, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, SetEncoding, 3748, 0, 0, false, kFailed);
    BY_SLOT(Document, kDocument, GetStandalone, 3749, 1, -1);
    BY_SLOT(Document, kDocument, SetStandalone, 3750, 0, 0);
    BY_FUNCTION(Document, kDocument, GetVersion, 3751, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, SetVersion, 3752, 0, 0, false, kFailed);
    BY_SLOT(Document, kDocument, GetStrictErrorChecking, 3753, 1, -1);
    BY_SLOT(Document, kDocument, SetStrictErrorChecking, 3754, 0, 0);
    BY_FUNCTION(Document, kDocument, GetDocumentURI, 3757, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, SetDocumentURI, 3758, 0, 0, false, kFailed);
    BY_SLOT(Document, kDocument, AdoptNode, 3759, 1, 0);
    BY_SLOT(Document, kDocument, NormalizeDocument, 3760, 0, 0);
    BY_FUNCTION(Document, kDocument, RenameNode, 3764, 1, 0, false, kFailed);
    BY_FUNCTION(Document, kDocument, PerformWork, 3765, 2, 0, false, kFailed);
    BY_SLOT(Document, kDocument, CreateNodeTracker, 3766, 1, 0);
}

tb::skel::Registration g_DelegateDocument;

// The Attr-level table of DelegateAttr; the slots left null are filled from the
// Attr declaration (its default bodies).
void fill_DelegateAttr(VQSProc *t) {
    BY_FUNCTION(Attr, kAttr, GetName, 3720, 1, 0, false, kFailed);
    BY_SLOT(Attr, kAttr, GetSpecified, 3721, 1, -1);
    BY_FUNCTION(Attr, kAttr, GetValue, 3722, 1, 0, false, kFailed);
    BY_FUNCTION(Attr, kAttr, SetValue, 3723, 0, 0, false, kFailed);
    BY_SLOT(Attr, kAttr, GetOwnerElement, 3724, 1, 0);
}

tb::skel::Registration g_DelegateAttr;

#undef BY_FUNCTION
#undef BY_SLOT

} // namespace
} // namespace tb::dom::delegate

using namespace tb::dom::delegate;

extern "C" {

TBStatus VQS_DelegateNode_OnDestruction(VQSObject object) {
    return on_destruction(object, kNode.source, 3805);
}

int32_t VQS_DelegateNode_RegisterClass(void) {
    VQSProc slots[Node_SlotCount] = {};
    fill_DelegateNode(slots);
    return register_delegate(kNode, u"com.Tamberly.dom.delegate.DelegateNode", kNode.interfaceName,
                             0x01020300u, 2, slots, Node_SlotCount, 0x01020300u, 3803,
                             &VQS_DelegateNode_OnDestruction, g_DelegateNode);
}

TBStatus VQS_DelegateElement_OnDestruction(VQSObject object) {
    return on_destruction(object, kElement.source, 3769);
}

int32_t VQS_DelegateElement_RegisterClass(void) {
    VQSProc slots[Element_SlotCount] = {};
    fill_DelegateElement(slots);
    return register_delegate(kElement, u"com.Tamberly.dom.delegate.DelegateElement", kElement.interfaceName,
                             0x01010300u, 3, slots, Element_SlotCount, 0x01010300u, 3767,
                             &VQS_DelegateElement_OnDestruction, g_DelegateElement);
}

TBStatus VQS_DelegateDocument_OnDestruction(VQSObject object) {
    return on_destruction(object, kDocument.source, 3727);
}

int32_t VQS_DelegateDocument_RegisterClass(void) {
    VQSProc slots[Document_SlotCount] = {};
    fill_DelegateDocument(slots);
    return register_delegate(kDocument, u"com.Tamberly.dom.delegate.DelegateDocument", kDocument.interfaceName,
                             0x01010300u, 3, slots, Document_SlotCount, 0x01010300u, 3725,
                             &VQS_DelegateDocument_OnDestruction, g_DelegateDocument);
}

TBStatus VQS_DelegateAttr_OnDestruction(VQSObject object) {
    return on_destruction(object, kAttr.source, 3719);
}

int32_t VQS_DelegateAttr_RegisterClass(void) {
    VQSProc slots[Attr_SlotCount] = {};
    fill_DelegateAttr(slots);
    return register_delegate(kAttr, u"com.Tamberly.dom.delegate.DelegateAttr", kAttr.interfaceName,
                             0x01000300u, 3, slots, Attr_SlotCount, 0x01000300u, 3717,
                             &VQS_DelegateAttr_OnDestruction, g_DelegateAttr);
}

} // extern "C"

namespace tb::dom::delegate {

int32_t register_delegate(const Target &target, const char16_t *className, const char16_t *interfaceName,
                          uint32_t interfaceVersion, int32_t levelCount, const VQSProc *slots, int32_t slotCount,
                          uint32_t tableVersion, int32_t location, VQSDeleteListenerProc listener,
                          tb::skel::Registration &state) {
    constexpr uint32_t kVersion = 0x01000300u;
    return tb::skel::register_steps(
        state, target.source, location,
        [&]() -> int32_t {
            tb::skel::Descriptor descriptor(levelCount);
            if (!descriptor.set_level(levelCount - 1, slots, slotCount, tableVersion)) return -1;
            // No level takes its table from another class: every source record is empty.
            VQSClassEntryW sources[3] = {};
            return VQSObject_RegisterImplementationW(className, kVersion, interfaceName, interfaceVersion,
                                                     tb::skel::kDeclarationFlags, descriptor.get(), sources,
                                                     levelCount);
        },
        [&]() -> int32_t { return VQSObject_RegisterClassDeleteListenerW(className, kVersion, listener, 0); });
}

} // namespace tb::dom::delegate
