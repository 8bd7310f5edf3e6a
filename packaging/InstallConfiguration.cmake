# Runs at install time (install(SCRIPT)), after VELKOR_SYSCONFDIR and VELKOR_CONFIGURATION_FILE were set.
#
# The library reads VelkorRP.ini from /etc (or from VELKORRP_CONFIG_DIR), so the file goes to the folder
# GNUInstallDirs names as the full sysconfdir for the prefix in use now: /etc for the prefixes / and
# /usr, /etc/opt/<name> for /opt/<name>, <prefix>/etc for any other prefix. An absolute
# CMAKE_INSTALL_SYSCONFDIR (debhelper passes /etc) is taken as it is. The prefix is read here, not at
# configure time, because `cmake --install --prefix` may name another one. DESTDIR applies as to
# every other file.
if(IS_ABSOLUTE "${VELKOR_SYSCONFDIR}")
  set(velkor_etc "${VELKOR_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(velkor_etc "/${VELKOR_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/(.+)$")
  set(velkor_etc "/${VELKOR_SYSCONFDIR}/opt/${CMAKE_MATCH_1}")
else()
  set(velkor_etc "${CMAKE_INSTALL_PREFIX}/${VELKOR_SYSCONFDIR}")
endif()
file(INSTALL DESTINATION "${velkor_etc}" TYPE FILE FILES "${VELKOR_CONFIGURATION_FILE}")
