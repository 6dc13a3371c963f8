# cpack in the windows-x86 build: cardmon-<version>-win32.zip with the
# program and the README, to put beside the vendor's wexoreader.dll. The
# simulated DLL is not shipped.
if(WIN32)
  install(TARGETS cardmon RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cardmon-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
