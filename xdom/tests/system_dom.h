// Helpers of the tests that reach the DOM through the C functions with the system
// started: references, the implementation and a builder from the registry, typed values,
// parsing bytes from a pool, and the check that the DOM interfaces are installed.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "DOMBuilder.h"
#include "DOMConfiguration.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "VQSUserData.h"
#include "parse_helpers.h"
#include "started_system.h"
#include "tamberly/tb_messages.h"

namespace xdomtest {
inline std::string a(const TBWChar *text) { return utf8(text); }
// A string result taken over (freed); "<null>" stands for none.
inline std::string take(TBWChar *s) {
    if (!s) return "<null>";
    std::string r = a(s);
    cp_freeW(s);
    return r;
}

// Owns one reference.
struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    explicit Ref(VQSObject object) : o(object) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

inline VQSObject implementation() {
    Ref registry;
    VQSObject impl = nullptr;
    if (DOMImplementationRegistry_GetSingleton(registry.out()) == 0 && registry)
        DOMImplementationRegistry_GetDOMImplementationW(registry, u"LS", &impl);
    return impl;
}

inline VQSObject factory_of(VQSObject impl) {
    VQSObject factory = nullptr;
    DOMImplementation_GetFeatureW(impl, u"LS-Load", u"3.0", &factory);
    return factory;
}

// A builder made by the implementation's load-and-save factory.
inline VQSObject new_builder() {
    Ref impl(implementation());
    Ref factory(impl ? factory_of(impl) : nullptr);
    VQSObject builder = nullptr;
    if (factory) DOMImplementationLS_CreateDOMBuilderW(factory, 1, nullptr, &builder);
    return builder;
}

inline VQSObject typed_boolean(bool value) {
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    if (v) VQUDSetBoolean(v, value ? 0 : -1);
    return v;
}
inline VQSObject typed_string(const char16_t *value) {
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    if (v) VQUDSetStringW(v, value);
    return v;
}

struct Result {
    int32_t status = -2;
    Ref document;
    std::vector<ErrorRec> records;
};

inline void parse_with(VQSObject builder, const std::string &bytes, Result &r) {
    clear_errors();
    VQSObject pool = make_pool(bytes);
    ASSERT_NE(pool, nullptr);
    r.status = DOMBuilder_ParsePool(builder, pool, r.document.out());
    r.records = thread_errors();
    DPClose(&pool);
}

inline std::vector<std::string> top_level(VQSObject document) {
    std::vector<std::string> out;
    VQSObject child = nullptr;
    Node_GetFirstChild(document, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        TBWChar *name = nullptr;
        Node_GetNodeNameW(child, &name);
        out.push_back(std::to_string(type) + ":" + a(name));
        cp_freeW(name);
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return out;
}

// The element at a path of child element positions below `root` (a new reference), or none.
inline VQSObject element_at(VQSObject root, std::initializer_list<int> path) {
    VQSObject current = root;
    VQSObject_AddRef(current);
    for (int index : path) {
        VQSObject child = nullptr;
        Node_GetFirstChild(current, &child);
        int i = 0;
        while (child) {
            uint16_t type = 0;
            Node_GetNodeType(child, &type);
            if (type == 1 && i++ == index) break;
            VQSObject next = nullptr;
            Node_GetNextSibling(child, &next);
            VQSObject_ReleaseRef(child);
            child = next;
        }
        VQSObject_ReleaseRef(current);
        current = child;
        if (!current) return nullptr;
    }
    return current;
}

// Visits each attribute of a node in the map's order (none for a node without a map).
template <class Visit> void each_attribute(VQSObject node, Visit &&visit) {
    Ref attributes;
    Node_GetAttributes(node, attributes.out());
    uint32_t count = 0;
    if (attributes) NamedNodeMap_GetLength(attributes, &count);
    for (uint32_t i = 0; i < count; ++i) {
        Ref attribute;
        NamedNodeMap_Item(attributes, i, attribute.out());
        visit(attribute.o);
    }
}

// Visits each child of a node in document order.
template <class Visit> void each_child(VQSObject node, Visit &&visit) {
    Ref child;
    Node_GetFirstChild(node, child.out());
    while (child) {
        visit(child.o);
        Ref next;
        Node_GetNextSibling(child, next.out());
        std::swap(child.o, next.o);
    }
}

// The DOM interfaces come from the module "dom.vqx", which the build always stages beside
// "xdom.vqx": a system without a DOM implementation is a failure, never a reason to skip.
inline bool dom_installed() {
    Ref impl(implementation());
    return impl.o != nullptr;
}
#define NEED_DOM()                                                                          \
    do {                                                                                    \
        ASSERT_TRUE(dom_installed()) << "the started system offers no DOM implementation"; \
    } while (0)

// A test with a builder of the started system's DOM implementation.
class BuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_DOM();
        builder.o = new_builder();
        ASSERT_NE(builder.o, nullptr);
    }
    Ref builder;
};

// A test on a form parsed by that builder, with its root element.
class ParsedFormTest : public BuilderTest {
  protected:
    explicit ParsedFormTest(const char *form) : form_(form) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuilderTest::SetUp());
        parse_with(builder, form_, parsed);
        ASSERT_EQ(parsed.status, 0);
        ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    }
    // The element at a path of child element positions below the root (a new reference).
    VQSObject at(std::initializer_list<int> path) { return element_at(root, path); }
    Ref root;
    Result parsed;

  private:
    const char *form_;
};

} // namespace xdomtest
