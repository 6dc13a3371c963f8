# Warnings as errors on the project's own code only; third-party code
# (GoogleTest) keeps its own flags. -Wmissing-declarations: a function
# defined outside an anonymous namespace with no declaration before it is a
# definition that matches no header (a second overload), which otherwise
# shows only as a link error in builds without link-time optimization.
function(cardmon_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wmissing-declarations)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# The program itself: no exceptions, no RTTI, as plain as its design.
function(cardmon_plain target)
  cardmon_strict(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# A daemon of the units (cardmon-publish, cardmon-cards): its file name,
# its version from the project, GCC's helpers linked in (64-bit division on
# 32-bit ARM) so that it needs only the C library and libmosquitto, and in
# a cross build no run path to the stand-in libmosquitto it links against
# (the board's own is found as any).
function(cardmon_daemon target file_name)
  cardmon_plain(${target})
  target_compile_definitions(${target} PRIVATE CARDMON_VERSION="${PROJECT_VERSION}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file_name})
  target_link_options(${target} PRIVATE -static-libgcc)
  if(CMAKE_CROSSCOMPILING)
    set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
endfunction()

# The GPIO character device is Linux's alone.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(DRIVER_GPIO_SOURCE ${PROJECT_SOURCE_DIR}/driver/gpio_request_linux.cpp
    ${PROJECT_SOURCE_DIR}/driver/gpio_source_linux.cpp)
else()
  set(DRIVER_GPIO_SOURCE ${PROJECT_SOURCE_DIR}/driver/gpio_none.cpp)
endif()

if(WIN32)
  set(CARDMON_PLATFORM_SOURCE ${PROJECT_SOURCE_DIR}/platform/win32.cpp)
  set(DRIVER_SYSTEM_SOURCE ${PROJECT_SOURCE_DIR}/driver/system_win32.cpp)
else()
  set(CARDMON_PLATFORM_SOURCE ${PROJECT_SOURCE_DIR}/platform/posix.cpp)
  set(DRIVER_SYSTEM_SOURCE ${PROJECT_SOURCE_DIR}/driver/system_posix.cpp)
endif()

# The Debian architecture of a Linux build (the cross toolchain sets it).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CARDMON_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CARDMON_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer on everything built. Tests
# that cannot run beside them (memcheck, the VM, the package) ask this
# option, not the flags.
option(CARDMON_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The fuzz build (clang): everything instrumented for libFuzzer's coverage
# and sanitized, so that the fuzz targets link the project's libraries as
# the programs do (tests/fuzz). Without link-time optimization: the targets
# link the libraries' objects as they are.
option(CARDMON_FUZZ "Build the fuzz targets (clang) instead of the test suites" OFF)
if(CARDMON_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CARDMON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
