# The site's view (cardmon-view): libmicrohttpd, the target
# microhttpd_library, and GnuTLS (its certificates' checks), the target
# gnutls_library, for this build's architecture. Included by the top
# CMakeLists.txt on Linux.
add_library(microhttpd_library INTERFACE)
add_library(gnutls_library INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # As for the store's: the boards' libmicrohttpd12 and libgnutls30 are
  # linked against, not run here.
  include(HostLinkStub)
  host_link_stub(microhttpd_library microhttpd 12 MHD_ libmicrohttpd-dev
    /usr/include/microhttpd.h)
  host_link_stub(gnutls_library gnutls 30 gnutls_ libgnutls28-dev /usr/include/gnutls)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
  target_link_libraries(microhttpd_library INTERFACE PkgConfig::MICROHTTPD)
  pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
  target_link_libraries(gnutls_library INTERFACE PkgConfig::GNUTLS)
endif()
