# cmake -DNM=<nm> -DLIBRARY=<libVelkorRP.so> -P CheckExports.cmake
# Fails unless the defined dynamic symbols of the library are exactly the eleven RP1210 functions
# (RP1210A's eight, RP1210C's three).
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${output}")
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT names)
set(expected RP1210_ClientConnect RP1210_ClientDisconnect RP1210_GetErrorMsg RP1210_GetHardwareStatus
    RP1210_GetLastErrorMsg RP1210_Ioctl RP1210_ReadDetailedVersion RP1210_ReadMessage RP1210_ReadVersion
    RP1210_SendCommand RP1210_SendMessage)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exactly the eleven RP1210 functions are exported")
