# The web-service definitions that the Java binding serves: the WSDL object model, its
# factory, reader and writer, the WSIF invocation interfaces, and the qualified names and
# SAX input sources they pass. The binding's natives and Java classes and the bridge's
# table of Java method names are generated from the same list.
file(GLOB TB_JAVA_WS_DEFINITIONS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/idl/wsdl/*.toml)
list(SORT TB_JAVA_WS_DEFINITIONS)
list(APPEND TB_JAVA_WS_DEFINITIONS ${PROJECT_SOURCE_DIR}/idl/dom/QName.toml
  ${PROJECT_SOURCE_DIR}/idl/dom/SAXInputSource.toml)
