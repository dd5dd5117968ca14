# tb_generate(<target>
#   SET <name>                 name of the set (its location table: <name>_locations.*)
#   INTERFACES <name>...       the interfaces the definitions hold (the outputs follow)
#   DEFINITIONS <file>...      definition files (TOML)
#   [PROFILES <file>]          profiles file (default: idl/profiles.toml)
#   [ROOT <dir>]               folder that definition names are relative to (default: idl)
#   [USES <target>]            library whose headers the generated code includes
#                              (default: capilib_static)
#   [BASES <file>...])         definitions of other sets that these derive from (resolved
#                              with them, nothing emitted for them)
#
# Runs the generator at build time into ${CMAKE_CURRENT_BINARY_DIR}/gen and makes
# <target> an object library of the generated C functions. The outputs are known at
# configure time from INTERFACES; unchanged files keep their time stamps (Ninja
# re-stats the outputs), so only what changed recompiles; the generator refuses a set whose definitions hold
# other interfaces. The generator's sources are dependencies, so editing it rebuilds.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

set(TB_GENERATOR_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/gen")

function(tb_generate target)
  cmake_parse_arguments(G "" "SET;PROFILES;ROOT;USES" "INTERFACES;DEFINITIONS;BASES" ${ARGN})
  if(NOT G_USES)
    set(G_USES capilib_static)
  endif()
  if(NOT G_PROFILES)
    set(G_PROFILES "${PROJECT_SOURCE_DIR}/idl/profiles.toml")
  endif()
  if(NOT G_ROOT)
    set(G_ROOT "${PROJECT_SOURCE_DIR}/idl")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/gen")
  set(outputs "${out}/${G_SET}_locations.h" "${out}/${G_SET}_locations.cpp")
  set(sources "${out}/${G_SET}_locations.cpp")
  foreach(name ${G_INTERFACES})
    list(APPEND outputs "${out}/${name}.h" "${out}/${name}_impl.h" "${out}/${name}_stub.cpp")
    list(APPEND sources "${out}/${name}_stub.cpp")
  endforeach()
  file(GLOB_RECURSE generator_sources CONFIGURE_DEPENDS
    "${TB_GENERATOR_DIR}/tbgen.py" "${TB_GENERATOR_DIR}/tbgen/*.py")
  list(JOIN G_INTERFACES "," expect)
  set(base_args "")
  foreach(b ${G_BASES})
    list(APPEND base_args --bases "${b}")
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} -B "${TB_GENERATOR_DIR}/tbgen.py"
            --profiles "${G_PROFILES}" --root "${G_ROOT}" --out "${out}"
            --set "${G_SET}" --expect "${expect}" ${base_args} ${G_DEFINITIONS}
    DEPENDS ${G_DEFINITIONS} ${G_BASES} "${G_PROFILES}" ${generator_sources}
    COMMENT "Generating the C functions of ${G_SET}"
    VERBATIM)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC ${G_USES})
endfunction()

# tb_generate_family(<target> SET <name> DIR <folder>): one interface per definition file
# <folder>/<Interface>.toml; the interface list follows the file names. BASE_DIRS: folders
# of other families whose interfaces these derive from (their headers must be generated
# first: the caller orders the targets).
function(tb_generate_family target)
  cmake_parse_arguments(F "" "SET;DIR;USES" "BASE_DIRS" ${ARGN})
  set(bases "")
  foreach(d ${F_BASE_DIRS})
    file(GLOB bdefs CONFIGURE_DEPENDS "${d}/*.toml")
    list(SORT bdefs)
    list(APPEND bases ${bdefs})
  endforeach()
  file(GLOB defs CONFIGURE_DEPENDS "${F_DIR}/*.toml")
  list(SORT defs)
  set(names "")
  foreach(def ${defs})
    get_filename_component(n "${def}" NAME_WE)
    list(APPEND names "${n}")
  endforeach()
  if(NOT names)
    # An empty family still makes a (source-less) object library for its users.
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/gen/${F_SET}_empty.cpp")
    file(WRITE "${empty}" "// The ${F_SET} family holds no interface yet.\n")
    add_library(${target} OBJECT "${empty}")
    target_link_libraries(${target} PUBLIC ${F_USES})
    return()
  endif()
  tb_generate(${target} SET ${F_SET} INTERFACES ${names} DEFINITIONS ${defs} USES ${F_USES}
    BASES ${bases})
