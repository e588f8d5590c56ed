# The functions headers declare with an export macro (PLIMVARD_API in the
# public header, CPURT_API in the stand-in's): what a built library exports,
# no more. The export checks compare built libraries with these lists, and
# the stand-in's linker version script is made from its list.
function(plimvard_declared_exports macro out_var)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ "${header}" text)
    string(REGEX MATCHALL "${macro} [^;(]*[ *][A-Za-z0-9_]+\\(" declarations "${text}")
    list(TRANSFORM declarations REPLACE "^.*[ *]([A-Za-z0-9_]+)\\($" "\\1")
    list(APPEND names ${declarations})
  endforeach()
  list(SORT names)
  if(NOT names)
    message(FATAL_ERROR "${ARGN} declare no ${macro} function")
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The library's exports: every function of the public header marked PLIMVARD_API.
function(plimvard_public_exports header out_var)
  plimvard_declared_exports(PLIMVARD_API names ${header})
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
