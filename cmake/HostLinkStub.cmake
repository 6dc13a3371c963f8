# A board's library is linked against, not run here: a library of the same
# name, symbols and symbol versions as this machine's (Debian's, of the
# same version as the boards') stands in at link time, so that a program
# takes each call at the version the board's library gives it. Installing
# the boards' own packages beside this machine's would put a second C
# library of theirs where qemu-user finds it first.
#
# host_link_stub(TARGET LIBRARY SONAME PREFIX HEADER...): the interface
# target TARGET gets LIBRARY (libNAME.so.SOVERSION of this machine, found
# under /usr/lib/<triple>/) as a stand-in of its functions whose names
# begin with PREFIX, and HEADERs (paths) as its includes; PACKAGE names
# what to install when either is missing.
function(host_link_stub target library soversion prefix package)
  set(headers ${ARGN})
  file(GLOB host /usr/lib/*-linux-gnu/lib${library}.so.${soversion})
  list(FILTER host EXCLUDE REGEX "/${CARDMON_TRIPLE}/")
  set(have_headers TRUE)
  foreach(header IN LISTS headers)
    if(NOT EXISTS ${header})
      set(have_headers FALSE)
    endif()
  endforeach()
  if(NOT host OR NOT have_headers)
    message(FATAL_ERROR "${package} is missing (this machine's: its headers and its library's symbols)")
  endif()
  list(GET host 0 host)
  execute_process(COMMAND ${CMAKE_READELF} --dyn-syms --wide ${host}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "FUNC +GLOBAL +DEFAULT +[0-9]+ ${prefix}[A-Za-z0-9_]*(@@[A-Za-z0-9_.]+)?"
    defined "${symbols}")
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${library}-stub)
  set(functions "")
  set(versions "")
  foreach(entry IN LISTS defined)
    string(REGEX MATCH " ([A-Za-z0-9_]+)(@@([A-Za-z0-9_.]+))?$" ignored "${entry}")
    set(function ${CMAKE_MATCH_1})
    set(version "${CMAKE_MATCH_3}")
    string(APPEND functions "extern \"C\" void ${function}() {}\n")
    if(NOT version STREQUAL "")
      list(APPEND versions ${version})
      string(REPLACE "." "_" key "${version}")
      list(APPEND "nodes_${key}" ${function})
    endif()
  endforeach()
  file(WRITE ${stub}/stub.cpp
    "// Made by cmake/HostLinkStub.cmake: a stand-in to link against only.\n${functions}")
  add_library(${target}_link_stub SHARED ${stub}/stub.cpp)
  set_target_properties(${target}_link_stub PROPERTIES OUTPUT_NAME ${library}
    SOVERSION ${soversion} LIBRARY_OUTPUT_DIRECTORY ${stub})
  if(versions)
    list(REMOVE_DUPLICATES versions)
    set(script "")
    foreach(version IN LISTS versions)
      string(REPLACE "." "_" key "${version}")
      list(JOIN "nodes_${key}" ";\n  " names)
      string(APPEND script "${version} {\n  global:\n  ${names};\n};\n")
    endforeach()
    file(WRITE ${stub}/stub.map "${script}")
    target_link_options(${target}_link_stub PRIVATE -Wl,--version-script=${stub}/stub.map)
  endif()
  file(COPY ${headers} DESTINATION ${stub}/include)
  target_include_directories(${target} SYSTEM INTERFACE ${stub}/include)
  target_link_libraries(${target} INTERFACE ${target}_link_stub)
endfunction()
