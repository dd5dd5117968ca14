// The Java form of the methods of the system's interfaces, for calls from C into Java
// objects that implement them.
//
// The C proxies of a Java object's interface name each call by the interface and an
// operation: in the current package the newer class name and the definition's Java name
// ("com.Tamberly.io.DataPool", "dPClose"), in the older package the class name and the C
// method name ("com.vexo.io.DataPool", "DPClose"). The Java interfaces generated from the
// same definitions declare the method under its Java name ("close", "Close") with their
// own descriptor. The table, generated from the definitions, maps the one to the other.
#pragma once

#include <string_view>

namespace tb::core::java {

struct JavaMethodName {
    const char *interface_name; // as the proxy's request names it
    const char *operation;      // as the proxy's request names it
    const char *java_name;      // as the Java interface declares it
    const char *descriptor;     // its JNI descriptor
};

// The row of the interface's operation, or null when the definitions hold none (a Java
// class of its own, called by the operation's own name).
const JavaMethodName *find_java_method(std::string_view interfaceName, std::string_view operation);

} // namespace tb::core::java
