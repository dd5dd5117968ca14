# Copies the public headers into the staged installation's include folder (DEST, the one
# folder a program's compiler is pointed at): the hand-written ones of include/ (under
# tamberly/) and the generated ones of the API library (its interfaces' C functions and
# their implementation sides at the top, the legacy families under tamberly/). The
# generated location tables are the library's own and stay out. Run with cmake -P and
# -DSOURCE_INCLUDE=… -DGEN_DIR=… -DGEN_LEGACY_DIR=… -DDEST=…; a header whose content did
# not change keeps its time stamp, and a file of DEST that is no longer a public header is
# removed (as is anything else in the include folder above DEST), so the staged set is
# always exactly the public one.
cmake_policy(VERSION 3.25)
foreach(var SOURCE_INCLUDE GEN_DIR GEN_LEGACY_DIR DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_headers.cmake needs -D${var}=…")
  endif()
endforeach()

set(staged "")
function(stage_one from to)
  get_filename_component(sub "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${DEST}/${sub}")
  file(COPY_FILE "${from}" "${DEST}/${to}" ONLY_IF_DIFFERENT)
  set(staged ${staged} "${to}" PARENT_SCOPE)
endfunction()

function(stage_from root pattern)
  file(GLOB_RECURSE headers RELATIVE "${root}" "${root}/${pattern}")
  foreach(h IN LISTS headers)
    if(NOT h MATCHES "_locations\\.h$")
      stage_one("${root}/${h}" "${h}")
    endif()
  endforeach()
  set(staged ${staged} PARENT_SCOPE)
endfunction()

stage_from("${SOURCE_INCLUDE}" "*.h")
file(GLOB generated RELATIVE "${GEN_DIR}" "${GEN_DIR}/*.h")
foreach(h IN LISTS generated)
  if(NOT h MATCHES "_locations\\.h$")
    stage_one("${GEN_DIR}/${h}" "${h}")
  endif()
endforeach()
stage_from("${GEN_LEGACY_DIR}" "tamberly/*.h")

get_filename_component(include_root "${DEST}" DIRECTORY)
get_filename_component(own "${DEST}" NAME)
list(TRANSFORM staged PREPEND "${own}/")
file(GLOB_RECURSE present RELATIVE "${include_root}" "${include_root}/*")
foreach(f IN LISTS present)
  if(NOT f IN_LIST staged)
    file(REMOVE "${include_root}/${f}")
  endif()
endforeach()
