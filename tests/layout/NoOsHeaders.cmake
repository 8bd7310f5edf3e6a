# Fails when a source file of the checked folders includes an operating-system header, naming each
# file and line. Operating-system services belong behind platform/ (one header per service there,
# one implementation per system in platform/posix/, platform/windows/); everything else includes
# only the C and C++ standard headers and the project's own.
#
#   cmake -DROOT=<folder> -DFOLDERS=<a;b;...> [-DEXCLUDE=<a/x;...>] -P NoOsHeaders.cmake
#
# The folders are taken below ROOT and searched with their sub-folders, except the folders of
# EXCLUDE (below ROOT too): a user interface written on the system's own window API is such a folder,
# as the wx one is written on wx.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Includes.cmake)

if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DFOLDERS=<a;b;...> -P NoOsHeaders.cmake")
endif()

# Headers of an operating system: POSIX and Linux, then Windows. Compared without regard to case.
set(OS_HEADERS
  unistd.h termios.h termio.h poll.h fcntl.h dlfcn.h pthread.h semaphore.h sched.h strings.h dirent.h
  spawn.h syslog.h pwd.h grp.h libgen.h glob.h fnmatch.h ftw.h mqueue.h aio.h netdb.h ifaddrs.h
  windows.h winbase.h windef.h winreg.h winsock2.h ws2tcpip.h winioctl.h setupapi.h io.h direct.h
  process.h tchar.h)
# Whole families of them, by the folder they live in.
set(OS_HEADER_FOLDERS sys/ linux/ asm/ bits/ net/ netinet/ arpa/)

# Relative to the folder the script is run from.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(violations "")
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    message(FATAL_ERROR "${ROOT}/${folder}: no such folder to check")
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc"
    "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cxx" "${ROOT}/${folder}/*.inl" "${ROOT}/${folder}/*.rc")
  list(SORT sources)
  foreach(excluded IN LISTS EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${excluded}/")
  endforeach()
  foreach(source IN LISTS sources)
    velkor_includes("${ROOT}/${source}" includes)
    foreach(include IN LISTS includes)
      velkor_include_parts("${include}" number delimiter named)
      string(TOLOWER "${named}" header)
      set(found FALSE)
      if(header IN_LIST OS_HEADERS)
        set(found TRUE)
      endif()
      foreach(prefix IN LISTS OS_HEADER_FOLDERS)
        string(FIND "${header}" "${prefix}" position)
        if(position EQUAL 0)
          set(found TRUE)
        endif()
      endforeach()
      if(found)
        string(APPEND violations "  ${source}:${number}: includes <${named}>\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Operating-system headers outside platform/ (move the call behind a "
                      "platform/ service):\n${violations}")
endif()
message(STATUS "No operating-system header in: ${FOLDERS}")
