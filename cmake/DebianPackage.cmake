# The .deb of an installed tree, made by CPack from the install rules (cmake/Install.cmake):
#   cmake --build build && cpack -G DEB --config build/CPackConfig.cmake
# gives varnel_<version>_<architecture>.deb, which installs under /usr. Its dependencies
# are the shared libraries its files link, found by dpkg-shlibdeps (package dpkg-dev).

include_guard(GLOBAL)

set(VARNEL_PACKAGE_MAINTAINER "Varnel developers <varnel@example.org>"
    CACHE STRING "The Maintainer field of the .deb: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR Varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "frequency separation for compositing, as a plug-in and from the command line")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnel splits an image into its smooth tone (LowFreq) and its detail (HighFreq) and
recombines them (Output), for retouching. This package holds varnel, which runs the
tool on image files and frame sequences, the tool as the plug-in Quorlin.plugin, the
library libvarnel for running it in process from C++ pipelines, its Python module
varnel (numpy arrays in and out), and the host library with its headers, CMake package
and pkg-config file, for building further plug-ins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for this Python's ABI and imports numpy; the command line
# needs neither, so they are recommended rather than required.
if(TARGET varnel_python)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3 (>= ${VARNEL_PYTHON_VERSION}), python3 (<< ${VARNEL_PYTHON_VERSION}.99), python3-numpy")
endif()
# The host library is the package's own: a shlibs entry for it, so that packages of
# further plug-ins depend on this one, and ldconfig on install. (CPack notes that
# Quorlin.plugin, a module with no soname, gets no entry: as it should.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
