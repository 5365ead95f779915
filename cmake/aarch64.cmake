# Cross-builds for 64-bit ARM Linux with Debian's aarch64-linux-gnu compiler. The
# programs are linked statically unless TOLVAK_STATIC is OFF, so that qemu-aarch64 runs
# them without an ARM system root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# GoogleTest for ARM comes from Debian's multiarch package libgtest-dev:arm64.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# TOLVAK_STATIC=OFF links against the C library dynamically, as a Debian package must.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAK_STATIC)
if(NOT DEFINED TOLVAK_STATIC OR TOLVAK_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
