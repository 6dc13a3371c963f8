# libmosquitto for this build's architecture, the MQTT client of both
# daemons (the publisher and the site's logbook): the target
# mosquitto_client. Included by the top CMakeLists.txt on Linux.
add_library(mosquitto_client INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # The board's libmosquitto1 is linked against, not run here: a library of
  # the same name, symbols and symbol versions as this machine's
  # libmosquitto.so.1 (Debian's, of the same version as the boards') stands
  # in at link time, so that the program takes each call at the version the
  # board's library gives it. Installing the boards' own packages beside
  # this machine's would put a second C library of theirs where qemu-user
  # finds it first.
  file(GLOB host_mosquitto /usr/lib/*-linux-gnu/libmosquitto.so.1)
  list(FILTER host_mosquitto EXCLUDE REGEX "/${CARDMON_TRIPLE}/")
  if(NOT host_mosquitto OR NOT EXISTS /usr/include/mosquitto.h)
    message(FATAL_ERROR "libmosquitto-dev is missing (this machine's: its header and its library's symbols)")
  endif()
  list(GET host_mosquitto 0 host_mosquitto)
  execute_process(COMMAND ${CMAKE_READELF} --dyn-syms --wide ${host_mosquitto}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "FUNC +GLOBAL +DEFAULT +[0-9]+ mosquitto_[a-z0-9_]+@@MOSQ_[0-9.]+" defined "${symbols}")
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/mosquitto-stub)
  set(functions "")
  set(versions "")
  foreach(entry IN LISTS defined)
    string(REGEX REPLACE ".* (mosquitto_[a-z0-9_]+)@@(MOSQ_[0-9.]+)" "\\1;\\2" pair "${entry}")
    list(GET pair 0 function)
    list(GET pair 1 version)
    string(APPEND functions "extern \"C\" void ${function}() {}\n")
    list(APPEND versions ${version})
    string(REPLACE "." "_" key "${version}")
    list(APPEND "nodes_${key}" ${function})
  endforeach()
  list(REMOVE_DUPLICATES versions)
  set(script "")
  foreach(version IN LISTS versions)
    string(REPLACE "." "_" key "${version}")
    list(JOIN "nodes_${key}" ";\n  " names)
    string(APPEND script "${version} {\n  global:\n  ${names};\n};\n")
  endforeach()
  file(WRITE ${stub}/stub.cpp "// Made by cmake/MosquittoClient.cmake: a stand-in to link against only.\n${functions}")
  file(WRITE ${stub}/stub.map "${script}")
  file(COPY /usr/include/mosquitto.h /usr/include/mqtt_protocol.h DESTINATION ${stub}/include)
  add_library(mosquitto_link_stub SHARED ${stub}/stub.cpp)
  set_target_properties(mosquitto_link_stub PROPERTIES OUTPUT_NAME mosquitto SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${stub})
  target_link_options(mosquitto_link_stub PRIVATE -Wl,--version-script=${stub}/stub.map)
  target_include_directories(mosquitto_client SYSTEM INTERFACE ${stub}/include)
  target_link_libraries(mosquitto_client INTERFACE mosquitto_link_stub)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  target_link_libraries(mosquitto_client INTERFACE PkgConfig::MOSQUITTO)
endif()

