# Runs at install time (install(SCRIPT)): writes velkorrp.pc for the prefix in use now, which
# `cmake --install --prefix` may have changed since configuration. Set before: VELKOR_PC_TEMPLATE (the
# file with @prefix@ still in it), VELKOR_PC_DESTINATION (relative to the prefix, or absolute).
file(READ "${VELKOR_PC_TEMPLATE}" velkor_pc)
string(REPLACE "@prefix@" "${CMAKE_INSTALL_PREFIX}" velkor_pc "${velkor_pc}")
get_filename_component(velkor_pc_dir "${VELKOR_PC_TEMPLATE}" DIRECTORY)
file(WRITE "${velkor_pc_dir}/install/velkorrp.pc" "${velkor_pc}")
if(IS_ABSOLUTE "${VELKOR_PC_DESTINATION}")
  set(velkor_pc_target "${VELKOR_PC_DESTINATION}")
else()
  set(velkor_pc_target "${CMAKE_INSTALL_PREFIX}/${VELKOR_PC_DESTINATION}")
endif()
file(INSTALL DESTINATION "${velkor_pc_target}" TYPE FILE FILES "${velkor_pc_dir}/install/velkorrp.pc")
