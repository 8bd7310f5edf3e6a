# libFuzzer (Clang): every target below this point gets the fuzzer's coverage instrumentation; the fuzz
# programs of tests/fuzz add the fuzzer's main when they link.
if(VELKOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKOR_FUZZ needs Clang: libFuzzer comes with it")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
