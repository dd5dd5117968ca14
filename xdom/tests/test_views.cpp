// The view classes: both methods refuse with 144 and leave their output none.
#include "xdom_fixture.h"

#include "AbstractView.h"
#include "AbstractView_impl.h"
#include "DocumentView.h"
#include "DocumentView_impl.h"
#include "core_internals.h"
#include "module/classes.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

// Declares the two view interfaces before the test body registers the concrete classes.
class Views : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        // The interfaces, as the interface module declares them.
        static AbstractView_EPV av{nullptr, AbstractView_SlotCount, AbstractView_VERSION, nullptr};
        // Like the table above, it is static so that its address outlives SetUp, and it carries
        // only a slot count and a version, with null pointers for the rest.
        static DocumentView_EPV dv{nullptr, DocumentView_SlotCount, DocumentView_VERSION, nullptr};
        ASSERT_EQ(tb::core::register_interface_class(u"com.Tamberly.dom.views.AbstractView", u"com.vexo.VQSObject",
                                                     VQS_ROOT_VERSION, {nullptr, reinterpret_cast<EPV *>(&av)},
                                                     AbstractView_MethodNames, 1, 1),
                  0);
        ASSERT_EQ(tb::core::register_interface_class(u"com.Tamberly.dom.views.DocumentView", u"com.vexo.VQSObject",
                                                     VQS_ROOT_VERSION, {nullptr, reinterpret_cast<EPV *>(&dv)},
                                                     DocumentView_MethodNames, 1, 1),
                  0);
    }
};

TEST_F(Views, BothMethodsRefuseWith144AndLeaveTheirOutputNone) {
    ASSERT_EQ(VQS_XercesAbstractView_RegisterClass(), 0);
    ASSERT_EQ(VQS_XercesDocumentView_RegisterClass(), 0);
    struct Row {
        const char16_t *cls;
        int32_t (*call)(VQSObject, VQSObject *);
        // Where the refusal is recorded. It differs between the two methods, so a row passes only
        // if its own method reported the error.
        int32_t location;
    };
    // Each row pairs a class with the one method it is asked for: the first must record 3101 with
    // 144, the second 3106 with 144.
    for (const Row &r : {Row{u"com.Tamberly.dom.views.xerces.XercesAbstractView", &AbstractView_GetDocument, 3101},
                         Row{u"com.Tamberly.dom.views.xerces.XercesDocumentView", &DocumentView_GetDefaultView, 3106}}) {
        VQSObject view = VQSObject_AllocateObjectW(r.cls, kClassVersion, 0, 0);
        ASSERT_NE(view, nullptr);
        Recorder rec;
        // Starts as the view itself, not null, so a method that returned -1 without touching its
        // output would fail the null check below.
        VQSObject out = view;
        EXPECT_EQ(r.call(view, &out), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(Recorder::has(r.location, 144));
        // Only the allocation's reference is given back: out borrowed the pointer without taking
        // one.
        VQSObject_ReleaseRef(view);
    }
}

} // namespace
