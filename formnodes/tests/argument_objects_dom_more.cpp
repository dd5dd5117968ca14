// The makers of the DOM's other objects for the argument tables' calls (argument_objects.h):
// loading and saving, configuration and errors, traversal, the node tracker and the rest,
// each made as a program would make it: the load-and-save factory is the implementation's
// "LS-Load" feature, a builder comes from it and its configuration from the builder, an error
// and its locator from a document read with validation on, the traversal object is the
// document's answer to VQSObject_QueryInterface, a node filter is the one a walker of the
// form's items hands out, and the classes a program allocates itself (the implementation
// source, the simple node list, the XFDL filter, the user-data handler) are allocated by their
// class names.
#include "argument_objects.h"

#include <cstring>

#include "DOMBuilder.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "DOMConfiguration.h"
#include "DOMError.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "Document.h"
#include "DocumentTraversal.h"
#include "TreeWalker.h"
#include "VQSUserData.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"

namespace argtest {

namespace {

constexpr uint32_t kClassVersion = 0x01000300u;
constexpr uint32_t kShowAll = 0xFFFFu, kShowElements = 0x1u, kShowItems = 0x10000u;

// An object of a class the system registers, allocated as a program allocates it.
VQSObject allocate(Objects &o, const char *cls) {
    return o.keep(VQSObject_AllocateObject(cls, kClassVersion, -1, 0));
}

VQSObject make_implementation_ls(Objects &o) {
    VQSObject implementation = o.of("dom.DOMImplementation"), factory = nullptr;
    if (!implementation || DOMImplementation_GetFeature(implementation, "LS-Load", "3.0", &factory) != 0) return nullptr;
    return o.keep(factory);
}

VQSObject make_builder(Objects &o) {
    VQSObject factory = o.of("dom.ls.DOMImplementationLS"), builder = nullptr;
    if (!factory || DOMImplementationLS_CreateDOMBuilder(factory, 1, nullptr, &builder) != 0) return nullptr;
    return o.keep(builder);
}

VQSObject make_configuration(Objects &o) {
    VQSObject builder = o.of("dom.ls.DOMBuilder"), config = nullptr;
    if (!builder || DOMBuilder_GetConfig(builder, &config) != 0) return nullptr;
    return o.keep(config);
}

// A validity error of a small document read with validation on: its root holds an element
// that its document type does not declare.
VQSObject make_error(Objects &o) {
    VQSObject config = o.of("dom.DOMConfiguration"), builder = o.of("dom.ls.DOMBuilder");
    if (!config || !builder) return nullptr;
    VQSObject on = o.keep(VQSObject_AllocateObject("com.vexo.VQSUserData", 0x01030300u, -1, 0));
    if (!on || VQUDSetBoolean(on, 0) != 0 || DOMConfiguration_SetParameter(config, "validation", on) != 0)
        return nullptr;
    static const char kInvalid[] = "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>";
    VQSObject pool = nullptr;
    if (DPOpenTemporary("wb", &pool) != 0 || !pool) return nullptr;
    o.at_end([pool]() mutable { DPClose(&pool); });
    const int32_t size = static_cast<int32_t>(std::strlen(kInvalid));
    if (DPWrite(kInvalid, 1, size, pool) != size || DPChangeAccessMode(pool, "rb") != 0) return nullptr;
    VQSObject document = nullptr;
    if (DOMBuilder_ParsePool(builder, pool, &document) != 0 || !o.keep(document)) return nullptr;
    VQSObject *errors = nullptr;
    int32_t count = 0;
    if (Document_GetValidationErrors(document, &errors, &count) != 0 || !errors || count < 1) return nullptr;
    for (int32_t i = 0; i < count; ++i) o.keep(errors[i]);
    VQSObject error = errors[0];
    cp_freeA(errors);
    return error;
}

VQSObject make_locator(Objects &o) {
    VQSObject error = o.of("dom.DOMError"), locator = nullptr;
    if (!error || DOMError_GetLocation(error, &locator) != 0) return nullptr;
    return o.keep(locator);
}

VQSObject make_implementation_source(Objects &o) {
    return allocate(o, "com.Tamberly.dom.xerces.XercesDOMImplementationSource");
}

VQSObject make_traversal(Objects &o) {
    VQSObject document = o.of("dom.Document"), traversal = nullptr;
    if (!document ||
        VQSObject_QueryInterface(document, "com.Tamberly.dom.traversal.DocumentTraversal", &traversal) != 0)
        return nullptr;
    return o.keep(traversal);
}

// A walker and an iterator over the field's element, showing every node kind.
VQSObject make_tree_walker(Objects &o) {
    VQSObject traversal = o.of("dom.traversal.DocumentTraversal"), root = o.of("dom.Element"), walker = nullptr;
    if (!traversal || !root ||
        DocumentTraversal_CreateTreeWalker(traversal, root, kShowAll, nullptr, -1, &walker) != 0)
        return nullptr;
    return o.keep(walker);
}

VQSObject make_node_iterator(Objects &o) {
    VQSObject traversal = o.of("dom.traversal.DocumentTraversal"), root = o.of("dom.Element"), iterator = nullptr;
    if (!traversal || !root ||
        DocumentTraversal_CreateNodeIterator(traversal, root, kShowAll, nullptr, -1, &iterator) != 0)
        return nullptr;
    return o.keep(iterator);
}

// The filter of a walker that shows the form's items: the system's own XFDL filter, as
// TreeWalker_GetFilter hands it out.
VQSObject make_node_filter(Objects &o) {
    VQSObject traversal = o.of("dom.traversal.DocumentTraversal"), root = o.of("dom.Document");
    VQSObject walker = nullptr, filter = nullptr;
    if (!traversal || !root ||
        DocumentTraversal_CreateTreeWalker(traversal, root, kShowElements | kShowItems, nullptr, -1, &walker) != 0 ||
        !o.keep(walker) || TreeWalker_GetFilter(walker, &filter) != 0)
        return nullptr;
    return o.keep(filter);
}

VQSObject make_xfdl_node_filter(Objects &o) {
    return allocate(o, "com.Tamberly.dom.traversal.xerces.XercesXFDLNodeFilter");
}

// A tracker of the document, not yet set up: NodeTracker_Init is one of its calls.
VQSObject make_node_tracker(Objects &o) {
    VQSObject document = o.of("dom.Document"), tracker = nullptr;
    if (!document || Document_CreateNodeTracker(document, &tracker) != 0) return nullptr;
    return o.keep(tracker);
}

VQSObject make_simple_node_list(Objects &o) { return allocate(o, "com.Tamberly.dom.SimpleNodeList"); }

VQSObject make_user_data_handler(Objects &o) {
    return allocate(o, "com.Tamberly.dom.xerces.XercesUserDataHandler");
}

} // namespace

void add_dom_more_makers(Makers &m) {
    m["dom.ls.DOMImplementationLS"] = make_implementation_ls;
    m["dom.ls.DOMBuilder"] = make_builder;
    m["dom.DOMConfiguration"] = make_configuration;
    m["dom.DOMError"] = make_error;
    m["dom.DOMLocator"] = make_locator;
    m["dom.DOMImplementationSource"] = make_implementation_source;
    m["dom.traversal.DocumentTraversal"] = make_traversal;
    m["dom.traversal.TreeWalker"] = make_tree_walker;
    m["dom.traversal.NodeIterator"] = make_node_iterator;
    m["dom.traversal.NodeFilter"] = make_node_filter;
    m["dom.traversal.XFDLNodeFilter"] = make_xfdl_node_filter;
    m["dom.NodeTracker"] = make_node_tracker;
    m["dom.SimpleNodeList"] = make_simple_node_list;
    m["dom.UserDataHandler"] = make_user_data_handler;
}

} // namespace argtest
