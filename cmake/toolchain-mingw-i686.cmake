# 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686). The
# posix thread model, which GoogleTest needs; the project links statically
# (-static), so no executable needs libwinpthread-1.dll at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${mingw}-gcc-posix ${mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${mingw}-g++-posix ${mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingw}-windres)
find_program(CMAKE_DLLTOOL NAMES ${mingw}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${mingw}-objdump)
find_program(CMAKE_STRIP NAMES ${mingw}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
