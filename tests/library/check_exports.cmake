# Compares a built library's export and import tables with the interface.
#
#   cmake -DKIND=pe|elf -DLIBRARY=path -DEXPECTED=name,name,...
#         [-DALIASES=alias=target,...] [-DIMPORT_LIBRARY=hostutil]
#         [-DIMPORTS_ALLOWED=name,name,...] [-DVERSION_NODE=MBOXFILTER_1]
#         -DTOOL=objdump|nm [-DREADELF=readelf] -P check_exports.cmake
#
# Checks, and fails listing every breach it finds:
# - the exported names are exactly EXPECTED: none missing, none decorated
#   (no leading underscore, no @n suffix; those would be missing names), none
#   beyond them;
# - each ALIASES entry is exported at the same address as its target;
# - PE: the library imports only system DLLs (KERNEL32, msvcrt,
#   api-ms-win-crt-*) and, when IMPORT_LIBRARY is given, that DLL, from which
#   it takes only IMPORTS_ALLOWED by name; the file is a 32-bit (i386) image;
# - ELF: when IMPORT_LIBRARY is given, it is a NEEDED library, the run path is
#   $ORIGIN/mboxfilter:$ORIGIN, and the undefined UT* symbols are among IMPORTS_ALLOWED; with
#   VERSION_NODE every name carries that symbol version as its default.
cmake_minimum_required(VERSION 3.20)

