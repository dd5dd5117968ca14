// The bridge's table of Java method names, generated from the interface definitions: the
// operation a C proxy names finds the method its generated Java interface declares.
#include <gtest/gtest.h>

#include <string>

#include "java/java_method_names.h"

namespace {

using tb::core::java::find_java_method;

struct Case {
    const char *interface_name;
    const char *operation;
    const char *java_name;  // null: no row
    const char *descriptor;
};

TEST(JavaMethodNames, OperationsOfTheProxiesFindTheJavaDeclarations) {
    const Case cases[] = {
        // Listeners of the object model: the same name on both sides.
        {"com.Tamberly.event.ActionListener", "actionPerformed", "actionPerformed",
         "(Lcom/Tamberly/event/ActionEvent;)V"},
        {"com.Tamberly.event.PropertyChangeListener", "propertyChanged", "propertyChanged",
         "(Lcom/Tamberly/event/PropertyChangeEvent;)V"},
        // The current package's proxies name the definition's Java name, which keeps the
        // C prefix; the Java interface drops it.
        {"com.Tamberly.GenericInterface", "gIIsListener", "isListener", "(I)Z"},
        {"com.Tamberly.io.DataPool", "dPClose", "close", "()V"},
        {"com.Tamberly.vqx.VQXListener", "handleEvent", "handleEvent", "(Lcom/Tamberly/vqx/VQXEvent;)V"},
        // The older package's proxies name the C method.
        {"com.vexo.GenericInterface", "GIIsListener", "IsListener", "(I)Z"},
        {"com.vexo.VQSRunnable", "Run", "Run", "([Lcom/vexo/VQSObject;)V"},
        // No row: a Java class of its own is called by the operation's name.
        {"bridgetest.Service", "twice", nullptr, nullptr},
        {"com.Tamberly.io.DataPool", "close", nullptr, nullptr},
        {"com.Tamberly.io.DataPoo", "dPClose", nullptr, nullptr},
        {"", "", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interface_name) + "." + c.operation);
        const auto *row = find_java_method(c.interface_name, c.operation);
        if (!c.java_name) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->java_name, c.java_name);
        EXPECT_STREQ(row->descriptor, c.descriptor);
    }
}

} // namespace
