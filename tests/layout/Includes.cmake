# What the layout checks share: the #include lines of a source file.
#
#   include(${CMAKE_CURRENT_LIST_DIR}/Includes.cmake)
#   velkor_includes("${ROOT}/adapter/link/Link.cpp" includes)
#   foreach(include IN LISTS includes)
#     velkor_include_parts("${include}" number delimiter header)   # 12 " link/Link.h
#
# Each element of the list is "LINE:DELIMITER:HEADER", DELIMITER being " for #include "..." and < for
# #include <...>. The file is read whole, so that a line with characters CMake's lists treat specially
# (a backslash, a semicolon, brackets) is one line all the same: they stand as /, , and () in HEADER.
function(velkor_includes p_path p_out)
  file(READ "${p_path}" text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      list(APPEND found "${number}:${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${p_out} "${found}" PARENT_SCOPE)
endfunction()

# Splits one element of velkor_includes' list into its line number, delimiter and header.
function(velkor_include_parts p_include p_number p_delimiter p_header)
  string(REGEX MATCH "^([0-9]+):(.):(.*)$" unused "${p_include}")
  set(${p_number} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${p_delimiter} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(${p_header} "${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()
