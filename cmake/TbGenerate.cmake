# tb_generate(<target>
#   SET <name>                 name of the set (its location table: <name>_locations.*)
#   INTERFACES <name>...       the interfaces the definitions hold (the outputs follow)
#   DEFINITIONS <file>...      definition files (TOML)
#   [PROFILES <file>]          profiles file (default: idl/profiles.toml)
#   [ROOT <dir>])              folder that definition names are relative to (default: idl)
#
# Runs the generator at build time into ${CMAKE_CURRENT_BINARY_DIR}/gen and makes
# <target> an object library of the generated C functions. The outputs are known at
# configure time from INTERFACES; unchanged files keep their time stamps (Ninja
# re-stats the outputs), so only what changed recompiles; the generator refuses a set whose definitions hold
# other interfaces. The generator's sources are dependencies, so editing it rebuilds.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

set(TB_GENERATOR_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/gen")

function(tb_generate target)
  cmake_parse_arguments(G "" "SET;PROFILES;ROOT" "INTERFACES;DEFINITIONS" ${ARGN})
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
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} -B "${TB_GENERATOR_DIR}/tbgen.py"
            --profiles "${G_PROFILES}" --root "${G_ROOT}" --out "${out}"
            --set "${G_SET}" --expect "${expect}" ${G_DEFINITIONS}
    DEPENDS ${G_DEFINITIONS} "${G_PROFILES}" ${generator_sources}
    COMMENT "Generating the C functions of ${G_SET}"
    VERBATIM)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC capilib_static)
endfunction()
