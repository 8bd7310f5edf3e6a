# Writes the Windows example of VelkorRP.ini from the one example, packaging/VelkorRP.ini: the same
# sections, keys and values, the comments that name files and ports told the Windows way, CR LF line
# ends. Fails when a paragraph it rewrites is no longer in the example, so the two cannot drift apart.
#
#   cmake -DINPUT=packaging/VelkorRP.ini -DOUTPUT=<folder>/VelkorRP.ini -P WindowsConfiguration.cmake
file(READ "${INPUT}" text)

# Each pair: the paragraph as the example has it, the paragraph for Windows.
set(where_linux [=[
; The library reads this file once, when it is loaded, from the directory named by the environment
; variable VELKORRP_CONFIG_DIR, or else from /etc.
]=])
set(where_windows [=[
; The library reads this file once, when it is loaded, from the folder named by the environment
; variable VELKORRP_CONFIG_DIR, or else from the Windows directory (C:\Windows). The installer puts
; this example there only when there is no VelkorRP.ini yet, keeps one that was edited (offering its
; own beside it as VelkorRP.ini.new), and the uninstaller leaves an edited one in place.
]=])
set(ports_linux [=[
; accepts 1 and 2. The first DeviceParams item names the serial port: an item containing '/' is the
; path of the port, used exactly as written (e.g. /dev/ttyUSB0); COMn means /dev/ttyS(n-1).
]=])
set(ports_windows [=[
; accepts 1 and 2. The first DeviceParams item names the serial port as Windows names it: COMn is the
; port COMn of the Device Manager (COM10 and above too); an item containing '\' or '/' is opened
; exactly as written (e.g. \\.\COM12).
]=])

set(debug_linux [=[
; DebugFile is the log's absolute path, for example /var/tmp/VelkorRP.log. The library creates it
; readable by its own user only, writes only to a plain file of that user (never through a symbolic
; link), and logs nothing when it cannot; a call never fails for the log.
]=])
set(debug_windows [=[
; DebugFile is the log's absolute path, for example C:\Users\Public\VelkorRP.log (the folder must
; exist). The library writes only to a plain file (never to a device such as COM1 or NUL), and logs
; nothing when it cannot; a call never fails for the log.
]=])

foreach(part where ports debug)
  string(FIND "${text}" "${${part}_linux}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT} no longer has the paragraph that the Windows example rewrites:\n"
                        "${${part}_linux}Change ${CMAKE_CURRENT_LIST_FILE} with it.")
  endif()
  string(REPLACE "${${part}_linux}" "${${part}_windows}" text "${text}")
endforeach()

string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
