# The compiler and linker flags that dpkg-buildflags gives Debian's own packages, every
# hardening feature on, exported as CMake reads them: CXXFLAGS and LDFLAGS, when a build
# folder is first configured (CMake has no CPPFLAGS of its own). Sourced by tools/release
# and tools/test; DEB_HOST_ARCH, where it is set, names another architecture.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
