# cmake -DOBJDUMP=<objdump> -DNM=<nm> -DDLL=<VelkorRP.dll> -DOBJECTS=<objects of the DLL> [-DSTDCALL=ON]
#       -DVERSION=<project version> -P CheckWindowsDll.cmake
# Fails unless the DLL is what an RP1210 host on Windows can use:
# - its export table holds exactly the eleven RP1210 functions (RP1210A's eight, RP1210C's three),
#   under their plain names;
# - it imports only the system's own DLLs (no libstdc++, libgcc or winpthread beside it);
# - with STDCALL (32-bit): each export is a standard-call function taking its arguments in 32-bit
#   slots, which the compiler records as _Name@<bytes of arguments> in the object that defines it;
# - its version resource gives the project version.
set(expected RP1210_ClientConnect RP1210_ClientDisconnect RP1210_GetErrorMsg RP1210_GetHardwareStatus
    RP1210_GetLastErrorMsg RP1210_Ioctl RP1210_ReadDetailedVersion RP1210_ReadMessage RP1210_ReadVersion
    RP1210_SendCommand RP1210_SendMessage)
# Argument bytes of each export, in the order above: 6, 1, 2, 4, 4, 4, 4, 4, 4, 4 and 5 slots of 4 bytes.
set(argumentBytes 24 4 8 16 16 16 16 16 16 16 20)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(exports)
set(imports)
set(inNameTable FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(inNameTable TRUE)
  elseif(inNameTable AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(inNameTable)
    set(inNameTable FALSE)
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT exports)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${DLL} exports: ${exports}\nexpected exactly: ${expected}")
endif()

if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" name)
  if(NOT name MATCHES "^(kernel32|user32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${import}, which is not a system DLL (imports: ${imports})")
  endif()
endforeach()

if(STDCALL)
  execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
  endif()
  foreach(name bytes IN ZIP_LISTS expected argumentBytes)
    if(NOT symbols MATCHES " T _${name}@${bytes}\n")
      message(FATAL_ERROR "${name} is not defined as a standard-call function of ${bytes} argument bytes "
                          "(_${name}@${bytes}) in the objects of ${DLL}")
    endif()
  endforeach()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/CheckVersionResource.cmake)
check_version_resource("${DLL}" "${VERSION}")
message(STATUS "${DLL}: the eleven RP1210 exports, system imports only (${imports}), version ${VERSION}")
