# The object model's event and listener definitions that the Java binding serves beside
# the definitions of idl/vqs: the binding's natives and Java classes, and the bridge's table
# of Java method names, are generated from the same list.
set(TB_JAVA_EVENT_DEFINITIONS "")
foreach(n EventObject ActionEvent ActionListener ContainerEvent ContainerListener PropertyChangeEvent
    PropertyChangeListener)
  list(APPEND TB_JAVA_EVENT_DEFINITIONS "${PROJECT_SOURCE_DIR}/idl/om/${n}.toml")
endforeach()
# The DOM's definitions: Java code calls the DOM through the binding's natives and implements
# its listeners, filters and resolvers, which C code calls.
file(GLOB TB_JAVA_DOM_DEFINITIONS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/idl/dom/*.toml)
list(SORT TB_JAVA_DOM_DEFINITIONS)
