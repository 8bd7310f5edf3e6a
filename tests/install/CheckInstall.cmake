# cmake -DBUILD_DIR=<build tree> -DREADELF=<readelf> -DLIBDIR=<library folder> -DBINDIR=<program folder>
#       -DSTAGE=<scratch folder> -P CheckInstall.cmake
#
# Installs the build tree with DESTDIR, once per prefix below, and checks that VelkorRP.ini lands in the
# folder the library reads for that prefix (and nowhere else), that velkorrp.pc names the prefix
# given to `cmake --install`, not the one configured, that the manual pages are there, and that every
# installed program that loads the library by its bare name finds the installed one: its RUNPATH, a
# single entry relative to the program ($ORIGIN), leads to the folder of the installed library.
cmake_minimum_required(VERSION 3.25)

# prefix         VelkorRP.ini under DESTDIR
set(cases
  "/usr|/etc"
  "/usr/local|/usr/local/etc"
  "/opt/velkor|/etc/opt/velkor")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 prefix)
  list(GET fields 1 expected_etc)
  file(REMOVE_RECURSE "${STAGE}")
  set(ENV{DESTDIR} "${STAGE}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${output}")
  endif()

  # Every VelkorRP.ini under the stage, as paths below it without the leading slash.
  file(GLOB_RECURSE configurations RELATIVE "${STAGE}" "${STAGE}/*VelkorRP.ini")
  string(SUBSTRING "${expected_etc}/VelkorRP.ini" 1 -1 expected_configuration)
  if(NOT configurations STREQUAL expected_configuration)
    list(APPEND failures
      "prefix ${prefix}: VelkorRP.ini installed as [${configurations}], wanted ${expected_configuration}")
  endif()
  if(EXISTS "${STAGE}${prefix}/etc" AND NOT "${prefix}/etc" STREQUAL expected_etc)
    list(APPEND failures "prefix ${prefix}: ${prefix}/etc was created")
  endif()

  foreach(page man1/velkor-cable-sim.1 man1/velkor-dump.1 man1/velkor-send.1 man1/velkor-extcap.1 man1/VelkorSelfTest.1 man5/VelkorRP.ini.5)
    if(NOT EXISTS "${STAGE}${prefix}/share/man/${page}")
      list(APPEND failures "prefix ${prefix}: no manual page ${page}")
    endif()
  endforeach()

  foreach(program ${BINDIR}/VelkorSelfTest ${BINDIR}/velkor-dump ${BINDIR}/velkor-send
                  ${LIBDIR}/wireshark/extcap/velkor-extcap)
    set(installed "${STAGE}${prefix}/${program}")
    if(NOT EXISTS "${installed}")
      if(NOT program MATCHES "VelkorSelfTest$") # built only with its dialogs (VELKOR_BUILD_UI)
        list(APPEND failures "prefix ${prefix}: ${program} was not installed")
      endif()
      continue()
    endif()
    execute_process(COMMAND "${READELF}" -d "${installed}" OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN([^\n:]*)\\]")
      list(APPEND failures "prefix ${prefix}: ${program} has no RUNPATH of one $ORIGIN entry")
      continue()
    endif()
    get_filename_component(folder "${installed}" DIRECTORY)
    if(NOT EXISTS "${folder}${CMAKE_MATCH_1}/libVelkorRP.so")
      list(APPEND failures "prefix ${prefix}: ${program}'s RUNPATH \$ORIGIN${CMAKE_MATCH_1} holds no libVelkorRP.so")
    endif()
  endforeach()

  file(GLOB_RECURSE pc_files "${STAGE}/*/velkorrp.pc")
  if(NOT pc_files)
    list(APPEND failures "prefix ${prefix}: no velkorrp.pc installed")
  else()
    file(STRINGS "${pc_files}" pc_prefix REGEX "^prefix=")
    if(NOT pc_prefix STREQUAL "prefix=${prefix}")
      list(APPEND failures "prefix ${prefix}: velkorrp.pc says ${pc_prefix}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE}")

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "VelkorRP.ini and velkorrp.pc follow the install prefix")
