# Windows test programs run under wine, in a prefix of the build tree's own,
# without debug output and without Mono or Gecko install prompts.
find_program(WINE_PROGRAM wine)
if(NOT WINE_PROGRAM)
  message(WARNING "wine not found: the windows-x86 tests cannot run")
  set(WINE_PROGRAM wine)
endif()
find_program(WINESERVER_PROGRAM wineserver)
if(NOT WINESERVER_PROGRAM)
  set(WINESERVER_PROGRAM wineserver)
endif()
set(CARDMON_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
