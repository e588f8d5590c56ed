# Reads Plimvard.dll's export and import tables with objdump -p and checks that
# it exports exactly the functions of the public header, by their plain names,
# that its load entry is linked in, and that it needs no DLL of the cross compiler's.
#   cmake -DOBJDUMP=... -DDLL=.../Plimvard.dll -DHEADER=.../plimvard.h -DRUNTIME_DLL=name.dll -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DeclaredExports.cmake)
plimvard_public_exports(${HEADER} expected_exports)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The name pointer table lists one "[   n] Name" line per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" name_table "${headers}")
string(REGEX MATCHALL "[[] *[0-9]+[]] [^\n]+" exports "${name_table}")
list(TRANSFORM exports REPLACE "^[[] *[0-9]+[]] " "")
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "Plimvard.dll exports\n  ${exports}\nexpected exactly\n  ${expected_exports}")
endif()

string(REGEX MATCH "Name[ \t]+[0-9a-f]+ ([^\n]+)" dll_name "${headers}")
if(NOT CMAKE_MATCH_1 STREQUAL "Plimvard.dll")
  message(FATAL_ERROR "the export table names the DLL '${CMAKE_MATCH_1}', not Plimvard.dll")
endif()

# Nothing else calls DisableThreadLibraryCalls: its import shows the entry.
if(NOT headers MATCHES "DisableThreadLibraryCalls")
  message(FATAL_ERROR "Plimvard.dll does not import DisableThreadLibraryCalls: its DllMain is not linked in")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" import)
  if(import MATCHES "^lib(stdc\\+\\+|gcc|winpthread)")
    message(FATAL_ERROR "Plimvard.dll needs the cross compiler's ${import}")
  endif()
endforeach()
string(TOLOWER "${imports}" imports)
string(TOLOWER "${RUNTIME_DLL}" runtime_dll)
if(NOT runtime_dll IN_LIST imports)
  message(FATAL_ERROR "Plimvard.dll imports ${imports}, not the runtime ${RUNTIME_DLL}")
endif()
message(STATUS "Plimvard.dll exports ${exports}; imports ${imports}")
