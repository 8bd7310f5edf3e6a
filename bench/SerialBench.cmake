# serial_bench: bytes a second through the serial line from a pseudo-terminal, one byte per read against
# larger reads. Prints figures; never passes or fails on a time.
if(TARGET velkor_platform)
  add_executable(serial_bench ${CMAKE_CURRENT_LIST_DIR}/serial_bench.cpp)
  target_include_directories(serial_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(serial_bench PRIVATE velkor_platform Threads::Threads)
  velkor_warnings(serial_bench)
endif()