foreach(var KIND LIBRARY EXPECTED TOOL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_exports.cmake: ${LIBRARY} does not exist")
endif()
get_filename_component(lib_name "${LIBRARY}" NAME)
# Lists arrive comma-separated.
foreach(var EXPECTED ALIASES IMPORTS_ALLOWED)
  string(REPLACE "," ";" ${var} "${${var}}")
endforeach()
string(REPLACE ";" ", " allowed_text "${IMPORTS_ALLOWED}")

set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports.cmake: '${ARGN}' failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines of a tool's output as a list.  Square brackets become < and >, since
# a CMake list does not split inside brackets.
macro(split_lines text out)
  string(REPLACE "[" "<" ${out} "${text}")
  string(REPLACE "]" ">" ${out} "${${out}}")
  string(REPLACE ";" "," ${out} "${${out}}")
  string(REPLACE "\n" ";" ${out} "${${out}}")
endmacro()

set(exported "")       # names
# address_<name> holds each exported name's address (RVA or ELF value).

if(KIND STREQUAL "pe")
  run_tool(dump "${TOOL}" -p "${LIBRARY}")
  if(NOT dump MATCHES "file format pei-i386")
    problem("${lib_name} is not a 32-bit Windows (pei-i386) image")
  endif()
  split_lines("${dump}" lines)
  set(part "")
  set(dll "")
  set(dlls "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Export Address Table -- Ordinal Base")
      set(part eat)
      continue()
    elseif(line MATCHES "^<Ordinal/Name Pointer> Table")
      set(part names)
      continue()
    elseif(line MATCHES "^The Import Tables")
      set(part imports)
      continue()
    elseif(line MATCHES "^[A-Za-z]")
      set(part "")  # the next part of the dump
    endif()
    if(part STREQUAL "eat" AND line MATCHES "^\t< *([0-9]+)> \\+base< *[0-9]+> +([0-9a-fA-F]+) ")
      set(rva_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(part STREQUAL "names" AND line MATCHES "^\t< *([0-9]+)> (.* )?([^ ]+)$")
      set(name "${CMAKE_MATCH_3}")
      list(APPEND exported "${name}")
      set(address_${name} "${rva_${CMAKE_MATCH_1}}")
    elseif(part STREQUAL "imports")
      if(line MATCHES "^\tDLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND dlls "${dll}")
        set(functions_${dll} "")
      elseif(NOT dll STREQUAL "" AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([^ ]+)")
        list(APPEND functions_${dll} "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()

  # Imports.
  string(TOLOWER "${IMPORT_LIBRARY}.dll" import_dll)
  foreach(d IN LISTS dlls)
    if(d MATCHES "^(kernel32|msvcrt)\\.dll$" OR d MATCHES "^api-ms-win-crt-.*\\.dll$")
      continue()
    endif()
    if(DEFINED IMPORT_LIBRARY AND d STREQUAL import_dll)
      continue()
    endif()
    problem("${lib_name} imports ${d}, which is neither a system DLL nor ${import_dll}")
  endforeach()
  if(DEFINED IMPORT_LIBRARY)
    if(NOT import_dll IN_LIST dlls)
      problem("${lib_name} does not import ${import_dll}")
    endif()
    foreach(f IN LISTS functions_${import_dll})
      if(NOT f IN_LIST IMPORTS_ALLOWED)
        problem("${lib_name} takes ${f} from ${import_dll} (expected only: ${allowed_text})")
      endif()
    endforeach()
  endif()
  string(REPLACE ";" ", " dll_text "${dlls}")
  message(STATUS "${lib_name} imports: ${dll_text}")

elseif(KIND STREQUAL "elf")
  run_tool(symbols "${TOOL}" -D --defined-only "${LIBRARY}")
  split_lines("${symbols}" lines)
  foreach(line IN LISTS lines)
    # "value type name", possibly with a version suffix after the name.
    if(line MATCHES "^([0-9a-fA-F]+) ([A-Za-z]) ([^ @]+)(@.*)?$")
      set(name "${CMAKE_MATCH_3}")
      # The version node itself is an absolute symbol named after it.
      if(CMAKE_MATCH_2 STREQUAL "A" AND DEFINED VERSION_NODE AND name STREQUAL VERSION_NODE)
        set(node_seen ON)
        continue()
      endif()
      if(DEFINED VERSION_NODE AND NOT CMAKE_MATCH_4 STREQUAL "@@${VERSION_NODE}")
        problem("${name} is not exported under the version ${VERSION_NODE} (found '${CMAKE_MATCH_4}')")
      endif()
      list(APPEND exported "${name}")
      set(address_${name} "${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_2 STREQUAL "T")
        problem("${name} is exported as '${CMAKE_MATCH_2}', not as a function (T)")
      endif()
    endif()
  endforeach()

  if(DEFINED VERSION_NODE AND NOT node_seen)
    problem("${lib_name} has no symbol version ${VERSION_NODE}")
  endif()
  if(DEFINED IMPORT_LIBRARY)
    if(NOT DEFINED READELF)
      message(FATAL_ERROR "check_exports.cmake: READELF is not set")
    endif()
    run_tool(dynamic "${READELF}" -d "${LIBRARY}")
    if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[lib${IMPORT_LIBRARY}\\.so\\]")
      problem("${lib_name} does not have lib${IMPORT_LIBRARY}.so as a NEEDED library")
    endif()
    # The installed library's own folder of the host utility library first
    # (lib/mboxfilter/), then its own folder (the build tree, a host's copy).
    if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN/mboxfilter:\\$ORIGIN\\]")
      problem("${lib_name} does not have the run path $ORIGIN/mboxfilter:$ORIGIN")
    endif()
    run_tool(undefined "${TOOL}" -D --undefined-only "${LIBRARY}")
    string(REGEX MATCHALL "UT[A-Za-z0-9_]+" wanted "${undefined}")
    foreach(f IN LISTS wanted)
      if(NOT f IN_LIST IMPORTS_ALLOWED)
        problem("${lib_name} needs ${f} from lib${IMPORT_LIBRARY}.so (expected only: ${allowed_text})")
      endif()
    endforeach()
  endif()
else()
  message(FATAL_ERROR "check_exports.cmake: KIND must be pe or elf, not '${KIND}'")
endif()

# Exports: exactly the expected names.
foreach(name IN LISTS EXPECTED)
  if(NOT name IN_LIST exported)
    problem("${name} is not exported (undecorated) by ${lib_name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST EXPECTED)
    problem("${lib_name} exports ${name}, which is not part of the interface")
  endif()
endforeach()
list(LENGTH exported n_exported)
list(REMOVE_DUPLICATES exported)
list(LENGTH exported n_distinct)
if(NOT n_exported EQUAL n_distinct)
  problem("${lib_name} exports a name twice")
endif()

# Aliases: one address.
foreach(pair IN LISTS ALIASES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 alias)
  list(GET pair 1 target)
  if(DEFINED address_${alias} AND DEFINED address_${target})
    if(NOT address_${alias} STREQUAL address_${target})
      problem("${alias} (${address_${alias}}) is not at the address of ${target} (${address_${target}})")
    endif()
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${lib_name}: the export/import check failed:\n  ${text}")
endif()
message(STATUS "${lib_name}: ${n_distinct} exports as expected")
