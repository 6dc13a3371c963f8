# ARM test programs run under qemu-user with the cross compiler's libraries
# as their root (-L). The static qemu ignores LD_PRELOAD itself, so a test's
# preloaded library reaches the emulated program alone.
# Debian 12's qemu-user-static names them qemu-ARCH-static; Debian 13's
# qemu-user, static itself, names them qemu-ARCH.
find_program(QEMU_PROGRAM NAMES qemu-${CARDMON_QEMU_ARCH}-static qemu-${CARDMON_QEMU_ARCH})
if(NOT QEMU_PROGRAM)
  message(WARNING "qemu-${CARDMON_QEMU_ARCH}-static or qemu-${CARDMON_QEMU_ARCH} not found: "
    "the ${CARDMON_DEB_ARCH} tests cannot run")
  set(QEMU_PROGRAM qemu-${CARDMON_QEMU_ARCH}-static)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qemu-run.in ${CMAKE_BINARY_DIR}/qemu-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qemu-run)
