cmake_minimum_required(VERSION 3.25)
# cardmon.exe must start on a bare Windows with only the vendor's DLL beside
# it, and runs no code it does not need: no C runtime, so it imports exactly
# the KERNEL32 functions it calls and the reader's two entry points by their
# undecorated names, nothing else (no msvcrt.dll, no memcpy, memset or stack
# probe of a runtime). Stripped, it fits 8 KiB.
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
if(NOT names STREQUAL "DLL Name: KERNEL32.dll;DLL Name: wexoreader.dll")
  message(FATAL_ERROR "cardmon.exe imports from '${names}', not KERNEL32.dll and wexoreader.dll")
endif()

# The names that end the table lines given after out, sorted.
function(names_of out)
  set(names "")
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE ".*[ \t]([A-Za-z_@0-9]+)\n?$" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Every imported name, DLL by DLL.
function(imports_of dll out)
  string(REGEX MATCH "DLL Name: ${dll}\n[^\n]*\n(([^\n]+\n)*)" block "${dump}")
  # The hint column: decimal before binutils 2.44, hexadecimal from it on.
  string(REGEX MATCHALL "[ \t][0-9a-fA-F]+[ \t]+[A-Za-z_][A-Za-z_@0-9]*" entries "${CMAKE_MATCH_1}")
  names_of(imported ${entries})
  set(${out} "${imported}" PARENT_SCOPE)
endfunction()
imports_of(KERNEL32.dll kernel32)
set(allowed CloseHandle ExitProcess GetFileType GetLastError GetStdHandle SetLastError WriteFile)
if(NOT kernel32 STREQUAL "${allowed}")
  message(FATAL_ERROR "cardmon.exe imports '${kernel32}' from KERNEL32.dll, not exactly '${allowed}'")
endif()

# The wexoreader.dll import block names exactly the two entry points.
imports_of(wexoreader.dll imported)
if(NOT imported STREQUAL "WexoReaderOpen;WexoReaderReceiveW26")
  message(FATAL_ERROR "wexoreader.dll imports are '${imported}', not the two undecorated names")
endif()

# The stand-in DLL exports the same two names, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dll_dump)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)" table "${dll_dump}")
# One entry per "[  N]" line (binutils 2.44 adds a column header and an
# ordinal and hint before the name).
string(REGEX MATCHALL "\\[ *[0-9]+\\][^\n]*[ \t][A-Za-z_@0-9]+\n" entries "${CMAKE_MATCH_1}")
names_of(exports ${entries})
if(NOT exports STREQUAL "WexoReaderOpen;WexoReaderReceiveW26")
  message(FATAL_ERROR "wexoreader.dll exports '${exports}'")
endif()

get_filename_component(dir ${EXE} DIRECTORY)
set(stripped ${dir}/../cardmon-stripped.exe)
execute_process(COMMAND ${STRIP} -o ${stripped} ${EXE} RESULT_VARIABLE status)
file(SIZE ${stripped} size)
file(REMOVE ${stripped})
if(NOT status EQUAL 0 OR size GREATER 8192)
  message(FATAL_ERROR "stripped cardmon.exe is ${size} bytes, over 8 KiB")
endif()
message(STATUS "cardmon.exe: imports ${names}; ${size} bytes stripped")
