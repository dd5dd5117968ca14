// The base objects of the argument tables' calls and the look-up of every other one by its
// class (argument_objects.h).
#include "argument_objects.h"

#include "formnodes_fixture.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQX.h"
#include "tamberly/xfdl_functions.h"
#include "tamberly/formnode_constants.h"

namespace argtest {

using namespace nctest;

// Strips at most one prefix, and only at the very start: "com.Tamberly.dom.Node" becomes
// "dom.Node", while a name with neither prefix comes back unchanged. The result is the key format
// of both `byClass` and the maker tables.
std::string short_class(const std::string &c) {
    for (const char *p : {"com.vexo.", "com.Tamberly."})
        if (c.rfind(p, 0) == 0) return c.substr(std::string(p).size());
    return c;
}

namespace {

// The table is filled once, on the first call, and shared by every `Objects` after that; it holds
// functions only, so no made object passes from one row to another.
const Makers &makers() {
    static const Makers all = [] {
        Makers m;
        add_dom_makers(m);
        add_dom_more_makers(m);
        add_om_makers(m);
        add_security_makers(m);
        add_vqs_makers(m);
        add_vqs_more_makers(m);
        add_xfdl_makers(m);
        return m;
    }();
    return all;
}

} // namespace

// Stops at the first failure. What was made by then is already in `root`, `pool` or `counted`, so
// the destructor cleans up a half-made set too.
bool Objects::make() {
    root = read_form_node(sample_form());
    if (!root) return false;
    // The field NAME of the page PAGE1.
    VQSObject item = ZFLDereference(root, "PAGE1.NAME", ZFL_CODE_NONE, ZFL_REFERENCE_ITEM);
    if (!item) return false;
    byClass["xfdl.formNodeP"] = item;
    VQSObject element = nullptr, document = nullptr, text = nullptr, attribute = nullptr, map = nullptr,
              list = nullptr, implementation = nullptr, instruction = nullptr, registry = nullptr;
    // `keep` hands its argument back, so a call that answers 0 but gives a null object also counts
    // as a failure.
    if (OMUtils_ConvertToNode(item, &element) != 0 || !keep(element)) return false;
    if (Node_GetOwnerDocument(element, &document) != 0 || !keep(document)) return false;
    if (Document_CreateTextNode(document, "x", &text) != 0 || !keep(text)) return false;
    if (Element_GetAttributeNode(element, "sid", &attribute) != 0 || !keep(attribute)) return false;
    if (Node_GetAttributes(element, &map) != 0 || !keep(map)) return false;
    if (Node_GetChildNodes(element, &list) != 0 || !keep(list)) return false;
    if (Document_GetImplementation(document, &implementation) != 0 || !keep(implementation)) return false;
    if (Document_CreateProcessingInstruction(document, "t", "d", &instruction) != 0 || !keep(instruction))
        return false;
    if (DPOpenTemporary("wb+", &pool) != 0 || !pool) return false;
    if (VQX_GetSingleton(&registry) != 0 || !keep(registry)) return false;
    // These entries are borrowed: `counted` or `pool` holds the one reference, even where two
    // names share an object.
    byClass["dom.DOMImplementation"] = implementation;
    byClass["dom.ProcessingInstruction"] = instruction;
    byClass["dom.Node"] = element;
    byClass["dom.Element"] = element;
    byClass["dom.Document"] = document;
    byClass["dom.Text"] = text;
    byClass["dom.CharacterData"] = text;
    byClass["dom.Attr"] = attribute;
    byClass["dom.NamedNodeMap"] = map;
    byClass["dom.NodeList"] = list;
    byClass["io.DataPool"] = pool;
    byClass["vqx.VQX"] = registry;
    return true;
}

VQSObject Objects::of(const std::string &cls) {
    const std::string name = short_class(cls);
    // A null entry counts as found, so a maker that failed once is not run again.
    if (auto it = byClass.find(name); it != byClass.end()) return it->second;
    VQSObject x = nullptr;
    if (auto m = makers().find(name); m != makers().end()) {
        byClass[name] = nullptr; // a maker that asks for its own class gets none
        x = m->second(*this);
    }
    byClass[name] = x;
    return x;
}

Objects::~Objects() {
    // Later objects may be built on earlier ones, so both lists unwind from the back, and the form
    // that the base objects came from goes last.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) (*it)();
    for (auto it = counted.rbegin(); it != counted.rend(); ++it) VQSObject_ReleaseRef(*it);
    if (pool) DPClose(&pool);
    if (root) ZFLDestroy(root);
}

} // namespace argtest
