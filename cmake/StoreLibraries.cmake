# The site's store (the logbook and the query command): libsqlite3, the
# target sqlite_library, and libpq, the target postgresql_library, for this
# build's architecture. Included by the top CMakeLists.txt on Linux.
add_library(sqlite_library INTERFACE)
add_library(postgresql_library INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # As for libmosquitto: the boards' libsqlite3-0 and libpq5 are linked
  # against, not run here.
  include(HostLinkStub)
  host_link_stub(sqlite_library sqlite3 0 sqlite3_ libsqlite3-dev /usr/include/sqlite3.h)
  file(GLOB pq_headers /usr/include/postgresql/libpq-fe.h /usr/include/postgresql/postgres_ext.h
    /usr/include/postgresql/pg_config_ext.h)
  host_link_stub(postgresql_library pq 5 "" libpq-dev ${pq_headers})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  target_link_libraries(sqlite_library INTERFACE PkgConfig::SQLITE3)
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  target_link_libraries(postgresql_library INTERFACE PkgConfig::LIBPQ)
endif()
