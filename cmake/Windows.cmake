# Settings of the Windows builds (mingw-w64), included by the top level when WIN32.

# The DLL and every program carry the C++ runtime, libgcc and the thread library inside, so that
# they need nothing beyond the system's own DLLs.
add_link_options(-static)
# windows.h without its min/max macros (they break std::min) and without the rarely used parts.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
