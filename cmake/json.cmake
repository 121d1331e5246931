# JSON, written from CMake: string(JSON ... SET) takes each value as JSON
# already, and these make it of CMake's strings and lists, in this one
# place. The build's record (cmake/record.cmake) and the platforms'
# facts (cmake/toolchains/declare-platform.cmake) are written with them.

include_guard(GLOBAL)

# json_string(out value): value as a JSON string.
function(json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# json_list(out value...): the values as a JSON array of strings.
function(json_list out)
  set(items "")
  foreach(value IN LISTS ARGN)
    json_string(item "${value}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " items)
  set(${out} "[${items}]" PARENT_SCOPE)
endfunction()

# json_object(out [JSON] key value...): the pairs as a JSON object, of
# strings, or with JSON of values that are JSON already.
function(json_object out)
  set(escape TRUE)
  if(ARGV1 STREQUAL "JSON")
    list(POP_FRONT ARGN)
    set(escape FALSE)
  endif()
  set(object "{}")
  while(ARGN)
    list(POP_FRONT ARGN key value)
    if(escape)
      json_string(value "${value}")
    endif()
    string(JSON object SET "${object}" "${key}" "${value}")
  endwhile()
  set(${out} "${object}" PARENT_SCOPE)
endfunction()
