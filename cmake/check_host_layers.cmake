# The folders of host/ include only downward, like those of src/
# (check_layers.cmake).  The order, from the ground up, is the one
# docs/host-layers.md writes down (its line with "from the ground up:");
# host/lib, the C interface, stands in it as `lib`.  A file may include
# its own folder's headers, the public headers (mboxfilter/) and those of
# lower folders; never a higher folder's, and never the filter's own
# folders (the host reaches the filter through its exported entry points
# only).  Below the command line (`cli`) no file writes to standard output
# or standard error or ends the process: failures go up as values; the
# system services (`system`) are the exception, being what the command
# line writes with.  Every folder of host/src must stand in the order, and
# every folder of host/tests mirrors one (beside its data folders).  The
# command line (`cli`) is a program over the C interface: besides its own
# folder it includes only the public headers, `formats`, `text` and
# `system`, never the folders of the host's work (loaded, mail, jobs);
# and so do the listing formats (`formats`), which include only `text`
# and `system` below them.
#
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_host_layers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
set(doc "${SOURCE_DIR}/docs/host-layers.md")

include("${CMAKE_CURRENT_LIST_DIR}/layer_order.cmake")
mbox_read_layer_order("${doc}" "docs/host-layers.md" order)
list(FIND order lib lib_rank)
list(FIND order cli cli_rank)
list(FIND order system system_rank)
if(lib_rank LESS 0 OR cli_rank LESS 0 OR system_rank LESS 0)
  message(FATAL_ERROR "docs/host-layers.md: the folder order must name `system`, `lib` and `cli`: ${order_line}")
endif()

set(failures "")

# What the command line and the formats may include beside their own
# folder and mboxfilter/: the program is made of these over libmboxhost.
set(cli_may_include formats text system)
set(formats_may_include text system)

# The folders of host/src, and host/lib as `lib`.
set(folders lib)
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/host/src/*")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(IS_DIRECTORY "${entry}")
    if(name STREQUAL "lib")
      list(APPEND failures "host/src/lib/ would be taken for host/lib")
    endif()
    list(FIND order "${name}" rank)
    if(rank LESS 0)
      list(APPEND failures "host/src/${name}/ is not in the order of docs/host-layers.md")
    endif()
    list(APPEND folders "${name}")
  else()
    list(APPEND failures "host/src/${name} lies in no folder of a layer")
  endif()
endforeach()
# A host folder named like one of the filter's would make the two trees'
# includes ambiguous.
file(GLOB filter_entries LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
set(filter_folders "")
foreach(entry IN LISTS filter_entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(name "${entry}" NAME)
    list(APPEND filter_folders "${name}")
  endif()
endforeach()
foreach(name IN LISTS order)
  list(FIND filter_folders "${name}" clash)
  if(NOT clash LESS 0)
    list(APPEND failures "the host's folder ${name}/ has the name of the filter's src/${name}/")
  endif()
endforeach()

foreach(folder IN LISTS folders)
  if(folder STREQUAL "lib")
    set(dir "${SOURCE_DIR}/host/lib")
    set(shown "host/lib")
  else()
    set(dir "${SOURCE_DIR}/host/src/${folder}")
    set(shown "host/src/${folder}")
  endif()
  list(FIND order "${folder}" own)
  file(GLOB sources RELATIVE "${dir}" "${dir}/*.h" "${dir}/*.cpp" "${dir}/*.inc")
  foreach(source IN LISTS sources)
    file(STRINGS "${dir}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      if(NOT path MATCHES "/")
        continue()  # a file beside the includer
      endif()
      string(REGEX MATCH "^[^/]+" target "${path}")
      if(target STREQUAL "mboxfilter")
        continue()  # the public headers
      endif()
      list(FIND order "${target}" rank)
      if((folder STREQUAL "cli" OR folder STREQUAL "formats") AND NOT target STREQUAL folder)
        list(FIND ${folder}_may_include "${target}" allowed)
        if(allowed LESS 0)
          list(APPEND failures "${shown}/${source} includes \"${path}\": the program (${folder}/) reaches ${target}/ only through libmboxhost (mboxfilter/mboxhost.h)")
        endif()
      endif()
      if(rank LESS 0)
        list(APPEND failures "${shown}/${source} includes \"${path}\": ${target}/ is not a folder of the host's order")
      elseif(rank GREATER own)
        list(APPEND failures "${shown}/${source} (${folder}) includes \"${path}\" from the higher folder ${target}")
      endif()
    endforeach()
    # Only the command line speaks to the user or ends the run.
    if(own LESS cli_rank AND NOT own EQUAL system_rank)
      file(STRINGS "${dir}/${source}" speaks REGEX "(^|[^A-Za-z0-9_])(stdout|stderr|std::cout|std::cerr|printf|puts|exit|_exit|abort)[ \t]*[(,)]")
      foreach(line IN LISTS speaks)
        string(STRIP "${line}" line)
        if(line MATCHES "^//")
          continue()
        endif()
        list(APPEND failures "${shown}/${source} (${folder}) prints or exits, which only cli/ does: ${line}")
      endforeach()
    endif()
  endforeach()
endforeach()

file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/host/tests/*")
set(test_data expected fixtures)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(name "${entry}" NAME)
    list(FIND folders "${name}" mirrored)
    list(FIND test_data "${name}" data)
    if(mirrored LESS 0 AND data LESS 0)
      list(APPEND failures "host/tests/${name}/ mirrors no folder of the host")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The host's folders do not include only downward:\n  ${text}")
endif()
list(JOIN order " < " text)
message(STATUS "the host's include order holds: ${text}")
