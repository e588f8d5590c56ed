# The library's exports as the public header declares them: every function
# marked PLIMVARD_API. The export checks compare a built library with this list.
function(plimvard_public_exports header out_var)
  file(READ "${header}" text)
  string(REGEX MATCHALL "PLIMVARD_API [^;(]*[ *][A-Za-z0-9_]+\\(" declarations "${text}")
  list(TRANSFORM declarations REPLACE "^.*[ *]([A-Za-z0-9_]+)\\($" "\\1")
  list(SORT declarations)
  if(NOT declarations)
    message(FATAL_ERROR "${header} declares no PLIMVARD_API function")
  endif()
  set(${out_var} ${declarations} PARENT_SCOPE)
endfunction()