endfunction()

# tb_generate_legacy(<var> MODE capi|core DIR <folder>): runs the legacy-table generator
# over <folder>/*.toml (one family per file, <family>.toml) into
# ${CMAKE_CURRENT_BINARY_DIR}/gen/legacy and sets <var> to the sources to compile: the
# forwarders (capi) or the core's table (core). The public headers
# (gen/legacy/tamberly/legacy_<family>.h) are written in both modes.
function(tb_generate_legacy var)
  cmake_parse_arguments(L "" "MODE;DIR" "" ${ARGN})
  # Callable from any folder: the generator's place and Python are found from here.
  find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
  set(TB_GENERATOR_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/gen")
  file(GLOB tables CONFIGURE_DEPENDS "${L_DIR}/*.toml")
  list(SORT tables)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/gen/legacy")
  set(outputs "")
  set(sources "")
  foreach(t ${tables})
    get_filename_component(n "${t}" NAME_WE)
    list(APPEND outputs "${out}/tamberly/legacy_${n}.h")
    if(L_MODE STREQUAL "capi")
      list(APPEND outputs "${out}/legacy_${n}_forward.cpp")
      list(APPEND sources "${out}/legacy_${n}_forward.cpp")
    endif()
  endforeach()
  if(L_MODE STREQUAL "core")
    list(APPEND outputs "${out}/legacy_core_table.cpp")
    list(APPEND sources "${out}/legacy_core_table.cpp")
  endif()
  file(GLOB_RECURSE generator_sources CONFIGURE_DEPENDS
    "${TB_GENERATOR_DIR}/tbgen.py" "${TB_GENERATOR_DIR}/tbgen/*.py")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} -B "${TB_GENERATOR_DIR}/tbgen.py" legacy
            --mode ${L_MODE} --out "${out}" ${tables}
    DEPENDS ${tables} ${generator_sources}
    COMMENT "Generating the legacy functions (${L_MODE})"
    VERBATIM)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# tb_generate_skels(<sources-var>
#   SET <name>                 name of the set (its header: <name>_skels.h)
#   DECLARED <file>...         definitions of the interfaces the module declares
#   [BASES <file>...]          every other definition they resolve against
#   [COMMENT <text>])
#
# Runs the generator's declaration output at build time into ${CMAKE_CURRENT_BINARY_DIR}/gen:
# one <interface>_skel.cpp per declared interface (its registration and default bodies)
# and <name>_skels.h. Sets <sources-var> to those sources with the declarations' shared
# frame, for the module's target.
function(tb_generate_skels sources_var)
  cmake_parse_arguments(G "" "SET;COMMENT" "DECLARED;BASES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/gen")
  set(names "")
  set(skels "")
  foreach(def ${G_DECLARED})
    get_filename_component(n "${def}" NAME_WE)
    list(APPEND names "${n}")
    list(APPEND skels "${out}/${n}_skel.cpp")
  endforeach()
  list(JOIN names "," expect)
  set(base_args "")
  foreach(def ${G_BASES})
    list(APPEND base_args --bases "${def}")
  endforeach()
  file(GLOB_RECURSE generator_sources CONFIGURE_DEPENDS
    "${TB_GENERATOR_DIR}/tbgen.py" "${TB_GENERATOR_DIR}/tbgen/*.py")
  add_custom_command(
    OUTPUT ${skels} "${out}/${G_SET}_skels.h"
    COMMAND ${Python3_EXECUTABLE} -B "${TB_GENERATOR_DIR}/tbgen.py" --skel
            --profiles "${PROJECT_SOURCE_DIR}/idl/profiles.toml" --root "${PROJECT_SOURCE_DIR}/idl"
            --out "${out}" --set ${G_SET} --expect "${expect}" ${base_args} ${G_DECLARED}
    DEPENDS ${G_DECLARED} ${G_BASES} "${PROJECT_SOURCE_DIR}/idl/profiles.toml" ${generator_sources}
    COMMENT "${G_COMMENT}"
    VERBATIM)
  set(${sources_var} ${skels} "${PROJECT_SOURCE_DIR}/capilib/src/skel/skel_frame.cpp" PARENT_SCOPE)
endfunction()
