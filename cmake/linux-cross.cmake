# Cross-builds for another Linux processor with Debian's cross compilers TOLVAK_CROSS-gcc
# and -g++: aarch64-linux-gnu, i686-linux-gnu, arm-linux-gnueabihf, s390x-linux-gnu,
# powerpc64le-linux-gnu or riscv64-linux-gnu. The programs are linked statically unless
# TOLVAK_STATIC is OFF, so that qemu-user runs them without a system root.
set(CMAKE_SYSTEM_NAME Linux)
# Passed on to the compiler checks, which read the toolchain file again.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAK_CROSS TOLVAK_STATIC)
if(NOT TOLVAK_CROSS)
  message(FATAL_ERROR "TOLVAK_CROSS names the target, as in -DTOLVAK_CROSS=s390x-linux-gnu")
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TOLVAK_CROSS}")
# The C compiler serves GoogleTest's own project, which is built from its sources here.
set(CMAKE_C_COMPILER ${TOLVAK_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVAK_CROSS}-g++)
# TOLVAK_STATIC=OFF links against the C library dynamically, as a Debian package must.
if(NOT DEFINED TOLVAK_STATIC OR TOLVAK_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
