# Linux on ARM with Debian's cross compilers: CARDMON_TRIPLE is
# aarch64-linux-gnu (g++-aarch64-linux-gnu) or arm-linux-gnueabihf
# (g++-arm-linux-gnueabihf), set by the linux-arm64 and linux-armhf presets.
# Programs built here run under qemu-user (cmake/Qemu.cmake).
set(CMAKE_SYSTEM_NAME Linux)
# try_compile projects read this file again and need the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CARDMON_TRIPLE)
if(NOT CARDMON_TRIPLE)
  message(FATAL_ERROR "set CARDMON_TRIPLE (aarch64-linux-gnu or arm-linux-gnueabihf)")
endif()
if(CARDMON_TRIPLE STREQUAL "aarch64-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(CARDMON_QEMU_ARCH aarch64)
  set(CARDMON_DEB_ARCH arm64)
elseif(CARDMON_TRIPLE STREQUAL "arm-linux-gnueabihf")
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(CARDMON_QEMU_ARCH arm)
  set(CARDMON_DEB_ARCH armhf)
else()
  message(FATAL_ERROR "unknown CARDMON_TRIPLE ${CARDMON_TRIPLE}")
endif()
# A missing cross compiler is named as such, with its Debian package.
find_program(CMAKE_C_COMPILER NAMES ${CARDMON_TRIPLE}-gcc-12 ${CARDMON_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${CARDMON_TRIPLE}-g++-12 ${CARDMON_TRIPLE}-g++)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "the ${CARDMON_DEB_ARCH} cross compiler (${CARDMON_TRIPLE}-g++) is missing: "
    "install g++-${CARDMON_TRIPLE} (tools/package ${CARDMON_DEB_ARCH} installs what it needs)")
endif()
find_program(CMAKE_OBJDUMP NAMES ${CARDMON_TRIPLE}-objdump)
find_program(CMAKE_STRIP NAMES ${CARDMON_TRIPLE}-strip)
find_program(CMAKE_READELF NAMES ${CARDMON_TRIPLE}-readelf readelf)
set(CARDMON_SYSROOT /usr/${CARDMON_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CARDMON_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
