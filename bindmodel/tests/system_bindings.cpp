// Bindings of the data model with the system started: bound form options and instance
// nodes kept in step both ways, through the item's format and field templates.
#include "bindmodel_fixture.h"

#include "Binding.h"
#include "Container.h"
#include "OMNode.h"
#include "OMUtils.h"

using namespace bmtest;

namespace {

struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject p) : o(p) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

std::string form_with(const std::string &bindings) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\" xmlns:xfdl=\"" + kXfdl65 +
           "\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\">\n"
           "      <bindmodel>\n"
           "         <instances>\n"
           "            <instance id=\"data\">\n"
           "               <data xmlns=\"\"><name>Ada</name><code>1234</code><person id=\"p1\"/></data>\n"
           "            </instance>\n"
           "         </instances>\n"
           "         <bindings>\n" +
           bindings +
           "         </bindings>\n"
           "      </bindmodel>\n"
           "   </global></globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"/>\n"
           "      <field sid=\"NAME\"><value>Grace</value></field>\n"
           "      <field sid=\"CODE\"><format><datatype>string</datatype><template>##/##</template></format>"
           "<value></value></field>\n"
           "   </page>\n"
           "</XFDL>\n";
}

std::string bind(const std::string &ref, const std::string &option, const std::string &extra = "") {
    return "<bind><instanceid>data</instanceid><ref>" + ref + "</ref><boundoption>" + option + "</boundoption>" +
           extra + "</bind>\n";
}

// The `bindings` element of the form's model (a new reference).
VQSObject bindings_element(const Form &form) {
    VQSObject global = element_by_sid(form.root, u"global");
    VQSObject out = nullptr;
    if (global) {
        VQSObject item = element_by_sid(global, u"global");
        if (item) Element_GetSingleByReferenceW(item, u"xfdl", u"bindmodel[bindings]", 0x70000, item, &out);
        if (item) VQSObject_ReleaseRef(item);
        VQSObject_ReleaseRef(global);
    }
    return out;
}

TEST(Bindings, NodeFactoriesMakeTheContainerAndItsBindings) {
    Form form;
    ASSERT_TRUE(read_form(form_with(bind("[0][name]", "PAGE1.NAME.value") + bind("[0][code]", "PAGE1.CODE.value")),
                          form));
    Obj element(bindings_element(form));
    ASSERT_NE(element.o, nullptr);
    Obj container;
    ASSERT_EQ(OMUtils_ParseNode(element, container.out()), 0);
    ASSERT_NE(container.o, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(container, u"com.Tamberly.bindmodel.XFDL60Bindings"), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Container_GetElementsByListNameW(container, u"Bindings", &list, &count), 0);
    ASSERT_EQ(count, 2);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(VQSObject_IsInstanceOfW(list[i], u"com.Tamberly.bindmodel.XFDL60Binding"), 0);
        TBWChar *ref = reinterpret_cast<TBWChar *>(1);
        EXPECT_EQ(Binding_GetRefW(list[i], &ref), 0);
        EXPECT_EQ(ref, nullptr); // no setting read before the first rebuild
    }
    VQSObject_ReleaseRefListW(list, count);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
