# PNG::PNG for the program: the system's libpng; in a cross build for Windows,
# where Debian ships no libpng for MinGW, the same libpng built here from
# Debian's source (its security patches applied) against Debian's MinGW zlib.
if(TARGET PNG::PNG)
  return()
endif()
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  find_package(PNG REQUIRED)
  return()
endif()

find_package(ZLIB REQUIRED)  # libz-mingw-w64-dev
include(FetchContent)
FetchContent_Declare(libpng
  DOWNLOAD_COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh libpng1.6 <SOURCE_DIR>)
FetchContent_GetProperties(libpng)
if(NOT libpng_POPULATED)
  FetchContent_Populate(libpng)
endif()
# Only the static library, linked into the program; nothing of it installed.
set(PNG_SHARED OFF CACHE BOOL "" FORCE)
set(PNG_STATIC ON CACHE BOOL "" FORCE)
set(PNG_EXECUTABLES OFF CACHE BOOL "" FORCE)
set(PNG_TESTS OFF CACHE BOOL "" FORCE)
set(SKIP_INSTALL_ALL ON)
add_subdirectory(${libpng_SOURCE_DIR} ${libpng_BINARY_DIR} EXCLUDE_FROM_ALL)
unset(SKIP_INSTALL_ALL)

add_library(plimvard_png INTERFACE)
target_include_directories(plimvard_png SYSTEM INTERFACE ${libpng_SOURCE_DIR} ${libpng_BINARY_DIR})
target_link_libraries(plimvard_png INTERFACE png_static ZLIB::ZLIB)
add_library(PNG::PNG ALIAS plimvard_png)
