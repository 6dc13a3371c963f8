# The windows-x86 suite: Windows test programs run under wine through the
# cross-compiling emulator; the end-to-end scenarios are driven by the
# native harness (built here for the build machine) against cardmon.exe.

# GoogleTest from Debian's source package, built with the cross compiler.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Wine makes its prefix at the first start; do it once, before anything
# runs in parallel.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --prepare)
set_tests_properties(wine_prefix PROPERTIES LABELS "unit;e2e;build;package" FIXTURES_SETUP wine
  TIMEOUT 300)

# wine_test NAME LABEL: a test that runs under wine, and its label.
function(wine_test name label)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS ${label})
endfunction()

add_executable(unit_tests
  card_line_test.cpp output_stream_test.cpp frame_parser_test.cpp fake_platform.cpp)
cardmon_strict(unit_tests)
target_link_libraries(unit_tests PRIVATE cardmon_core driver_core gtest_main)
add_test(NAME windows_unit_tests COMMAND unit_tests)
wine_test(windows_unit_tests unit)

add_executable(driver_contract_tests driver_contract_test.cpp)
cardmon_strict(driver_contract_tests)
target_link_libraries(driver_contract_tests PRIVATE reader_binding gtest_main)
add_dependencies(driver_contract_tests driver)
target_compile_definitions(driver_contract_tests PRIVATE CARDS_SOURCE="Z:${PROJECT_SOURCE_DIR}/examples/cards.w26")
add_test(NAME windows_driver_contract_tests COMMAND driver_contract_tests)
wine_test(windows_driver_contract_tests unit)

# No standard output handle at all: only a Windows parent can start a
# process that way.
add_executable(no_stdout_launcher no_stdout_launcher.cpp)
cardmon_strict(no_stdout_launcher)
foreach(device IN ITEMS none cards)
  add_test(NAME windows_no_standard_output_${device}
    COMMAND no_stdout_launcher $<TARGET_FILE:cardmon> 105)
  wine_test(windows_no_standard_output_${device} e2e)
endforeach()
set_tests_properties(windows_no_standard_output_cards PROPERTIES
  ENVIRONMENT "WEXOREADER_DEVICE=Z:${PROJECT_SOURCE_DIR}/examples/cards.w26")

# What cardmon.exe imports, and its size.
add_test(NAME windows_imports COMMAND ${CMAKE_COMMAND}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DSTRIP=${CMAKE_STRIP}
  -DEXE=$<TARGET_FILE:cardmon> -DDLL=$<TARGET_FILE:driver>
  -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_imports_test.cmake)
set_tests_properties(windows_imports PROPERTIES LABELS build)

# The native harness, built for this machine from the same sources.
include(ExternalProject)
ExternalProject_Add(native_harness
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/native-harness
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target e2e_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
add_dependencies(native_harness cardmon driver)
set(harness ${CMAKE_BINARY_DIR}/native-harness/bin/e2e_tests)
e2e_suite_tests(windows_e2e ${harness}
  "CARDMON_UNDER_TEST=$<TARGET_FILE:cardmon>;CARDMON_LAUNCHER=${CMAKE_CROSSCOMPILING_EMULATOR};CARDMON_WINE=1"
  names)
foreach(name IN LISTS names)
  wine_test(${name} e2e)
endforeach()

# cardmon.exe and the DLL as Debug, byte for byte the release ones.
include(${CMAKE_CURRENT_SOURCE_DIR}/debug_build.cmake)
debug_build_test(windows_debug_build ${CMAKE_CROSSCOMPILING_EMULATOR} Z:)
wine_test(windows_debug_build build)

add_test(NAME windows_package COMMAND ${CMAKE_COMMAND}
  -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_package_test.cmake)
set_tests_properties(windows_package PROPERTIES LABELS package)
