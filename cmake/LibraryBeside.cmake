# Programs that load the adapter library at run time by its bare file name find the library built beside
# them in the build tree, and the installed library once installed; the search never looks in the
# current folder (platform/SharedLibrary.h).
#
# The build tree keeps the installation's layout for the library and for these programs, so that one
# search path, relative to the program, serves both: the library goes to VELKOR_LIBRARY_FOLDER (the
# installation's library folder, in the build tree), and
#
#   velkor_loads_library(<target> <install folder of the program, relative to the prefix>)
#
# builds the program into the same folder of the build tree and gives it the RUNPATH from there to the
# library's folder ($ORIGIN/../lib for bin/). No absolute path of the build tree is written into the
# program, and no empty entry, which the system's loader would take for the current folder. Windows: the
# program is built into the library's folder (the first place a bare-name load looks); installed, the
# library is in the system folder.
if(WIN32)
  set(VELKOR_LIBRARY_FOLDER ${CMAKE_BINARY_DIR}/lib)
else()
  set(VELKOR_LIBRARY_FOLDER ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
endif()

function(velkor_loads_library p_target p_install_folder)
  if(WIN32)
    set_target_properties(${p_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELKOR_LIBRARY_FOLDER})
    return()
  endif()
  file(RELATIVE_PATH to_library "/${p_install_folder}" "/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" to_library "${to_library}")
  set_target_properties(${p_target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${p_install_folder}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${to_library}")
endfunction()
