# tb_resources(<target> TABLE <name> ENTRIES <type> <id> <file> [<type> <id> <file>...])
#
# Compiles resources into a module: a C source (generated at build time from the files)
# that defines `const TBResourceTable <name>` (tamberly/locale_resources.h) holding one
# entry per resource, keyed by type code (0 raw data, 2 bitmap, 5 dialog, ...) and 16-bit
# id, with the file's bytes exactly as stored. The module registers the table with
# VQSRegisterResourceTable and hands the answered handle to its bundle. A file that
# changes regenerates the source.
set(TB_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TbResourcesEmbed.cmake")

function(tb_resources target)
  cmake_parse_arguments(R "" "TABLE" "ENTRIES" ${ARGN})
  list(LENGTH R_ENTRIES n)
  math(EXPR rest "${n} % 3")
  if(NOT R_TABLE OR n EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "tb_resources(${target}): TABLE and triples of <type> <id> <file> are needed")
  endif()
  set(files "")
  set(entries "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET R_ENTRIES ${i} type)
    list(GET R_ENTRIES ${j} id)
    list(GET R_ENTRIES ${k} file)
    if(NOT type MATCHES "^([0-9]|10)$" OR NOT id MATCHES "^[0-9]+$" OR id GREATER 65535)
      message(FATAL_ERROR "tb_resources(${target}): type ${type} or id ${id} out of range")
    endif()
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
    string(APPEND entries "${type}:${id}:${file};")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/gen/${target}_resources.c")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DTABLE=${R_TABLE}" "-DENTRIES=${entries}" "-DOUT=${out}" -P "${TB_RESOURCES_SCRIPT}"
    DEPENDS ${files} "${TB_RESOURCES_SCRIPT}"
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
