# 32-bit Windows: i686-w64-mingw32. Built and inspected here, never run (this machine runs no 32-bit
# Windows code).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELKOR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
