# The installation a program builds against: the staged installation (build/stage) holds,
# beside the library and the modules, every public header (include/tamberly/, the one
# folder the compiler is pointed at, as GLib and libxml2 keep theirs), a pkg-config file
# (lib/pkgconfig/tamberly.pc), a CMake package (lib/cmake/Tamberly) and a TamberlyAPI.ini
# that binds a program to the installation's modules (share/tamberly; bin/ has one for the
# installed programs). `cmake --install` copies the staged installation to its prefix as
# it is: the pkg-config file and the package find everything from their own place, and the
# .ini files name the modules from their own folder, so they serve the stage and any
# prefix alike, also after the folder was moved as a whole.
include(CMakePackageConfigHelpers)

set(TB_STAGE_INCLUDE "${TB_STAGE_DIR}/include/tamberly")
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
# An installation's own TamberlyAPI.ini: the modules (API/) named from the file's folder,
# which lies <up> below the installation's top.
function(tb_write_installation_ini file up comment)
  file(WRITE "${file}" "; ${comment}\n; The installation is named from this file's folder, so it may be moved as a whole.\n"
    "[global]\ndefaultPath = ${up}\n[API]\n* = API\n")
endfunction()
tb_write_installation_ini(${TB_STAGE_DIR}/share/tamberly/TamberlyAPI.ini ../..
  "Binds a program to this installation's modules (TAMBERLY_INI names this file).")
tb_write_installation_ini(${TB_STAGE_DIR}/bin/TamberlyAPI.ini ..
  "Binds the programs of this folder to this installation's modules.")

# Every program, library and module of the staged installation finds the libraries it
# links (libcapilib.so.<major> in lib/) relative to its own place ($ORIGIN), never by a
# path into the build tree: the installation copies these files as they are, and may be
# moved. The walk runs once every folder has defined its targets.
function(tb_stage_runpaths dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      get_target_property(lib_out ${t} LIBRARY_OUTPUT_DIRECTORY)
      get_target_property(bin_out ${t} RUNTIME_OUTPUT_DIRECTORY)
      foreach(out IN ITEMS "${lib_out}" "${bin_out}")
        string(FIND "${out}/" "${TB_STAGE_DIR}/" at)
        if(at EQUAL 0)
          set_target_properties(${t} PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
        endif()
      endforeach()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tb_stage_runpaths("${sub}")
  endforeach()
endfunction()
tb_stage_runpaths("${PROJECT_SOURCE_DIR}")

install(DIRECTORY ${TB_STAGE_DIR}/ DESTINATION . USE_SOURCE_PERMISSIONS)
