// The staged installation end to end: a client of the API library starts the system, the
// core's module scan loads dom.vqx from the system folder, and all 65 classes of the
// module are registered; the module exports its entry alone.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

// Starts the installed system, asks the object system for each class name in this table, then
// inspects the dynamic symbols of the loaded module. The narrowing helper only labels a failed
// lookup. The order matters: the ini path enters the environment before the start-up, the lookups
// and symbol checks run while the system is up, and the shutdown comes last.
const char16_t *const kClasses[] = {
    u"com.Tamberly.dom.views.AbstractView", u"com.Tamberly.dom.Attr", u"com.Tamberly.dom.CDATASection",
    u"com.Tamberly.dom.CharacterData", u"com.Tamberly.dom.Comment", u"com.Tamberly.dom.events.CustomEvent",
    u"com.Tamberly.dom.Document", u"com.Tamberly.dom.events.DocumentEvent", u"com.Tamberly.dom.DocumentFragment",
    u"com.Tamberly.dom.traversal.DocumentTraversal", u"com.Tamberly.dom.DocumentType",
    u"com.Tamberly.dom.views.DocumentView", u"com.Tamberly.dom.DOMConfiguration", u"com.Tamberly.dom.DOMError",
    u"com.Tamberly.dom.DOMErrorHandler", u"com.Tamberly.dom.DOMImplementation",
    u"com.Tamberly.dom.DOMImplementationSource", u"com.Tamberly.dom.DOMLocator", u"com.Tamberly.dom.Element",
    u"com.Tamberly.dom.Entity", u"com.Tamberly.dom.EntityReference", u"com.Tamberly.dom.events.Event",
    u"com.Tamberly.dom.events.EventListener", u"com.Tamberly.dom.events.EventListenerGroup",
    u"com.Tamberly.dom.events.EventSystem", u"com.Tamberly.dom.events.EventTarget",
    u"com.Tamberly.dom.events.MouseEvent", u"com.Tamberly.dom.events.MutationEvent",
    u"com.Tamberly.dom.events.MutationAfterEvent", u"com.Tamberly.dom.events.MutationNameEvent",
    u"com.Tamberly.dom.NamedNodeMap", u"com.Tamberly.dom.Node", u"com.Tamberly.dom.traversal.NodeFilter",
    u"com.Tamberly.dom.traversal.NodeIterator", u"com.Tamberly.dom.NodeList", u"com.Tamberly.dom.NodeTracker",
    u"com.Tamberly.dom.Notation", u"com.Tamberly.dom.ProcessingInstruction", u"com.Tamberly.dom.SimpleNodeList",
    u"com.Tamberly.dom.Text", u"com.Tamberly.dom.events.TextEvent", u"com.Tamberly.dom.traversal.TreeWalker",
    u"com.Tamberly.dom.events.UIEvent", u"com.Tamberly.dom.UserDataHandler",
    u"com.Tamberly.dom.traversal.XFDLNodeFilter", u"com.Tamberly.dom.xpath.XPathEvaluator",
    u"com.Tamberly.dom.xpath.XPathExpression", u"com.Tamberly.dom.xpath.XPathNamespace",
    u"com.Tamberly.dom.xpath.XPathNSResolver", u"com.Tamberly.dom.xpath.XPathResult",
    u"com.Tamberly.dom.ls.DocumentLS", u"com.Tamberly.dom.ls.DOMBuilder", u"com.Tamberly.dom.ls.DOMBuilderFilter",
    u"com.Tamberly.dom.ls.DOMEntityResolver", u"com.Tamberly.dom.ls.DOMImplementationLS",
    u"com.Tamberly.dom.ls.DOMInputSource", u"com.Tamberly.dom.ls.DOMWriter", u"com.Tamberly.dom.ls.DOMWriterFilter",
    u"com.Tamberly.dom.ls.ElementLS", u"com.Tamberly.dom.ls.LSLoadEvent", u"com.Tamberly.dom.ls.LSProgressEvent",
    u"com.Tamberly.dom.delegate.DelegateAttr", u"com.Tamberly.dom.delegate.DelegateDocument",
    u"com.Tamberly.dom.delegate.DelegateElement", u"com.Tamberly.dom.delegate.DelegateNode",
};

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII names like those in the table.
// The input must be non-null and end in a zero unit.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

TEST(StagedDom, StartingTheSystemRegistersEveryClassOfTheModule) {
    static_assert(sizeof kClasses / sizeof kClasses[0] == 65);
    // The final 1 overwrites a value inherited from the environment, so the staged ini wins over
    // the one of the calling shell.
    setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
    ASSERT_EQ(VQSInitialize("dom_staged", "6.5.0", "6.5"), 0);
    for (const char16_t *name : kClasses) {
        uint32_t version = 0;
        // A non-fatal check, so one missing class does not hide the others; the version found is
        // not examined.
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(name, &version), 0) << narrow(name);
    }
    // RTLD_NOLOAD yields a handle only if the module is already resident, so this call cannot
    // itself load what the start-up failed to load.
    void *module = dlopen(TB_DOM_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "the module was not loaded by the start-up";
    EXPECT_NE(dlsym(module, "C_ExtensionInit"), nullptr);
    // A lookup through a handle also covers the libraries the module depends on, so null means
    // that none of them exports the name either.
    EXPECT_EQ(dlsym(module, "DOM_Init"), nullptr);
    EXPECT_EQ(dlsym(module, "VQS_Node_RegisterClass"), nullptr);
    // Gives back just the reference that dlopen took above.
    dlclose(module);
    EXPECT_EQ(ShutdownVQS(), 0);
}

} // namespace
