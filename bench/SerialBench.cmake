# serial_bench: bytes a second through SerialPort from a pseudo-terminal, one byte per read against
# larger reads. Prints figures; never passes or fails on a time.
if(TARGET velkorrp_core)
  add_executable(serial_bench ${CMAKE_CURRENT_LIST_DIR}/serial_bench.cpp)
  target_include_directories(serial_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/adapter)
  target_link_libraries(serial_bench PRIVATE velkorrp_core Threads::Threads)
  velkor_warnings(serial_bench)
endif()
