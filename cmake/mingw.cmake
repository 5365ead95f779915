# Cross-builds a Windows console program with MinGW-w64; TOLVAK_MINGW names the target,
# i686-w64-mingw32 (32-bit) or x86_64-w64-mingw32 (64-bit).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TOLVAK_MINGW)
  set(TOLVAK_MINGW x86_64-w64-mingw32)
endif()
# Passed on to the compiler checks, which read the toolchain file again.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAK_MINGW)
set(CMAKE_CXX_COMPILER ${TOLVAK_MINGW}-g++-win32)
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
