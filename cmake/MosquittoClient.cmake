# libmosquitto for this build's architecture, the MQTT client of both
# daemons (the publisher and the site's logbook): the target
# mosquitto_client. Included by the top CMakeLists.txt on Linux.
add_library(mosquitto_client INTERFACE)
if(CMAKE_CROSSCOMPILING)
  include(HostLinkStub)
  host_link_stub(mosquitto_client mosquitto 1 mosquitto_ libmosquitto-dev
    /usr/include/mosquitto.h /usr/include/mqtt_protocol.h)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  target_link_libraries(mosquitto_client INTERFACE PkgConfig::MOSQUITTO)
endif()
