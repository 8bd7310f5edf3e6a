# Windows test programs run under Wine through run.sh (the build's CMAKE_CROSSCOMPILING_EMULATOR),
# all in one throwaway prefix per ctest run: wine_prefix_init makes it, wine_prefix_done removes it.
# A 64-bit build's run under the host's wine64; a 32-bit build's under the 32-bit Wine of the Debian
# root that scripts/wine-root.sh makes, where its prefix is made too (VELKOR_WINE_BITS=32).
set(VELKOR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELKOR_WINE_BITS 32)
else()
  set(VELKOR_WINE_BITS 64)
endif()
# The simulated cable the Windows tests talk to is the Linux program of a native build.
set(VELKOR_CABLE_SIM ${PROJECT_SOURCE_DIR}/build/debug/tools/cable-sim/velkor-cable-sim
    CACHE FILEPATH "The Linux velkor-cable-sim that Windows tests under Wine talk to")

add_test(NAME wine_prefix_init COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh --init)
add_test(NAME wine_prefix_done COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh --done)
set_tests_properties(wine_prefix_init PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "WINEPREFIX=${VELKOR_WINE_PREFIX};VELKOR_WINE_BITS=${VELKOR_WINE_BITS}")
set_tests_properties(wine_prefix_done PROPERTIES FIXTURES_CLEANUP wine_prefix ENVIRONMENT "WINEPREFIX=${VELKOR_WINE_PREFIX};VELKOR_WINE_BITS=${VELKOR_WINE_BITS}")

# A stuck Windows test is ended by the program's own watchdog (TestWatchdog.cpp) once one test has
# run this long, naming the test; ctest's TIMEOUT bounds the whole program (timeout, default
# VELKOR_WINE_PROGRAM_TIMEOUT), so that a hang costs minutes, not the CI run's whole time.
set(VELKOR_TEST_TIME_LIMIT 120)
set(VELKOR_WINE_PROGRAM_TIMEOUT 300)

# velkor_wine_test(<target> <cables> [timeout]): the whole program as one ctest test (Wine starts once
# per program, not once per test case), with its simulated cables started around it.
function(velkor_wine_test name cables timeout)
  add_test(NAME ${name} COMMAND ${name})
  string(REPLACE ";" " " cables "${cables}")
  if(NOT timeout)
    set(timeout ${VELKOR_WINE_PROGRAM_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT ${timeout}
    ENVIRONMENT "WINEPREFIX=${VELKOR_WINE_PREFIX};VELKOR_CABLE_SIM=${VELKOR_CABLE_SIM};VELKOR_WINE_CABLES=${cables};VELKOR_DATA_DIR=${VELKOR_DATA_DIR};VELKOR_TEST_TIME_LIMIT=${VELKOR_TEST_TIME_LIMIT};VELKOR_WINE_BITS=${VELKOR_WINE_BITS}")
endfunction()
