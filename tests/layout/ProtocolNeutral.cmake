# Fails when a source file of FOLDERS includes a header that belongs to one protocol, naming each file
# and line. The folders that carry every protocol's traffic (the link, the clients) know protocols only
# through the framer and network interfaces and the protocol table, so that a new transport protocol
# is a folder of its own and a row of the table.
#
#   cmake -DROOT=<folder> -DFOLDERS=<a/b;...> -DALLOWED=<header;...> -DPROTOCOL_FOLDERS=<a/b;...>
#         -P ProtocolNeutral.cmake
#
# A header counts as one protocol's when it lies in one of PROTOCOL_FOLDERS and is not in ALLOWED.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Includes.cmake)

if(NOT ROOT OR NOT FOLDERS OR NOT PROTOCOL_FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DFOLDERS=<a;b> -DALLOWED=<h;...> -DPROTOCOL_FOLDERS=<a;b> -P ProtocolNeutral.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(violations "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    velkor_includes("${ROOT}/${source}" includes)
    foreach(include IN LISTS includes)
      velkor_include_parts("${include}" number delimiter header)
      if(header IN_LIST ALLOWED)
        continue()
      endif()
      foreach(protocolFolder IN LISTS PROTOCOL_FOLDERS)
        string(FIND "${header}" "${protocolFolder}/" position)
        if(position EQUAL 0)
          string(APPEND violations "  ${source}:${number}: includes ${header}\n")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Protocol-neutral folders include one protocol's headers:\n${violations}")
endif()
message(STATUS "${FOLDERS} include no protocol's own headers")
