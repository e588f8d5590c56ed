# The two backends share every source. `plimvard::runtime` is the runtime the
# library and its tests link: the real CUDA runtime, or our CPU stand-in.
# `plimvard_device_sources(target ...)` builds device modules for the backend.


# Never fast-math; the CPU backend must not contract a * b + c into one rounding.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:-ffp-contract=off> $<$<COMPILE_LANGUAGE:CXX,C>:-fno-fast-math>
                      $<$<COMPILE_LANGUAGE:CXX,C>:-Wall> $<$<COMPILE_LANGUAGE:CXX,C>:-Wextra>)
endif()

if(PLIMVARD_BACKEND STREQUAL "cuda")
  find_package(CUDAToolkit REQUIRED)
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    # Machine code plus PTX for the oldest architecture the toolkit still builds.
    if(CUDAToolkit_VERSION VERSION_LESS 13)
      set(CMAKE_CUDA_ARCHITECTURES 52)
    else()
      set(CMAKE_CUDA_ARCHITECTURES 75)
    endif()
  endif()
  enable_language(CUDA)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)
  add_library(plimvard_runtime INTERFACE)
  target_link_libraries(plimvard_runtime INTERFACE CUDA::cudart)
  add_library(plimvard::runtime ALIAS plimvard_runtime)

  # Exact arithmetic: no fused or approximate single-precision steps behind
  # the explicit helpers' backs.
  set(PLIMVARD_DEVICE_OPTIONS --fmad=false --prec-div=true --prec-sqrt=true --ftz=false)
  function(plimvard_device_sources target)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA COMPILE_OPTIONS "${PLIMVARD_DEVICE_OPTIONS}")
  endfunction()
elseif(PLIMVARD_BACKEND STREQUAL "cpu")
  add_subdirectory(${PROJECT_SOURCE_DIR}/cpu_runtime ${PROJECT_BINARY_DIR}/cpu_runtime)
  add_library(plimvard::runtime ALIAS plimvard_cpurt)

  function(plimvard_device_sources target)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++;-Wno-psabi")
  endfunction()

  # The builds of the library's block runners, in order of the instruction
  # sets they need, each a superset of the one before, and what each is
  # compiled for. cpu/builds.cpp tests the CPU for the same sets.
  set(PLIMVARD_CPU_BUILDS baseline)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    list(APPEND PLIMVARD_CPU_BUILDS avx2 avx512)
    set(PLIMVARD_CPU_BUILD_OPTIONS_avx2 -mavx2 -mfma)
    # GCC's AVX-512 intrinsics leave the operands they do not use undefined,
    # on purpose, which its -Wmaybe-uninitialized takes for a fault.
    set(PLIMVARD_CPU_BUILD_OPTIONS_avx512 -mavx2 -mfma -mavx512f -mavx512bw -mavx512vl -mavx512vbmi
        $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  endif()
  # Under the sanitizers the compiler inlines little, and builds would share
  # the out-of-line copies of inline functions, compiled for other
  # instructions and another convention for passing vectors: there each
  # build keeps copies of its own (-fno-weak, whose one note, that inline
  # variables get a copy per build, is right and harmless here: each build's
  # runners set and read their own indices, and -w keeps it from every line).
  # (GCC's flag; clang has none, and the lane types, named per build, keep
  # the copies that matter apart there.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(PLIMVARD_CPU_BUILD_ISOLATION -fno-weak -w)
  endif()
  # Compiles `source` once per build into `target`, with PLIMVARD_CPU_BUILD
  # naming the build; the kernels it compiles are copies of its own. The objects follow the target's own in the link, lowest
  # build first: where builds share an inline function that is not inlined,
  # the linker keeps the first copy, which every build's CPU can run.
  function(plimvard_cpu_build_sources target source)
    if(PLIMVARD_CPU_BUILDS MATCHES "avx2")
      set(x86_builds PLIMVARD_CPU_X86_BUILDS)
    endif()
    foreach(build IN LISTS PLIMVARD_CPU_BUILDS)
      set(objects ${target}_cpu_${build})
      add_library(${objects} OBJECT ${source})
      target_compile_definitions(${objects} PRIVATE PLIMVARD_CPU_BUILD=${build} CPURT_KERNEL_COPIES ${x86_builds})
      target_compile_options(${objects} PRIVATE ${PLIMVARD_CPU_BUILD_OPTIONS_${build}} -Wno-psabi
                             ${PLIMVARD_CPU_BUILD_ISOLATION})
      set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(${objects} PRIVATE plimvard::runtime)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
    endforeach()
    target_compile_definitions(${target} PRIVATE ${x86_builds})
  endfunction()
else()
  message(FATAL_ERROR "PLIMVARD_BACKEND must be cpu or cuda, not '${PLIMVARD_BACKEND}'")
endif()

