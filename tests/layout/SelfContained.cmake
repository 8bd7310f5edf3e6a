# Fails when a source file of FOLDER includes a header of the project from outside FOLDER, naming each
# file and line. A folder that keeps to this rule depends on the C and C++ standard libraries and on
# itself alone (adapter/j1939: the J1939 state machines, which the link runs, know nothing of it).
#
#   cmake -DROOT=<folder> -DFOLDER=<a/b> -DPROJECT_FOLDERS=<errors;platform;...> -P SelfContained.cmake
#
# An include counts as the project's when its path starts with one of PROJECT_FOLDERS; one that starts
# with FOLDER itself is allowed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Includes.cmake)

if(NOT ROOT OR NOT FOLDER OR NOT PROJECT_FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DFOLDER=<a/b> -DPROJECT_FOLDERS=<a;b;...> -P SelfContained.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(NOT IS_DIRECTORY "${ROOT}/${FOLDER}")
  message(FATAL_ERROR "${ROOT}/${FOLDER}: no such folder to check")
endif()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
  "${ROOT}/${FOLDER}/*.h" "${ROOT}/${FOLDER}/*.hpp" "${ROOT}/${FOLDER}/*.cpp" "${ROOT}/${FOLDER}/*.inl")
list(SORT sources)
set(violations "")
foreach(source IN LISTS sources)
  velkor_includes("${ROOT}/${source}" includes)
  foreach(include IN LISTS includes)
    velkor_include_parts("${include}" number delimiter header)
    string(FIND "${header}" "${FOLDER}/" own)
    if(own EQUAL 0)
      continue()
    endif()
    # A header beside the including file, named without its folder, is the folder's own too.
    get_filename_component(beside "${ROOT}/${source}" DIRECTORY)
    if(NOT header MATCHES "/" AND EXISTS "${beside}/${header}")
      continue()
    endif()
    foreach(project IN LISTS PROJECT_FOLDERS)
      string(FIND "${header}" "${project}/" position)
      if(position EQUAL 0)
        string(APPEND violations "  ${source}:${number}: includes ${header}\n")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "${FOLDER} includes the project's headers from outside itself:\n${violations}")
endif()
message(STATUS "${FOLDER} includes nothing of the project but itself")
