# cpack in the windows-x86 build: cardmon-<version>-win32.zip with the
# program and the README, to put beside the vendor's wexoreader.dll. The
# stand-in DLL is not shipped.
if(WIN32)
  install(TARGETS cardmon RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cardmon-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# Linux: cmake --install lays out bin/cardmon and its driver as the
# package's private library (lib/cardmon/libwexoreader.so, found through the
# executable's run path), with the manual page and the documentation; cpack
# -G DEB makes cardmon_<version>_<arch>.deb of it.
install(TARGETS cardmon cardmon_check cardmon_publish cardmon_cards cardmon_query cardmon_view
  RUNTIME DESTINATION bin)
install(TARGETS driver LIBRARY DESTINATION lib/cardmon)
# Installed, cardmon finds the driver in the package's private folder only
# (the build tree's run path also looks beside the executable).
install(CODE "
file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/cardmon\"
  OLD_RPATH \"\\\$ORIGIN:\\\$ORIGIN/../lib/cardmon\" NEW_RPATH \"\\\$ORIGIN/../lib/cardmon\")")
# A stripped install (cpack's) also drops the compiler's notes, as dh_strip
# does.
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
  foreach(file bin/cardmon bin/cardmon-check bin/cardmon-publish bin/cardmon-cards bin/cardmon-query
    bin/cardmon-view lib/cardmon/libwexoreader.so)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()")

# Compressed as Debian wants them: gzip -9n, no name or time stamp inside.
set(doc share/doc/cardmon)
set(compressed ${CMAKE_BINARY_DIR}/package)
function(gzipped source target)
  add_custom_command(OUTPUT ${compressed}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
    COMMAND gzip -9n -c ${source} > ${compressed}/${target}
    DEPENDS ${source} VERBATIM)
  list(APPEND package_files ${compressed}/${target})
  set(package_files ${package_files} PARENT_SCOPE)
endfunction()
set(package_files)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon.1 cardmon.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon-check.1 cardmon-check.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon-publish.1 cardmon-publish.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon-cards.1 cardmon-cards.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon-query.1 cardmon-query.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/cardmon-view.1 cardmon-view.1.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/operating.md operating.md.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/site.md site.md.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/deployment.md deployment.md.gz)
gzipped(${PROJECT_SOURCE_DIR}/docs/driver.md driver.md.gz)
gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog changelog.gz)
gzipped(${PROJECT_SOURCE_DIR}/README.md README.md.gz)
add_custom_target(package_files ALL DEPENDS ${package_files})
install(FILES ${compressed}/cardmon.1.gz ${compressed}/cardmon-check.1.gz
  ${compressed}/cardmon-publish.1.gz ${compressed}/cardmon-cards.1.gz ${compressed}/cardmon-query.1.gz
  ${compressed}/cardmon-view.1.gz DESTINATION share/man/man1)
install(FILES ${compressed}/changelog.gz ${compressed}/README.md.gz ${compressed}/site.md.gz
  ${compressed}/operating.md.gz ${compressed}/deployment.md.gz ${compressed}/driver.md.gz
  ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc})
# The samples, the udev rule the units' heads say to copy, and the drop-ins
# that widen a unit for its consumer.
install(FILES ${PROJECT_SOURCE_DIR}/examples/cards.w26 ${PROJECT_SOURCE_DIR}/examples/cards.vcd
  ${PROJECT_SOURCE_DIR}/examples/reader.conf ${CMAKE_CURRENT_LIST_DIR}/60-gpiochip.rules
  ${CMAKE_CURRENT_LIST_DIR}/consumer-files.conf ${CMAKE_CURRENT_LIST_DIR}/consumer-network.conf
  ${CMAKE_CURRENT_LIST_DIR}/publish.conf ${CMAKE_CURRENT_LIST_DIR}/site.conf
  DESTINATION ${doc}/examples)
# The site's side: its broker's configuration and access rules, the
# logbook's drop-in (the logbook is cardmon-cards, with its unit), the
# view's (cardmon-view) and Prometheus' alert rules over its metrics.
install(FILES ${PROJECT_SOURCE_DIR}/examples/site/mosquitto.conf ${PROJECT_SOURCE_DIR}/examples/site/acl
  ${PROJECT_SOURCE_DIR}/examples/site/cards.conf ${PROJECT_SOURCE_DIR}/examples/site/view.conf
  ${PROJECT_SOURCE_DIR}/examples/site/cardmon-alerts.yml DESTINATION ${doc}/examples/site)
