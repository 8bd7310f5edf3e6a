# cmake -DPYTHON=<python3> -DVENV=<folder> -DSOURCE=<project source> -DSTAGE=<scratch folder>
#       -P InstallPackage.cmake
#
# Installs the python-can interface the way the README says, offline: a virtual environment that sees
# the system's packages (Debian's python3-can), and pip without an index or build isolation. The
# package is built from a copy beside a copy of the project's CMakeLists.txt, where its version comes
# from, so that the build leaves nothing in the source tree.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${VENV}" "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY "${SOURCE}/python" DESTINATION "${STAGE}" PATTERN "__pycache__" EXCLUDE PATTERN "*.egg-info" EXCLUDE
     PATTERN "build" EXCLUDE)
file(COPY "${SOURCE}/CMakeLists.txt" DESTINATION "${STAGE}")

# Without a pip of its own: the system's pip (python3-pip) serves through the system site packages and
# installs into the environment it runs in, which spares copying pip into every new environment.
execute_process(COMMAND "${PYTHON}" -m venv --system-site-packages --without-pip "${VENV}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "python3 -m venv failed (Debian: python3-venv):\n${output}")
endif()
execute_process(
  COMMAND "${VENV}/bin/python" -m pip install --no-index --no-build-isolation --disable-pip-version-check
          --quiet "${STAGE}/python"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pip install --no-index --no-build-isolation ./python failed:\n${output}")
endif()
execute_process(
  COMMAND "${VENV}/bin/python" -c
          "import can.interfaces, velkor_can; assert 'velkor' in can.interfaces.BACKENDS; print(velkor_can.__version__)"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed package is not python-can's interface velkor:\n${output}")
endif()
message(STATUS "velkor-can ${output}")
