# Fails when a file of one folder includes a file of a folder above it, naming each file and line.
# The folders of PREFIX are ranked top to bottom by ORDER; a file may include its own folder's files
# and those of the folders below it, so that includes point one way and no two folders include each
# other. "VelkorRP.h", the public header, counts as the folder named by PUBLIC_HEADER_FOLDER.
#
#   cmake -DROOT=<folder> -DPREFIX=<name> -DORDER=<top;...;bottom> [-DPUBLIC_HEADER_FOLDER=<name>]
#         -P OneWayIncludes.cmake
#
# Every folder below ROOT/PREFIX must be ranked: a new folder is placed in ORDER on purpose.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Includes.cmake)

if(NOT ROOT OR NOT PREFIX OR NOT ORDER)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DPREFIX=<name> -DORDER=<top;...;bottom> -P OneWayIncludes.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(violations "")
file(GLOB children RELATIVE "${ROOT}/${PREFIX}" LIST_DIRECTORIES true "${ROOT}/${PREFIX}/*")
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${ROOT}/${PREFIX}/${child}" AND NOT child IN_LIST ORDER)
    string(APPEND violations "  ${PREFIX}/${child}: a folder without a rank\n")
  endif()
endforeach()

foreach(folder IN LISTS ORDER)
  list(FIND ORDER "${folder}" rank)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
    "${ROOT}/${PREFIX}/${folder}/*.h" "${ROOT}/${PREFIX}/${folder}/*.cpp" "${ROOT}/${PREFIX}/${folder}/*.in")
  list(SORT sources)
  foreach(source IN LISTS sources)
    velkor_includes("${ROOT}/${source}" includes)
    foreach(include IN LISTS includes)
      velkor_include_parts("${include}" number delimiter header)
      if(NOT delimiter STREQUAL "\"")
        continue()
      endif()
      set(target "")
      if(header MATCHES "^${PREFIX}/([^/]+)/")
        set(target "${CMAKE_MATCH_1}")
      elseif(header STREQUAL "VelkorRP.h" AND PUBLIC_HEADER_FOLDER)
        set(target "${PUBLIC_HEADER_FOLDER}")
      endif()
      if(target STREQUAL "")
        continue()
      endif()
      list(FIND ORDER "${target}" targetRank)
      if(targetRank LESS rank)
        string(APPEND violations "  ${source}:${number}: ${folder}/ includes ${header}, from ${target}/ above it\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that point up (order, top first: ${ORDER}):\n${violations}")
endif()
message(STATUS "Includes point one way: ${ORDER}")
