# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the package's Depends field from
# the shared libraries the built binaries really need, as dpkg-shlibdeps
# would give it. dpkg-shlibdeps itself needs the target architecture's
# libraries installed, which a cross build does not have; a test compares
# the two on the build machine's own architecture.
#   CARDMON_READELF          readelf (any binutils readelf reads ARM too)
#   CARDMON_DEPENDS_BINARIES the program and the library
if(NOT CARDMON_READELF)
  set(CARDMON_READELF readelf)
endif()
set(glibc_version "")
set(mosquitto_needed FALSE)
set(sqlite_needed FALSE)
set(pq_needed FALSE)
set(view_libraries "")
foreach(binary IN LISTS CARDMON_DEPENDS_BINARIES)
  execute_process(COMMAND ${CARDMON_READELF} --dynamic --version-info ${binary}
    OUTPUT_VARIABLE info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${binary}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed "${info}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
    # The C library, the daemons' MQTT library and the site's SQLite and
    # PostgreSQL client; our own library comes along.
    if(library STREQUAL "libmosquitto.so.1")
      set(mosquitto_needed TRUE)
    elseif(library STREQUAL "libsqlite3.so.0")
      set(sqlite_needed TRUE)
    elseif(library STREQUAL "libpq.so.5")
      set(pq_needed TRUE)
    elseif(library MATCHES "^lib(gnutls\\.so\\.30|microhttpd\\.so\\.12)$")
      list(APPEND view_libraries ${binary})
    elseif(NOT library MATCHES "^(libc\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|libwexoreader\\.so)$")
      message(FATAL_ERROR "${binary} needs ${library}: name its Debian package in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  # The newest glibc symbol version referenced is the oldest libc6 that has
  # every symbol the binary takes from it.
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${info}")
  foreach(v IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" v "${v}")
    if(glibc_version STREQUAL "" OR v VERSION_GREATER glibc_version)
      set(glibc_version ${v})
    endif()
  endforeach()
endforeach()
if(glibc_version STREQUAL "")
  message(FATAL_ERROR "no glibc version found in ${CARDMON_DEPENDS_BINARIES}")
endif()
# libmosquitto1 as dpkg-shlibdeps gives it from the library's symbols (the
# MQTT 5 calls came with 1.6), libsqlite3-0 likewise, and
# socat, which the services run cardmon through and the tunnel is.
set(depends "libc6 (>= ${glibc_version})")
if(mosquitto_needed)
  list(APPEND depends "libmosquitto1 (>= 1.6)")
endif()
# libpq5 and libsqlite3-0 as dpkg-shlibdeps gives them from the symbols the
# site's programs take (sqlite3_prepare_v3 came with 3.20).
if(pq_needed)
  list(APPEND depends "libpq5 (>= 9.0~)")
endif()
if(sqlite_needed)
  list(APPEND depends "libsqlite3-0 (>= 3.20.0)")
endif()
# The view's GnuTLS and libmicrohttpd: their packages are named by release
# (Debian 13's end in t64), so on the build machine's own architecture as
# dpkg-shlibdeps gives them; in a cross build (the boards' Debian 12 and
# Raspberry Pi OS), Debian 12's.
if(view_libraries)
  list(REMOVE_DUPLICATES view_libraries)
  set(view_depends "libgnutls30 (>= 3.7.0)" "libmicrohttpd12 (>= 0.9.50)")
  find_program(shlibdeps dpkg-shlibdeps)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE machine
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(shlibdeps AND machine STREQUAL CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(scratch ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
    file(MAKE_DIRECTORY ${scratch}/debian)
    file(WRITE ${scratch}/debian/control "Source: cardmon\n\nPackage: cardmon\nArchitecture: any\n")
    execute_process(COMMAND ${shlibdeps} -O ${view_libraries} WORKING_DIRECTORY ${scratch}
      OUTPUT_VARIABLE said ERROR_QUIET RESULT_VARIABLE status)
    string(REGEX MATCHALL "libgnutls30[a-z0-9]* \\([^)]*\\)|libmicrohttpd12[a-z0-9]* \\([^)]*\\)"
      found "${said}")
    list(LENGTH found count)
    if(NOT status EQUAL 0 OR NOT count EQUAL 2)
      message(FATAL_ERROR "dpkg-shlibdeps did not name GnuTLS and libmicrohttpd: ${said}")
    endif()
    set(view_depends ${found})
  endif()
  list(APPEND depends ${view_depends})
endif()
# In dpkg-shlibdeps' order, then socat.
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", socat")
