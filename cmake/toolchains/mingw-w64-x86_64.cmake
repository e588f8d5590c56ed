# Cross-builds the CPU backend for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix). The posix-threads variant provides
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLIMVARD_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLIMVARD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLIMVARD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PLIMVARD_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${PLIMVARD_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${PLIMVARD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthreads) is linked into
# each DLL and program, so that they need only Windows' system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
