# cmake -DOBJDUMP=<objdump> -DPROGRAM=<VelkorSelfTest.exe> -DVERSION=<project version> -P CheckProgram.cmake
# Fails unless the program runs on a bare Windows installation and carries its resources:
# - it imports only the system's own DLLs (the C++ runtime and the thread library are linked in);
# - it does not import the adapter library (it loads VelkorRP.dll by name at run time);
# - it has a resource section (the dialog templates, pictures, icon, version and manifest), and its
#   version resource and its manifest give the project version.
execute_process(COMMAND ${OBJDUMP} -p -h ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no import table found in ${PROGRAM}")
endif()
set(imports)
foreach(entry IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" import "${entry}")
  list(APPEND imports "${import}")
  string(TOLOWER "${import}" name)
  if(NOT name MATCHES "^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|msvcrt|ucrtbase|api-ms-win-.*)\\.dll$")
    message(FATAL_ERROR "${PROGRAM} imports ${import}, which is not a system DLL (imports: ${imports})")
  endif()
endforeach()
if(NOT dump MATCHES "\n +[0-9]+ \\.rsrc ")
  message(FATAL_ERROR "${PROGRAM} has no resource section")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/CheckVersionResource.cmake)
check_version_resource("${PROGRAM}" "${VERSION}")
file(STRINGS "${PROGRAM}" identity REGEX "<assemblyIdentity ")
if(NOT identity MATCHES "name=\"TessalyLabs[.]VelkorSelfTest\" version=\"${VERSION}[.]0\"")
  message(FATAL_ERROR "${PROGRAM}: the manifest does not give the version ${VERSION}.0: ${identity}")
endif()
message(STATUS "${PROGRAM}: system imports only (${imports}), resources present, version ${VERSION}")
