# Checks that a built ELF shared library defines exactly the dynamic symbols
# its headers declare, apart from those the linker adds to every shared object:
# the functions of the public header, or those the stand-in's headers mark
# CPURT_API (HEADERS separated by commas).
#   cmake -DNM=... -DLIBRARY=.../libPlimvard.so -DHEADER=.../plimvard.h -P check_exports.cmake
#   cmake -DNM=... -DLIBRARY=.../libplimvard_cpurt.so -DMACRO=CPURT_API -DHEADERS=api.h,module.h -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DeclaredExports.cmake)
if(DEFINED MACRO)
  string(REPLACE "," ";" headers "${HEADERS}")
  plimvard_declared_exports(${MACRO} expected_exports ${headers})
else()
  plimvard_public_exports(${HEADER} expected_exports)
endif()

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exports "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    list(APPEND exports ${name})
  endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exports}\nexpected exactly\n  ${expected_exports}")
endif()
message(STATUS "${LIBRARY} exports ${exports}")
