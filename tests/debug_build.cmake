# The same sources built again as Debug (no link-time optimization, no
# optimizer to drop a dead call): a definition that matches no declaration
# links in a release build and fails here. The Debug program must print
# the same bytes and end with the same status as the release one.
include(ExternalProject)
ExternalProject_Add(debug_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/debug
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target cardmon driver
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
add_dependencies(debug_build cardmon driver)

# run: one source, through the launcher (wine) or directly. WIN_PREFIX
# makes the path one the Windows program opens.
function(debug_build_test name launcher win_prefix)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND}
    -DRELEASE=$<TARGET_FILE:cardmon> -DDEBUG=${CMAKE_BINARY_DIR}/debug/bin/$<TARGET_FILE_NAME:cardmon>
    "-DLAUNCHER=${launcher}"
    "-DSOURCES=${win_prefix}${PROJECT_SOURCE_DIR}/examples/cards.w26;${win_prefix}${PROJECT_SOURCE_DIR}/examples/cards.vcd;${win_prefix}/nonexistent"
    -P ${CMAKE_CURRENT_LIST_DIR}/debug_build_test.cmake)
endfunction()
