# Cross-builds for 64-bit ARM Linux with Debian's aarch64-linux-gnu compiler. The
# programs are linked statically, so that qemu-aarch64 runs them without an ARM system root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# GoogleTest for ARM comes from Debian's multiarch package libgtest-dev:arm64.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
