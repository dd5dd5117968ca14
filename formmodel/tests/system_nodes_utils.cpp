// The object-model utilities over the started system's DOM: the form node of a DOM node and
// its life when the document goes.
#include <gtest/gtest.h>

#include <string>

#include "DOMBuilder.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "DOMImplementation.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Node.h"
#include "OMUtils.h"
#include "started_system.h"
#include "tamberly/datapool_functions.h"

using namespace xdomtest;

namespace {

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

// A document parsed by the started system's DOM builder, or none.
VQSObject parse(const std::string &bytes) {
    Ref registry, impl, factory, builder;
    if (DOMImplementationRegistry_GetSingleton(registry.out()) != 0 || !registry) return nullptr;
    DOMImplementationRegistry_GetDOMImplementationW(registry, u"LS", impl.out());
    if (!impl) return nullptr;
    DOMImplementation_GetFeatureW(impl, u"LS-Load", u"3.0", factory.out());
    if (!factory) return nullptr;
    using CreateBuilder = int32_t (*)(VQSObject, uint16_t, const TBWChar *, VQSObject *);
    reinterpret_cast<CreateBuilder>(factory.o->vepv->levels[1]->slots[0])(factory, 1, nullptr, builder.out());
    if (!builder) return nullptr;
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) != 0 || !pool) return nullptr;
    VQSObject document = nullptr;
    if (DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool) == static_cast<int32_t>(bytes.size()) &&
        DPChangeAccessModeW(pool, u"rb") == 0)
        DOMBuilder_ParsePool(builder, pool, &document);
    DPClose(&pool);
    return document;
}

// The first child element of a node, with a reference, or none.
VQSObject first_element(VQSObject node) {
    VQSObject child = nullptr;
    Node_GetFirstChildByType(node, 1, &child);
    return child;
}

constexpr const char *kForm =
    "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\"><page sid=\"PAGE1\">"
    "<field sid=\"F1\"><value>one</value></field></page></XFDL>";

int32_t refs(VQSObject o) {
    int32_t n = -1;
    VQSObject_GetRefCount(o, &n);
    return n;
}

TEST(OMUtilsSystem, FormNodeFollowsItsDOMNodeAndOutlivesItOnlyForItsHolder) {
    VQSObject kept = nullptr;
    {
        Ref document(parse(kForm));
        ASSERT_NE(document.o, nullptr);
        Ref root;
        ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
        Ref page(first_element(root));
        Ref field(first_element(page));
        ASSERT_NE(field.o, nullptr);

        VQSObject again = nullptr, pageForm = nullptr;
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &kept), 0);
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &again), 0);
        EXPECT_EQ(again, kept);
        Ref back;
        ASSERT_EQ(OMUtils_ConvertToNode(kept, back.out()), 0);
        EXPECT_EQ(back.o, field.o);
        // The page's form node nobody holds: it goes with the document.
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(page, &pageForm), 0);
        ASSERT_NE(pageForm, nullptr);
        ASSERT_EQ(VQSObject_AddRef(kept), 0); // the test holds the field's form node
        EXPECT_EQ(refs(kept), 2);
    }
    // Every reference to the document and its nodes is gone, so is the document: the held
    // form node lost only the DOM's reference and stands for no DOM node any more.
    EXPECT_EQ(refs(kept), 1);
    VQSObject node = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(OMUtils_ConvertToNode(kept, &node), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(VQSObject_ReleaseRef(kept), 0);
}

// Form nodes end with their documents and are made again, from the object system's pool,
// for the nodes of the next document: each one stands for its own new DOM node and forgets
// it when that document goes, while a form node held from the first document keeps
// standing for none.
TEST(OMUtilsSystem, FormNodesMadeAgainForANewDocumentFollowTheirNewNodes) {
    VQSObject held = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        VQSObject made[3] = {};
        {
            Ref document(parse(kForm));
            ASSERT_NE(document.o, nullptr);
            Ref root;
            ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
            Ref page(first_element(root));
            Ref field(first_element(page));
            ASSERT_NE(field.o, nullptr);
            const VQSObject nodes[3] = {root.o, page.o, field.o};
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(OMUtils_ConvertToFormNodeP(nodes[i], &made[i]), 0);
                ASSERT_NE(made[i], nullptr);
                Ref back;
                ASSERT_EQ(OMUtils_ConvertToNode(made[i], back.out()), 0);
                EXPECT_EQ(back.o, nodes[i]);
            }
            if (round == 0) {
                held = made[2];
                ASSERT_EQ(VQSObject_AddRef(held), 0);
            }
        }
        VQSObject node = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(OMUtils_ConvertToNode(held, &node), 0);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(refs(held), 1);
    }
    EXPECT_EQ(VQSObject_ReleaseRef(held), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
