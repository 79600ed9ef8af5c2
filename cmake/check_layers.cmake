# The folders of src/ include only downward.  The order, from the ground
# up, is the one the README's layout section writes down (the line with
# "from the ground up:"); a source file may include its own folder's
# headers, the public headers (mboxfilter/) and those of lower folders,
# never a higher folder's; only input/ touches the reader's block fields.
# Every folder of src/ must stand in the order,
# and every folder of tests/ mirrors one of src/ (beside the test
# support, the built-library, package and data folders).
#
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/layer_order.cmake")
mbox_read_layer_order("${SOURCE_DIR}/README.md" "README.md" order)

set(failures "")

file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(folder "${entry}" NAME)
    list(FIND order "${folder}" rank)
    if(rank LESS 0)
      list(APPEND failures "src/${folder}/ is not in the README's folder order")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.inc")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  list(FIND order "${folder}" own)
  if(own LESS 0)
    continue()  # reported above (or a file directly in src/)
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
    if(NOT path MATCHES "/")
      continue()  # a file beside the includer (a generated table)
    endif()
    string(REGEX MATCH "^[^/]+" target "${path}")
    if(target STREQUAL "mboxfilter")
      continue()  # the public headers
    endif()
    list(FIND order "${target}" rank)
    if(rank LESS 0)
      list(APPEND failures "src/${source} includes \"${path}\": ${target}/ is not a folder of the order")
    elseif(rank GREATER own)
      list(APPEND failures "src/${source} (${folder}) includes \"${path}\" from the higher folder ${target}")
    endif()
  endforeach()
endforeach()

# Only input touches its reader's block fields; the others use the run
# interface (Buffered, Consume) and the byte operations.
foreach(source IN LISTS sources)
  if(source MATCHES "^input/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" touches REGEX "->(bytesLeft|bytesValid|bufferPos|cursor|bufferSize|buffer)([^A-Za-z0-9_]|$)")
  if(touches)
    list(APPEND failures "src/${source} touches the reader's block fields (bytesLeft, cursor, ...)")
  endif()
endforeach()

set(test_support support library package data)
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/tests/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(folder "${entry}" NAME)
    list(FIND order "${folder}" rank)
    list(FIND test_support "${folder}" supporting)
    if(rank LESS 0 AND supporting LESS 0)
      list(APPEND failures "tests/${folder}/ mirrors no folder of src/")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The folders do not include only downward:\n  ${text}")
endif()
list(JOIN order " < " text)
message(STATUS "include order holds: ${text}")
