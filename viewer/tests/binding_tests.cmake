# Tests of the format checks and the signing ceremony with the viewer's dialogs (included by
# viewer/program/CMakeLists.txt).
if(TB_BUILD_TESTS AND TARGET Qt6::Test)
  # Signing off screen with the viewer's dialogs in the signing modules: an openssl-made
  # PKI whose key is sealed with a password, RozUr over the stand-in capture library of the
  # engine's tests, and the click-wrap consent in the signing dialogs' Qt window; a signed
  # form changed behind its back, taken by the viewer's document and reported.
  tb_add_gtest(viewer_signing SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_signing.cpp LIBS viewer_page viewer_program Qt6::Test)
  target_include_directories(viewer_signing PRIVATE ${PROJECT_SOURCE_DIR}/viewerkit/tests)
  target_compile_definitions(viewer_signing PRIVATE TB_STAGED_INI="${CMAKE_BINARY_DIR}/examples/TamberlyAPI.ini"
    TB_FONTS_CONF="${TB_UI_FONTS_CONF}" TB_VIEWER_FORMS="${PROJECT_SOURCE_DIR}/viewer/tests/forms"
    TB_VIEWER_TESTS="${PROJECT_SOURCE_DIR}/viewer/tests" TB_FAKEPEN_LIBRARY="$<TARGET_FILE:fakepen>")
  add_dependencies(viewer_signing core msgs_en viewmsgs_en nodecompat formmodel xdom dom compute bindmodel sealstage
    winseal penseal oldseal clickseal fakepen sealui_qt)
endif()

if(TB_BUILD_TESTS AND TARGET Qt6::Test)
  # The window keeps answering while a signer's revocation list is waited for: every call of
  # the viewer's sources into verification or demographics, against real local list servers
  # (silent, slow, answering) of signers made by openssl.
  tb_add_gtest(viewer_signing_waits SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_signing_waits.cpp LIBS viewer_page viewer_program Qt6::Test)
  target_include_directories(viewer_signing_waits PRIVATE ${PROJECT_SOURCE_DIR}/viewerkit/tests)
  target_compile_definitions(viewer_signing_waits PRIVATE TB_STAGED_INI="${CMAKE_BINARY_DIR}/examples/TamberlyAPI.ini"
    TB_FONTS_CONF="${TB_UI_FONTS_CONF}" TB_VIEWER_FORMS="${PROJECT_SOURCE_DIR}/viewer/tests/forms"
    TB_VIEWER_TESTS="${PROJECT_SOURCE_DIR}/viewer/tests" TB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TB_CAPI_GEN="${CMAKE_BINARY_DIR}/capilib/gen")
  add_dependencies(viewer_signing_waits core msgs_en viewmsgs_en nodecompat formmodel xdom dom compute bindmodel
    sealstage winseal penseal oldseal clickseal sealui_qt)
endif()

if(TB_BUILD_TESTS AND TARGET Qt6::Test)
  # Format checks before an action on a built page, the boxes answered by a script.
  tb_add_gtest(viewer_format_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_format_checks.cpp LIBS viewer_page Qt6::Test)
  target_include_directories(viewer_format_checks PRIVATE ${PROJECT_SOURCE_DIR}/viewerkit/tests)
  target_compile_definitions(viewer_format_checks PRIVATE TB_STAGED_INI="${CMAKE_BINARY_DIR}/examples/TamberlyAPI.ini"
    TB_FONTS_CONF="${TB_UI_FONTS_CONF}" TB_VIEWER_FORMS="${PROJECT_SOURCE_DIR}/viewer/tests/forms")
  add_dependencies(viewer_format_checks core msgs_en viewmsgs_en nodecompat formmodel xdom dom compute bindmodel)
endif()

if(TB_BUILD_TESTS AND TARGET Qt6::Test)
  # The layout security test of signatures: signed in the viewer with the openssl-made PKI,
  # the page string rebuilt by Python and the recorded digest read by xmllint.
  tb_add_gtest(viewer_signing_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_signing_layout.cpp LIBS viewer_page Qt6::Test)
  target_include_directories(viewer_signing_layout PRIVATE ${PROJECT_SOURCE_DIR}/viewerkit/tests)
  target_compile_definitions(viewer_signing_layout PRIVATE TB_STAGED_INI="${CMAKE_BINARY_DIR}/examples/TamberlyAPI.ini"
    TB_FONTS_CONF="${TB_UI_FONTS_CONF}" TB_VIEWER_FORMS="${PROJECT_SOURCE_DIR}/viewer/tests/forms"
    TB_VIEWER_TESTS="${PROJECT_SOURCE_DIR}/viewer/tests")
  add_dependencies(viewer_signing_layout core msgs_en viewmsgs_en nodecompat formmodel xdom dom compute bindmodel
    sealstage winseal penseal oldseal clickseal sealui_qt)
endif()
