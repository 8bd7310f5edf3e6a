# cmake -DREADME=<README.md> -DINCLUDE_DIR=<folder of VelkorRP.h> -DWORK=<scratch folder>
#       -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -P ReadmeExamples.cmake
#
# Compiles every code example of the README that is marked as one, as C and as C++, against the public
# header, with warnings as errors. A marked example is the fenced C block on the lines right after
#   <!-- example: compiles as C and C++ -->
# and is a whole translation unit. Fails when the README has no marked example at all.
#
# The text is cut with string(FIND) and string(SUBSTRING) only: CMake lists would split C code at its
# semicolons.
cmake_minimum_required(VERSION 3.25)
set(MARK "<!-- example: compiles as C and C++ -->\n```c\n")
set(FENCE "\n```\n")
file(READ "${README}" text)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(LENGTH "${MARK}" mark_length)
set(examples 0)
set(failures "")
while(TRUE)
  string(FIND "${text}" "${MARK}" start)
  if(start EQUAL -1)
    break()
  endif()
  math(EXPR start "${start} + ${mark_length}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "${FENCE}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "a marked example has no closing fence")
  endif()
  math(EXPR code_length "${end} + 1")
  string(SUBSTRING "${text}" 0 ${code_length} code)
  string(SUBSTRING "${text}" ${end} -1 text)

  math(EXPR examples "${examples} + 1")
  set(source "${WORK}/example${examples}.c")
  file(WRITE "${source}" "${code}")
  foreach(language C CXX)
    if(language STREQUAL "C")
      set(command "${C_COMPILER}" -x c -std=c99)
    else()
      set(command "${CXX_COMPILER}" -x c++ -std=c++20)
    endif()
    execute_process(
      COMMAND ${command} -Wall -Wextra -Wpedantic -Werror -I "${INCLUDE_DIR}" -c "${source}"
              -o "${WORK}/example${examples}-${language}.o"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      string(APPEND failures "README example ${examples} does not compile as ${language}:\n${output}\n")
    endif()
  endforeach()
endwhile()

if(examples EQUAL 0)
  message(FATAL_ERROR "no marked example in ${README}")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${examples} README example(s) compile as C and as C++")
