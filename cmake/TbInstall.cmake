# The installation a program builds against: the staged installation (build/stage) holds,
# beside the library and the modules, every public header (include/), a pkg-config file
# (lib/pkgconfig/tamberly.pc), a CMake package (lib/cmake/Tamberly) and a TamberlyAPI.ini
# that binds a program to the installation's modules (share/tamberly). `cmake --install`
# copies the staged installation to its prefix and rewrites the .ini files there to name
# the installed modules. The pkg-config file and the package find everything from their
# own place, so they serve the stage and any prefix alike.
include(CMakePackageConfigHelpers)

set(TB_STAGE_INCLUDE "${TB_STAGE_DIR}/include")
add_custom_target(tb_stage_headers ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_INCLUDE=${PROJECT_SOURCE_DIR}/include -DGEN_DIR=${CAPILIB_GEN_DIR}
    -DGEN_LEGACY_DIR=${CAPILIB_GEN_DIR}/legacy -DDEST=${TB_STAGE_INCLUDE}
    -P ${CMAKE_CURRENT_LIST_DIR}/install/stage_headers.cmake
  COMMENT "Staging the public headers"
  VERBATIM)
# The generated headers exist once the API library's sources are generated.
add_dependencies(tb_stage_headers capilib)

# The legacy Java family's header includes jni.h: its folders go with the flags.
set(TB_PC_EXTRA_CFLAGS "")
set(TB_CMAKE_EXTRA_INCLUDES "")
foreach(dir IN LISTS JAVA_INCLUDE_PATH JAVA_INCLUDE_PATH2)
  if(dir)
    string(APPEND TB_PC_EXTRA_CFLAGS " -I${dir}")
    string(APPEND TB_CMAKE_EXTRA_INCLUDES ";${dir}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/tamberly.pc.in ${TB_STAGE_DIR}/lib/pkgconfig/tamberly.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/TamberlyConfig.cmake.in
  ${TB_STAGE_DIR}/lib/cmake/Tamberly/TamberlyConfig.cmake @ONLY)
write_basic_package_version_file(${TB_STAGE_DIR}/lib/cmake/Tamberly/TamberlyConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
file(WRITE ${TB_STAGE_DIR}/share/tamberly/TamberlyAPI.ini
  "; Binds a program to this installation's modules (TAMBERLY_INI, or a copy beside the program).\n[API]\n* = ${TB_API_DIR}\n")

install(DIRECTORY ${TB_STAGE_DIR}/ DESTINATION . USE_SOURCE_PERMISSIONS)
# The staged .ini files name the build's folders; the installed ones name the prefix's.
install(CODE [[
  set(_tb_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_tb_api "${CMAKE_INSTALL_PREFIX}/API")
  file(WRITE "${_tb_root}/share/tamberly/TamberlyAPI.ini"
    "; Binds a program to this installation's modules (TAMBERLY_INI, or a copy beside the program).\n[API]\n* = ${_tb_api}\n")
  if(EXISTS "${_tb_root}/bin/TamberlyAPI.ini")
    file(WRITE "${_tb_root}/bin/TamberlyAPI.ini"
      "; Binds the installed programs to this installation's modules.\n[API]\n* = ${_tb_api}\n")
  endif()
]])