# The site's broker as a RabbitMQ cluster (docs/site.md); cluster-users is
# run with sh, not executable in the documentation.
install(FILES ${PROJECT_SOURCE_DIR}/examples/site-cluster/rabbitmq.conf
  ${PROJECT_SOURCE_DIR}/examples/site-cluster/haproxy.cfg
  ${PROJECT_SOURCE_DIR}/examples/site-cluster/cluster-users DESTINATION ${doc}/examples/site-cluster)
# The services, not enabled: one reader, or one instance per reader. Both
# get the one hardening block (what follows its file's first blank line).
file(READ ${CMAKE_CURRENT_LIST_DIR}/hardening.conf hardening)
string(FIND "${hardening}" "\n\n" body)
math(EXPR body "${body} + 2")
string(SUBSTRING "${hardening}" ${body} -1 hardening)
string(STRIP "${hardening}" hardening)
set(CARDMON_UNITS)
foreach(unit cardmon cardmon@)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${unit}.service.in text)
  string(REPLACE "@CARDMON_HARDENING@" "${hardening}" text "${text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/${unit}.service CONTENT "${text}" @ONLY)
  list(APPEND CARDMON_UNITS ${CMAKE_BINARY_DIR}/packaging/${unit}.service)
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/hardening.conf ${CMAKE_CURRENT_LIST_DIR}/cardmon.service.in
  ${CMAKE_CURRENT_LIST_DIR}/cardmon@.service.in)
install(FILES ${CARDMON_UNITS} ${CMAKE_CURRENT_LIST_DIR}/cardmon-site.service
  ${CMAKE_CURRENT_LIST_DIR}/cardmon-cards.service ${CMAKE_CURRENT_LIST_DIR}/cardmon-view.service
  DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cardmon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CARDMON_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The services need socat (the pseudo-terminal between cardmon and its
# consumer): a Depends (DebianDepends.cmake adds it), not a Recommends, which
# board images often leave out, and a unit without it would fail for ever.
set(CARDMON_MAINTAINER "cardmon maintainers <maintainers@users.noreply.c-seed-e7e845dd.example>"
  CACHE STRING "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CARDMON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wiegand card reader monitor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "cardmon prints one fixed-width line, facility code and card number, for
every 26-bit Wiegand frame a card reader delivers, and a one-line
diagnostic when the reader fails. Other programs read its output.
.
Its driver decodes a reader wired to two GPIO lines of the board
(Raspberry Pi and any board with a GPIO character device), replays
logic-analyzer captures (VCD) and reads text frame lines.")
# The postinst makes the tunnel's group and restarts the running units on
# an upgrade, the prerm stops and disables them on removal, the postrm
# removes the group on purge;
# Debian's armhf is ARMv7, so there the package also refuses an ARMv6 board
# (preinst).
set(scripts postinst prerm postrm)
if(CARDMON_DEB_ARCH STREQUAL "armhf")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/preinst-armhf
    ${CMAKE_BINARY_DIR}/debian/preinst COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  list(APPEND scripts preinst)
endif()
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script} ${CMAKE_BINARY_DIR}/debian/${script} COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endforeach()
list(TRANSFORM scripts PREPEND ${CMAKE_BINARY_DIR}/debian/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${scripts}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends: from what the installed binaries need (DebianDepends.cmake,
# run by cpack on the built files).
set(CARDMON_DEPENDS_BINARIES
  "$<TARGET_FILE:cardmon>;$<TARGET_FILE:cardmon_check>;$<TARGET_FILE:cardmon_publish>;$<TARGET_FILE:cardmon_cards>;$<TARGET_FILE:cardmon_query>;$<TARGET_FILE:cardmon_view>;$<TARGET_FILE:driver>")
set(depends_config ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(GENERATE OUTPUT ${depends_config} CONTENT
"set(CARDMON_READELF \"${CMAKE_READELF}\")
set(CARDMON_DEPENDS_BINARIES \"${CARDMON_DEPENDS_BINARIES}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${depends_config})
include(CPack)
