# Cross-builds a Windows console program with MinGW-w64; TOLVAK_MINGW names the target,
# i686-w64-mingw32 (32-bit) or x86_64-w64-mingw32 (64-bit), and TOLVAK_MINGW_THREADS the
# compilers' thread model: win32 for the program, posix for the tests, since GoogleTest
# needs std::mutex, which the win32 model lacks.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TOLVAK_MINGW)
  set(TOLVAK_MINGW x86_64-w64-mingw32)
endif()
# The processor as Windows names it, AMD64 or x86, which the cap of the benchmarks'
# builds (TOLVAK_HIGHEST_PATH) reads.
if(TOLVAK_MINGW MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()
# Passed on to the compiler checks, which read the toolchain file again.
if(NOT TOLVAK_MINGW_THREADS)
  set(TOLVAK_MINGW_THREADS win32)
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAK_MINGW TOLVAK_MINGW_THREADS)
set(CMAKE_C_COMPILER ${TOLVAK_MINGW}-gcc-${TOLVAK_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${TOLVAK_MINGW}-g++-${TOLVAK_MINGW_THREADS})
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Every processor that runs a supported 32-bit Windows has SSE2 (Windows 8 and later
# require it), so the 32-bit program takes the vector scanner too.
if(TOLVAK_MINGW MATCHES "^i686")
  set(CMAKE_CXX_FLAGS_INIT -msse2)
endif()
