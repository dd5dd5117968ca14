# Copies the public headers into the staged installation's include folder: the hand-written
# ones of include/ and the generated ones of the API library (its interfaces' C functions,
# their implementation sides and the legacy families under tamberly/). The generated
# location tables are the library's own and stay out. Run with cmake -P and
# -DSOURCE_INCLUDE=… -DGEN_DIR=… -DGEN_LEGACY_DIR=… -DDEST=…; a header whose content did
# not change keeps its time stamp.
foreach(var SOURCE_INCLUDE GEN_DIR GEN_LEGACY_DIR DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_headers.cmake needs -D${var}=…")
  endif()
endforeach()

function(stage_from root pattern)
  file(GLOB_RECURSE headers RELATIVE "${root}" "${root}/${pattern}")
  foreach(h IN LISTS headers)
    if(h MATCHES "_locations\\.h$")
      continue()
    endif()
    get_filename_component(sub "${h}" DIRECTORY)
    file(MAKE_DIRECTORY "${DEST}/${sub}")
    file(COPY_FILE "${root}/${h}" "${DEST}/${h}" ONLY_IF_DIFFERENT)
  endforeach()
endfunction()

stage_from("${SOURCE_INCLUDE}" "*.h")
file(GLOB generated RELATIVE "${GEN_DIR}" "${GEN_DIR}/*.h")
foreach(h IN LISTS generated)
  if(NOT h MATCHES "_locations\\.h$")
    file(COPY_FILE "${GEN_DIR}/${h}" "${DEST}/${h}" ONLY_IF_DIFFERENT)
  endif()
endforeach()
stage_from("${GEN_LEGACY_DIR}" "tamberly/*.h")
